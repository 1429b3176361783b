#pragma once
// NetManager: the host-neutral facade of the manager. It owns the engine and submits the
// current scene as a project before a sequence; the host side (saving the scene, the settings
// window) comes in through the virtual operations, which OrvoNetManager supplies.

#include <cstddef>
#include <memory>
#include <string>

#include "netrender/manager/NetManagerCmd.h"

namespace netrender {

class NetManager {
public:
    // The scene name a sequence submits.
    static constexpr const char* kClientSceneName = "$0_CLN_MAXSCENE.MAX";

    NetManager(NetLib& lib, Log& log, ServerList& servers, NetSettings& settings);
    virtual ~NetManager();

    virtual int refreshServer(int) { return -1; }
    virtual int openSettings() { return -1; }
    virtual int showSettings() { return -1; }
    // Saves the current scene as `name` in the projects folder and opens it for readScene: 0,
    // -1 when it could not be saved, or the system error code. What is read is this save's,
    // whoever else saves under that name meanwhile.
    virtual int saveScene(const std::string& name, bool overwrite) = 0;
    virtual int closeScene() = 0;
    // Reads up to `size` bytes; 0 or the system error code, the count in `count`.
    virtual int readScene(void* buffer, std::size_t size, std::size_t& count) = 0;

    void beginSequence();
    int submitProject(const std::string& name, bool overwrite);
    int EndSequence();

    // What the settings window does to the list (the engine's lock is taken where it matters).
    int serverCount() const;
    std::shared_ptr<ServerEntry> serverEntry(int i) const;
    // On: connects at once while a render runs. Off: closes its connections.
    void setServerEnabled(int i, bool on) { engine_.setEnabled(i, on); }
    void setServerPriority(int i, int priorityClass) { engine_.setPriority(i, priorityClass); }
    void resetFailed(int i) { engine_.resetFailed(i); }
    // The index of the new or already listed entry.
    int addServer(const NetAddress& address);
    int removeServer(int i);
    // The name keeps 19 characters; -1 without such an entry.
    int renameServer(int i, const std::string& name);
    // Asks for the host name of the entry's address; the name comes later.
    int resolveServer(int i) { return engine_.Resolve(i); }
    int search() { return engine_.Search(); }
    // "OrvoNet.ini" in the root folder.
    void loadServers();
    std::error_code saveServers();
    const std::string& rootFolder() const { return root_; }
    void setRootFolder(std::string root) { root_ = std::move(root); }
    NetSettings& settings() { return settings_; }

    NetManagerCmd& engine() { return engine_; }
    Log& log() { return log_; }
    // The projects folder in use (the setting, or the private default).
    std::string projectsFolder() const;

protected:
    NetSettings& settings_;

private:
    Log& log_;
    ServerList& servers_;
    std::string root_;
    NetManagerCmd engine_;
};

} // namespace netrender
