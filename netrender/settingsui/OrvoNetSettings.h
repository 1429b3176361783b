#pragma once
// OrvoNetSettings: the distributed-rendering settings window, "Orvo Networking settings".
// Two pages: "Manager Settings" (the server list with Search, Add server, Delete server and
// Resolve, in-place renaming, a double click that enables or disables a server, and a popup
// menu on the selected rows) and "System Settings" (the projects folder and two switches).
// Every change is applied at once and saved to "OrvoNet.ini"; opening the window reloads that
// file.
//
// Threads: the window and everything it does belong to the manager update thread; other
// threads reach the list only by posting refreshes to it (OrvoNetManager::refreshServer).

#include <array>
#include <atomic>
#include <mutex>

#include "netrender/settingsui/Rollups.h"

namespace netrender {

class NetManager;

class OrvoNetSettings final : public Rollups {
public:
    // The integer values behind the four spinner bindings (0 to 3).
    static constexpr int kValues = 4;

    OrvoNetSettings() = default;
    ~OrvoNetSettings() override;

    // The manager whose list the window edits, and the module of the resources.
    void attach(NetManager* manager, HINSTANCE module) {
        manager_ = manager;
        module_ = module;
    }
    // Creates the window with its pages, owned by `owner` (on the calling thread, which must
    // pump its messages). 0, or what Rollups::create answered (no window then).
    int open(HWND owner);
    // Restores the window and gives it the focus.
    void show();
    // Whether the window exists (from any thread).
    bool isOpen() const { return IsWindow(window_.load()) != FALSE; }
    HWND handle() const { return window_.load(); }

    // Index -1: every row deleted and refilled; else the row of that entry refreshed.
    void refreshServers(int index);

    INT_PTR dialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override;
    INT_PTR pageProc(RollupPageDesc* page, int pageId, HWND hwnd, UINT msg, WPARAM wp,
                     LPARAM lp) override;
    int getInt(int index, int& out) override;
    int setInt(int index, int value) override;

    HWND managerPage() const { return managerPage_; }
    HWND systemPage() const { return systemPage_; }
    HWND serverList() const { return list_; }

private:
    INT_PTR managerPageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    INT_PTR systemPageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT listProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT onListMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    void setUpList();
    void fillServerRow(int row, int index, bool insert);
    void save();
    // The entry indices of the selected rows, first row first; out-of-range ones reported.
    std::vector<int> selectedIndices();
    void addServerByHand();
    void deleteSelected();
    void onMenuCommand(int command);

    NetManager* manager_ = nullptr;
    HINSTANCE module_ = nullptr;
    std::atomic<HWND> window_{nullptr};
    HWND managerPage_ = nullptr;
    HWND list_ = nullptr;
    HWND systemPage_ = nullptr;
    WNDPROC oldListProc_ = nullptr;
    void* stateImages_ = nullptr;
    std::array<int, kValues> values_{};
    std::recursive_mutex lock_;
};

} // namespace netrender
