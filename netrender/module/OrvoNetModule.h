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
#include "netrender/settings/ServerList.h"
#include "netrender/settings/SettingsFiles.h"
#include "netrender/transport/NetTransport.h"
#include "platform/Thread.h"

namespace netrender {

class ServerHost;
class SrvParser;

// Thread messages of the manager update thread.
constexpr std::uint32_t WM_OPENSETTINGS = 0x8104;
constexpr std::uint32_t WM_SHOWSETTINGS = 0x8105;

// The manager facade with the host behind it: scenes saved through the host's save command.
class OrvoNetManager final : public NetManager {
public:
    using NetManager::NetManager;
    int saveScene(const std::string& name, bool overwrite) override;
    int closeScene() override;
    int readScene(void* buffer, std::size_t size, std::size_t& count) override;

private:
    FileStream scene_;
};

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
