/*
 * Starts one role in the host process, render server or manager, and ends it again. start builds
 * the transport first, because both roles are built on a reference to it, then configures the role
 * and lets the transport run last. The manager's settings window lives on an update thread that
 * takes its work as posted messages, so refreshServer only posts. A scene submission goes through
 * saveScene, which leaves the saved file open, then readScene and closeScene. shutdown takes
 * things down in a fixed order: transport, server, update thread, objects.
 */
#include "netrender/module/OrvoNetModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "netrender/server/ServerHost.h"
#include "netrender/settings/LocalNetwork.h"
#include "netrender/server/SrvParser.h"
#include "host/ui/Window.h"
#include "netrender/settingsui/SettingsResources.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"

namespace netrender {

// Ends the role when the host exits.
class ModuleExit final : public ExitCallback {
public:
    explicit ModuleExit(OrvoNetModule& m) : m_(m) {}
    BOOL Exit(HWND) override {
        m_.shutdown();
        return TRUE;
    }

private:
    OrvoNetModule& m_;
};

// ---- OrvoNetManager ----

int OrvoNetManager::refreshServer(int index) {
    // 0 until setWindow has been called, so an early refresh answers -1 and is not queued.
    if (!updateThread_)
        return -1;
    // The index passes through intptr_t so that -1, the whole list, comes back unchanged when
    // handleThreadMessage casts it.
    platform::postThreadMessage(updateThread_, WM_REFRESHSERVERS, uintptr_t(intptr_t(index)), 0);
    return 0;
}

void OrvoNetManager::applyRefresh(int index) {
    if (utility_)
        utility_->settings().refreshServers(index);
    if (index < 0)
        saveServers();
}

bool OrvoNetManager::handleThreadMessage(const platform::Message& m) {
    switch (m.message) {
    case WM_OPENSETTINGS: openSettings(); return true;
    case WM_SHOWSETTINGS: showSettings(); return true;
    case WM_REFRESHSERVERS: applyRefresh(int(intptr_t(m.wParam))); return true;
    default: return DispatchWindowMessage(m.message, m.wParam);
    }
}

int OrvoNetManager::openSettings() {
    if (!utility_)
        return -1;
    return utility_->settings().open(GetCOREInterface()->GetMainHWnd());
}

int OrvoNetManager::showSettings() {
    if (!utility_)
        return -1;
    utility_->settings().show();
    return 0;
}

int OrvoNetManager::saveScene(const std::string& name, bool overwrite) {
    Interface* ip = GetCOREInterface();
    const std::string dir = projectsFolder();
    if (std::error_code e = prepareProjectDir(dir))
        return e.value();
    const std::string path = rootFilePath(dir, name).string();
    // A size of 0 or more means the file exists, even an empty one.
    if (!overwrite && FileStream::sizeOf(path) >= 0) {
        MessageBox(ip->GetMainHWnd(),
                   ("Error submiting project - project already exists.\rFirst delete the old one "
                    "then try again\r" + path).c_str(),
                   "Orvo Net", MB_OK | MB_ICONERROR);
        return -1;
    }
    const std::string current = ip->GetCurFileName();
    if (current.empty()) {
        MessageBox(ip->GetMainHWnd(),
                   "Error submiting project! In order to submit project your current project must "
                   "have a name. It must have been saved at least once. You do NOT need to save "
                   "it every time - once is enough - just to get rid of the \"Untitled\" titel on "
                   "the max bar.",
                   "Orvo Net", MB_OK | MB_ICONERROR);
        return -1;
    }
    // The host saves into a file of this submission's own, made exclusively beside the path,
    // which is opened before it takes the path's name: another manager of this user that
    // submits into the same folder meanwhile replaces the path, never what this one reads.
    std::string own = path + ".XXXXXX";
    const int made = ::mkstemp(own.data());
    if (made < 0)
        return errno ? errno : -1;
    ::close(made);
    // The save command writes to the host's current file name, so that name is switched to the
    // private file and put back at once, whether or not the save succeeded.
    ip->SetCurFileName(own);
    const BOOL saved = ip->ExecuteCommand(HOSTCOM_SAVE_SCENE);
    ip->SetCurFileName(current);
    scene_.close();
    // What an earlier submission left at the path is no stand-in for a scene not saved.
    int r = -1;
    if (!saved)
        log().Alert("NetManager::saveScene; the host could not save %s", path.c_str());
    else
        r = scene_.openRead(own, 0);
    // The rename leaves the open stream on the same file, so readScene goes on reading it.
    if (r == 0 && ::rename(own.c_str(), path.c_str()) == 0)
        return 0;
    if (r == 0)
        log().Print("NetManager::saveScene; could not name the saved scene %s: %i", path.c_str(),
                    errno);
    ::unlink(own.c_str());
    // After a failed rename r is still 0: the file has lost its name, but the open stream can read
    // it, so the submission goes on.
    return r;
}

int OrvoNetManager::closeScene() { return scene_.close(); }

int OrvoNetManager::readScene(void* buffer, std::size_t size, std::size_t& count) {
    return scene_.read(buffer, size, count);
}

// ---- the module ----

HINSTANCE moduleHandle() {
    static HINSTANCE handle = [] {
        // dladdr finds the library that holds this function's own address; its load base serves as
        // the handle, null when the lookup fails.
        Dl_info info{};
        return dladdr(reinterpret_cast<void*>(&moduleHandle), &info) ? info.dli_fbase : nullptr;
    }();
    return handle;
}

OrvoNetModule& OrvoNetModule::instance() {
    static OrvoNetModule module;
    return module;
}

OrvoNetModule::OrvoNetModule() = default;

OrvoNetModule::~OrvoNetModule() { shutdown(); }

// started_ stays true after shutdown, so a later call does not start a second role.
void OrvoNetModule::start() {
    if (started_)
        return;
    started_ = true;
    Interface* ip = GetCOREInterface();
    const std::string root = hostRootFolder();
    transport_ = std::make_unique<NetTransport>(logs.serverLog, logs.managerLog);
    if (ip->IsNetServer())
        startServer(root);
    else
        startManager(root);
    exit_ = std::make_unique<ModuleExit>(*this);
    ip->RegisterExitCallback(exit_.get());
    // A host that ends without asking its exit callbacks still ends the role before the
    // process's own objects (clock, queues) go: they exist by now, so this runs first.
    std::atexit([] { instance().shutdown(); });
}

void OrvoNetModule::startServer(const std::string& root) {
    Interface* ip = GetCOREInterface();
    const NetServerOptions& o = ip->GetNetServerOptions();
    logs.openServerLog(root);
    host_ = makeHostServerHost(logs.serverLog);
    server_ = std::make_unique<SrvParser>(*transport_, logs.serverLog, *host_);
    ServerConfig config;
    config.rootFolder = root;
    config.fallbackTempDir = ip->GetDir(APP_TEMP_DIR);
    config.maxSceneBytes = o.maxSceneBytes;
    TransportPorts ports;
    if (!parseDottedAddress(o.bindAddress, ports.bindAddress))
        logs.serverLog.Alert("Bad bind address: %s", o.bindAddress.c_str());
    for (const std::string& a : o.allow) {
        Subnet s;
        if (parseSubnet(a, s))
            ports.allow.add(s);
        else
            logs.serverLog.Alert("Bad allowed subnet: %s", a.c_str());
    }
    config.allow = ports.allow;
    // A configured name is cut to kMaxServerNameChars; without one the computer's name is used as
    // read.
    config.computerName = o.name.empty() ? readComputerName() : o.name.substr(0, kMaxServerNameChars);
    config.announceOn = interfacesOfBind(readLocalInterfaces(), ports.bindAddress);
    // Bound to one address, the discovery port hears its subnet's broadcasts through a shared
    // socket on the broadcast address.
    if (ports.bindAddress.toHostOrder() != 0)
        for (const LocalInterface& i : config.announceOn)
            ports.broadcastListen.push_back(i.broadcast);
    // Init comes before the transport starts, so no connection reaches a server without its
    // configuration.
    server_->Init(config);
    transport_->start(TransportRole::Server, ports);
}

void OrvoNetModule::startManager(const std::string& root) {
    servers.load(settings, root);
    registerSettingsResources(moduleHandle());
    manager_ = std::make_unique<OrvoNetManager>(*transport_, logs.managerLog, servers, settings);
    manager_->setRootFolder(root);
    NetManagerCmd& engine = manager_->engine();
    transport_->setSink(NetTransport::kHandlerManagerCommand, engine.commandSink());
    transport_->setSink(NetTransport::kHandlerManagerResult, engine.resultSink());
    transport_->setSink(NetTransport::kHandlerManagerDiscovery, engine.discoverySink());
    engine.setInterfaces(readLocalInterfaces());
    // Passed as a function and asked for when needed, because the transport is not started until
    // the end of this method.
    engine.setDiscoverySocket([t = transport_.get()] { return t->discoverySocket(); });
    // The timer refers to the engine without owning it; manager_ is kept through shutdown, which
    // stops the transport first.
    transport_->setTimerHandler(NetTransport::kTimerResultPoll, [&engine] { engine.Poll(); });
    // The update thread signals this once the manager log is open; start-up waits up to 5000 ms
    // for it before going on.
    platform::Event opened(platform::Event::Reset::Manual);
    updateThread_ = platform::Thread::start([this, root, &opened] {
        logs.openManagerLog(root);
        opened.set();
        platform::Message m;
        // Ends at the quit message that shutdown posts.
        while (platform::getMessage(m)) {
            if (manager_)
                manager_->handleThreadMessage(m);
            else
                DispatchWindowMessage(m.message, m.wParam);
        }
        // The window goes with its thread.
        utility.settings().destroy();
        return 0u;
    });
    if (updateThread_) {
        opened.wait(5000);
        // From here on refreshServer has a thread to post to.
        manager_->setWindow(&utility, updateThread_->id());
        utility.init(manager_.get(), moduleHandle(), updateThread_->id());
    }
    // Last, so that the sinks, the poll timer and the settings window are in place before the
    // first network event.
    transport_->start(TransportRole::Manager);
}

// Reached from the host's exit callback, from atexit and from the destructor; shutDown_ is set
// first so that the work is done once, and a module never started does nothing.
void OrvoNetModule::shutdown() {
    if (shutDown_ || !started_)
        return;
    shutDown_ = true;
    if (exit_)
        GetCOREInterface()->UnRegisterExitCallback(exit_.get());
    // No socket event reaches the roles while they end.
    if (transport_)
        transport_->stop();
    if (server_)
        server_->Shutdown();
    if (updateThread_) {
        platform::postThreadMessage(updateThread_->id(), platform::kQuitMessage, 0, 0);
        // Joined here so that no posted refresh or window message is still running when the
        // objects it uses go.
        updateThread_->join();
        updateThread_.reset();
    }
    // The parser was built on a reference to the host object, so it goes first.
    server_.reset();
    host_.reset();
}

} // namespace netrender
