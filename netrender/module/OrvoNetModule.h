#pragma once
// The distributed-rendering module's objects and its start. Nothing starts when the library
// is loaded: the host's start-up notification starts the role the host asks for, a render
// server in a host started in network-server mode, else the manager (with its update thread
// and the manager log). The host's exit ends the role cleanly: the threads end, the sockets
// close and the server's private folder goes.

#include <memory>
#include <string>

#include "netrender/log/NetLogs.h"
#include "netrender/manager/NetManager.h"
#include "netrender/module/ThreadMessages.h"
#include "netrender/settingsui/OrvoNetUtility.h"
#include "netrender/settings/ServerList.h"
#include "netrender/settings/SettingsFiles.h"
#include "netrender/transport/NetTransport.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace netrender {

class ServerHost;
class SrvParser;

// The manager facade with the host behind it: scenes saved through the host's save command,
// the settings window on the manager update thread. Refreshes of the server list are posted
// to that thread, whichever thread changed a server.
class OrvoNetManager final : public NetManager {
public:
    using NetManager::NetManager;
    void setWindow(OrvoNetUtility* utility, std::uint32_t updateThread) {
        utility_ = utility;
        updateThread_ = updateThread;
    }
    int refreshServer(int index) override;
    int openSettings() override;
    int showSettings() override;
    int saveScene(const std::string& name, bool overwrite) override;
    int closeScene() override;
    int readScene(void* buffer, std::size_t size, std::size_t& count) override;
    // On the update thread: the list view refreshed (index -1: refilled, then the file saved).
    void applyRefresh(int index);
    // The update thread's handling of a message its loop took: the settings messages, the
    // refreshes, and the messages of its windows. False for anything else.
    bool handleThreadMessage(const platform::Message& m);

private:
    FileStream scene_;
    OrvoNetUtility* utility_ = nullptr;
    std::uint32_t updateThread_ = 0;
};

// The handle of the module that holds this code (its resources are registered under it).
HINSTANCE moduleHandle();

class OrvoNetModule {
public:
    static OrvoNetModule& instance();
    ~OrvoNetModule();

    // At the host's start-up notification (once).
    void start();
    // Ends the role (idempotent).
    void shutdown();

    bool started() const { return started_; }
    bool isServer() const { return server_ != nullptr; }
    OrvoNetManager* manager() { return manager_.get(); }
    SrvParser* server() { return server_.get(); }
    // The update thread's id, 0 when there is none (a render server).
    std::uint32_t updateThread() const { return updateThread_ ? updateThread_->id() : 0; }

    NetLogs logs;
    NetSettings settings;
    ServerList servers;
    // The utility object: its panel and the settings window.
    OrvoNetUtility utility;

private:
    OrvoNetModule();
    void startServer(const std::string& root);
    void startManager(const std::string& root);

    std::unique_ptr<NetTransport> transport_;
    std::unique_ptr<ServerHost> host_;
    std::unique_ptr<SrvParser> server_;
    std::unique_ptr<OrvoNetManager> manager_;
    std::unique_ptr<platform::Thread> updateThread_;
    std::unique_ptr<class ModuleExit> exit_;
    bool started_ = false;
    bool shutDown_ = false;
};

} // namespace netrender
