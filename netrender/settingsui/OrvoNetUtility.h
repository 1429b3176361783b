#pragma once
// OrvoNet: the utility of distributed rendering. Its page in the utility panel has one button,
// "Settings", which opens the settings window on the manager update thread (or brings it to
// the front). It holds the settings window and its spinner bindings.

#include <cstdint>

#include "host/core/UtilityObj.h"
#include "netrender/settingsui/OrvoNetSettings.h"

namespace netrender {

class OrvoNetUtility final : public UtilityObj {
public:
    OrvoNetUtility();

    // The manager, the module of the resources and the thread that owns the window.
    void init(NetManager* manager, HINSTANCE module, std::uint32_t updateThread);

    void BeginEditParams(Interface* ip, IUtil* iu) override;
    void EndEditParams(Interface* ip, IUtil* iu) override;
    void DeleteThis() override {}

    // "Settings": the window to the front, or WM_OPENSETTINGS to the update thread.
    void onSettingsButton();
    OrvoNetSettings& settings() { return settings_; }
    HWND panel() const { return panel_; }

private:
    static INT_PTR panelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    OrvoNetSettings settings_;
    SpinnerBindingTable managerBindings_;
    SpinnerBindingTable systemBindings_;
    RollupPageDesc pages_[2];
    bool initialised_ = false;
    HINSTANCE module_ = nullptr;
    std::uint32_t updateThread_ = 0;
    Interface* ip_ = nullptr;
    IUtil* iu_ = nullptr;
    HWND panel_ = nullptr;
};

} // namespace netrender
