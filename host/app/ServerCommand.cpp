/*
 * Runs the host as a render server and builds the render set-up from a scene document.
 * RunServerCommand configures the interface, registers a scene file handler, starts the host,
 * announces readiness through a file and then pumps messages until a signal sets the stop flag.
 * Scenes arrive through the handler, whose loadScene publishes the renderer and set-up of the
 * loaded document for the render that follows.
 */
#include "host/app/ServerCommand.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "host/app/HostSession.h"
#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/file/HostSceneFiles.h"
#include "host/file/SceneDocument.h"
#include "host/render/RendParams.h"
#include "host/render/Renderer.h"
#include "host/scene/INode.h"
#include "host/scene/Object.h"
#include "host/ui/Window.h"
#include "platform/IniFile.h"
#include "platform/MessageQueue.h"
#include "platform/Priority.h"
#include "platform/Processors.h"
#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Only stores the flag: a signal handler may interrupt any code, so the real shutdown is left to
// the message loop.
extern "C" void onStopSignal(int) { stopRequested.store(true); }

bool sceneHasLights(SceneDocument& doc) {
    for (INode* n : doc.scene().AllNodes())
        if (Object* o = n->GetObjectRef();
            o && o->FindBaseObject()->SuperClassID() == LIGHT_CLASS_ID)
            return true;
    return false;
}

// The host's scene load in a render server: after a load the scene's renderer (or the only
// one there is) is the current renderer, and the render set-up is the scene's.
class ServerSceneFiles final : public SceneFileHandler {
public:
    explicit ServerSceneFiles(fs::path pluginFolder) : pluginFolder_(std::move(pluginFolder)) {}
    // The interface holds a plain pointer to this object, so it is withdrawn before the object
    // goes away.
    ~ServerSceneFiles() override { GetCOREInterface()->SetSceneFileHandler(nullptr); }

    bool loadScene(const std::string& path) override {
        Interface* ip = GetCOREInterface();
        // The old renderer and set-up are dropped before the load, so a load that fails leaves
        // neither of them current.
        ip->SetCurrentRenderer(nullptr);
        ClearHostRenderSetup();
        if (!files_.loadScene(path))
            return false;
        SceneDocument& doc = *files_.document();
        if (!doc.renderer()) {
            std::string error;
            Renderer* r = CreateOnlyRenderer(pluginFolder_, error);
            if (!r)
                return false;
            // The document keeps the created renderer, so the lines below treat it like one that
            // came with the scene.
            doc.setRenderer(r);
        }
        ip->SetCurrentRenderer(doc.renderer());
        SetHostRenderSetup(MakeRenderSetup(doc));
        return true;
    }
    bool saveScene(const std::string& path) override { return files_.saveScene(path); }

private:
    fs::path pluginFolder_;
    HostSceneFiles files_;
};

} // namespace

// An explicit camera wins over the document's own. The default light is added only when no node of
// the scene carries a light, so it never mixes with the scene's lighting.
RenderSetup MakeRenderSetup(SceneDocument& doc, INode* camera) {
    RenderSetup s;
    const RenderSettings& rs = doc.render();
    s.rp.width = rs.width;
    s.rp.height = rs.height;
    s.rp.frameDur = GetTicksPerFrame();
    s.rp.envMap = doc.environmentMap();
    s.camera = camera ? camera : doc.findCamera();
    if (!sceneHasLights(doc))
        s.defaultLights.push_back(MakeViewDefaultLight());
    return s;
}

FrameRendParams MakeFrameRendParams(SceneDocument& doc) {
    const RenderSettings& rs = doc.render();
    FrameRendParams frp;
    frp.ambient = rs.ambient;
    frp.background = rs.background;
    frp.globalLightLevel = rs.globalLightLevel;
    // The region's upper bounds are the full image size, the same width and height that
    // MakeRenderSetup uses.
    frp.regxmax = rs.width;
    frp.regymax = rs.height;
    return frp;
}

int RunServerCommand(const ServerOptions& o, const fs::path& pluginFolder, std::ostream& err) {
    platform::rememberStartingNice();
    // Zero or less leaves the detected processor count in force.
    if (o.threads > 0)
        platform::setProcessorCountOverride(o.threads);
    Interface& ip = *GetCOREInterface();
    if (!o.root.empty()) {
        std::error_code e;
        fs::create_directories(o.root, e);
        if (e) {
            err << "orvo: cannot make the root folder " << o.root << ": " << e.message() << "\n";
            return 1;
        }
        // Stored as an absolute path, so it does not depend on the working directory later on.
        ip.SetDir(APP_ROOT_DIR, fs::absolute(o.root).string());
    }
    const std::string root = ip.GetDir(APP_ROOT_DIR);
    NetServerOptions options;
    options.bindAddress = o.bind;
    options.allow = o.allow;
    options.maxSceneBytes = o.maxSceneBytes;
    options.name = o.name;
    // Server options and mode are set before StartOrvoHost, because the plug-ins choose their role
    // during start-up.
    ip.SetNetServerOptions(options);
    ip.SetNetServer(TRUE);
    ip.SetQuietMode(TRUE);

    // The hand-shake folder: TempDir of OrvoSpawner.ini, else a private folder of this process.
    std::string tempDir =
        platform::getPrivateProfileString("Directories", "TempDir", "",
                                          (fs::path(root) / "OrvoSpawner.ini").string());
    std::string ownTemp;
    if (tempDir.empty()) {
        const fs::path base = platform::userTempDir();
        std::string pattern = (base / "orvo-server-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so afterwards the pattern
        // holds the name of the folder it made.
        if (base.empty() || platform::ensurePrivateDir(base) || !mkdtemp(pattern.data())) {
            err << "orvo: cannot make a private temporary folder in " << base << "\n";
            return 1;
        }
        // ownTemp is filled only for a folder made here; the clean-up at the end relies on that
        // and leaves a configured TempDir alone.
        ownTemp = tempDir = pattern;
        ip.SetDir(APP_TEMP_DIR, ownTemp);
    }

    ServerSceneFiles files(pluginFolder);
    ip.SetSceneFileHandler(&files);

    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldTerm {}, oldInt {};
    // Reset before the handlers go in, so a signal that arrives while the host is starting is kept
    // and ends the loop at its first test.
    stopRequested.store(false);
    sigaction(SIGTERM, &sa, &oldTerm);
    sigaction(SIGINT, &sa, &oldInt);

    // Quiet: the server's lines go to its log file only.
    SetDebugOutput([](const std::string&) {});
    StartOrvoHost(pluginFolder, err);
    int status = 0;
    // The launcher's part of the hand-shake: the host has booted.
    const fs::path state = fs::path(tempDir) / "ToServer.txt";
    // Written atomically, so a process polling for the file cannot read half a word. On failure
    // the stop flag skips the loop, but the shutdown steps below still run and the status is 1.
    if (std::error_code e = platform::writeFileAtomically(state, "ready"); e) {
        err << "orvo: cannot write " << state.string() << ": " << e.message() << "\n";
        status = 1;
        stopRequested.store(true);
    }
    while (!stopRequested.load()) {
        // The wait has a limit because the signal handler posts no message; the flag is looked at
        // again after each wait.
        platform::waitMessage(200);
        PumpWindowMessages();
        platform::Message m;
        // Thread messages nobody here handles are dropped.
        while (platform::peekMessage(m, platform::PeekMode::NoRemove) && PumpWindowMessages() == 0)
            platform::peekMessage(m, platform::PeekMode::Remove);
    }
    // The scene file handler is still registered here, as it is destroyed only when the function
    // returns.
    ip.QueryExit();
    SetDebugOutput(nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    if (!ownTemp.empty()) {
        // A folder that cannot be removed does not change the exit status.
        std::error_code ignored;
        fs::remove_all(ownTemp, ignored);
    }
    return status;
}
