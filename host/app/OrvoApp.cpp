/*
 * Runs one `orvo` command line from parsing to exit status. RunOrvo parses the arguments and hands
 * over to one command; listing parameters, printing the frame stamp and rendering are done here,
 * the others elsewhere. A render loads a session, applies the command-line overrides to its
 * document and renderer, and then goes through Open, one Render per frame and Close, with each
 * frame's file written while it renders. Ctrl-C reaches the render through one atomic flag, which
 * both the progress callback and the frame loop read. Errors go to the error stream and select the
 * exit status.
 */
#include "host/app/OrvoApp.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <iomanip>
#include <memory>
#include <sstream>

#include "host/app/BuiltinScene.h"
#include "host/app/CommandLine.h"
#include "host/app/DialogCommands.h"
#include "host/app/HostSession.h"
#include "host/app/ProgressBar.h"
#include "host/app/ServerCommand.h"
#include "host/core/ClassDirectory.h"
#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/file/BitmapFile.h"
#include "host/file/HostSceneFiles.h"
#include "host/file/HostStartup.h"
#include "host/file/ParamAccess.h"
#include "host/file/SceneFile.h"
#include "host/render/Bitmap.h"
#include "host/render/FrameStampText.h"
#include "host/render/RendParams.h"
#include "host/render/RenderSetup.h"
#include "host/render/Renderer.h"
#include "host/scene/DefaultLight.h"
#include "platform/Processors.h"
#include "platform/Thread.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Follows the shell convention for a program ended by SIGINT: 128 plus signal number 2.
constexpr int kExitCancelled = 130;

// Set by the signal handler and read by the render. It must be lock-free because the handler may
// interrupt a thread at any point, even one that holds the lock a non-lock-free atomic would need.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onInterrupt(int) {
    interrupted.store(true);
}

// Catches Ctrl-C for the length of a render. The handler resets itself, so a second Ctrl-C
// ends the program at once.
class InterruptGuard {
public:
    InterruptGuard() {
        // Cleared before the handler is installed, so that an interrupt from an earlier render in
        // the same process does not cancel this one.
        interrupted.store(false);
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &previous_);
    }
    // Puts back whatever handled SIGINT before, also when the handler has already reset itself.
    ~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction previous_ {};
};

// A frame's bitmap, freed on the releaser's thread when it goes (a large frame's pages take
// tens of milliseconds to give back, which the next frame and the end of the render do not
// wait for).
struct ReleasedLater {
    // Not owned: the releaser has to outlive each bitmap that carries this deleter.
    platform::Releaser* releaser;
    void operator()(Bitmap* bm) const { releaser->release(std::unique_ptr<Bitmap>(bm)); }
};

// Puts the frame number between stem and extension, at least four digits wide: "out/a.png" gives
// "out/a0007.png" for frame 7, "out/a-0007.png" for -7 and "out/a12345.png" for 12345. The sign is
// written on its own because zero fill would go in front of it and turn -7 into "00-7".
std::string frameFileName(const std::string& out, int frame, bool numbered) {
    if (!numbered)
        return out;
    const fs::path p(out);
    std::ostringstream n;
    if (frame < 0)
        n << '-';
    n << std::setw(4) << std::setfill('0') << std::abs(frame);
    return (p.parent_path() / (p.stem().string() + n.str() + p.extension().string())).string();
}


int listParams(const fs::path& pluginFolder, std::ostream& out, std::ostream& err) {
    StartOrvoHost(pluginFolder, err);
    std::string error;
    // The renderer belongs to no scene here, so this pointer owns it and disposes of it through
    // INodeDeleter on every return.
    std::unique_ptr<Renderer, INodeDeleter> r(CreateOnlyRenderer(pluginFolder, error));
    if (!r) {
        err << "orvo: " << error << "\n";
        return kExitFailed;
    }
    for (IParamBlock2* pb : ObjectParamBlocks(r.get())) {
        if (pb->GetDesc()->Count() == 0)
            continue; // a block without settings has nothing to list
        out << pb->GetDesc()->InternalName() << " (block " << pb->ID() << ")\n";
        for (int i = 0; i < pb->GetDesc()->Count(); i++) {
            const ParamDef& d = pb->GetDesc()->ParamByIndex(i);
            out << "  " << std::setw(4) << d.id << "  " << std::left << std::setw(36)
                << UniqueParamKey(r.get(), {pb, &d}) << std::setw(9) << ParamTypeName(d.type)
                << " default " << ParamDefaultText(d);
            const std::string range = ParamRangeText(d);
            if (!range.empty())
                out << ", range " << range;
            // std::left stays in force on the stream, unlike setw, so it is undone here to keep
            // the next line's number right-aligned.
            out << std::right << "\n";
        }
    }
    return kExitOk;
}

// Prints what the renderer's frame stamp would draw on a frame of the scene.
int printStamp(const StampOptions& o, const fs::path& pluginFolder, std::ostream& out,
               std::ostream& err) {
    HostSession session;
    if (std::string error; !session.open(o.scene, pluginFolder, err, error)) {
        err << "orvo: " << error << "\n";
        return kExitFailed;
    }
    SceneDocument& doc = session.doc();
    // The stamp is an optional interface of the renderer; one that does not offer it gives null
    // and ends the command with an error.
    auto* stamp = static_cast<IFrameStampText*>(doc.renderer()->GetInterface(I_FRAMESTAMPTEXT));
    if (!stamp) {
        err << "orvo: the scene's renderer has no frame stamp\n";
        return kExitFailed;
    }
    // The product is tested in 64 bits before it is computed as a TimeValue below. At 160 ticks
    // per frame, for example, frame 13421772 gives 2147483520 and still fits, while the next one
    // passes INT32_MAX.
    if ((long long)o.frame * GetTicksPerFrame() > INT32_MAX ||
        (long long)o.frame * GetTicksPerFrame() < INT32_MIN) {
        err << "orvo: frame " << o.frame << " lies outside the host's time range\n";
        return kExitUsage;
    }
    const RenderSettings& rs = doc.render();
    const TimeValue t = TimeValue(o.frame) * GetTicksPerFrame();
    out << stamp->ExpandFrameStamp(t, float(o.seconds), rs.width, rs.height, doc.findCamera(),
                                   o.hasTemplate ? &o.templ : nullptr)
        << "\n";
    return kExitOk;
}

// Everything that can be refused cheaply comes before Open: output name, scene, overrides, camera
// and image size. From Open on, failures no longer return at once but set status and message, so
// that the code at the end runs for all of them.
int render(const RenderOptions& o, const fs::path& pluginFolder, std::ostream& err) {
    auto failed = [&err](const std::string& msg) {
        err << "orvo: " << msg << "\n";
        return kExitFailed;
    };
    // The output is checked before anything is rendered, so that a bad name costs nothing.
    if (std::string e = CheckBitmapOutput(o.out); !e.empty()) {
        err << "orvo: " << e << "\n";
        return kExitUsage;
    }
    // The host's scene load and save work on the loaded scene while it renders.
    HostSession session;
    if (std::string error; !session.open(o.scene, pluginFolder, err, error))
        return failed(error);
    SceneDocument& doc = session.doc();
    Renderer* renderer = doc.renderer();
    // Applied in command-line order, so a later setting of the same parameter wins. The first
    // unknown name or unusable value ends the command before the render starts.
    for (const auto& [name, value] : o.sets) {
        std::string error;
        const ParamRef p = FindParam(renderer, name, error);
        if (!p || !SetParamFromText(p, 0, value, error))
            return failed("--set " + name + "=" + value + ": " + error);
    }
    // Without a positive thread count the processor count stays as the platform reports it.
    if (o.threads > 0)
        platform::setProcessorCountOverride(o.threads);
    INode* camera = doc.findCamera();
    if (!camera)
        return failed("the scene has no camera to render from");

    // The size goes into the document, so that a scene saved for render servers carries it.
    if (o.hasSize) {
        doc.render().width = o.width;
        doc.render().height = o.height;
    }
    const RenderSettings& rs = doc.render();
    const int width = rs.width;
    const int height = rs.height;
    const int first = o.hasFrames ? o.firstFrame : rs.frameStart;
    const int last = o.hasFrames ? o.lastFrame : rs.frameEnd;
    // Both ends are included: frames 0 to 4 make 5. The count also decides the file names, as a
    // single frame is written under the plain output name.
    const int count = last - first + 1;
    // Multiplied in 64 bits, since 65536 x 65536 is 4294967296 and would overflow an int before
    // the comparison.
    if ((long long)width * height > kMaxImagePixels)
        return failed("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels is larger than the frame buffer allows");

    // Built from the document, so it has to come after the overrides and the size have been put
    // there.
    const RenderSetup setup = MakeRenderSetup(doc, camera);
    SetHostRenderSetup(setup);
    RendParams rp = setup.rp;
    FrameRendParams frp = MakeFrameRendParams(doc);
    std::vector<DefaultLight> defaultLights = setup.defaultLights;

    Interface& ip = *GetCOREInterface();
    ip.SetCurrentRenderer(renderer);
    ip.SetQuietMode(TRUE);

    // From here on Ctrl-C sets the flag; during the scene load above it keeps its former effect.
    // The guard comes before the progress bar, whose callback reads the flag the guard clears.
    InterruptGuard guard;
    ProgressBar progress(
        err, [] { return interrupted.load(); }, &err == &std::cerr && ::isatty(2));
    // The host's debug output goes on lines of its own above the bar while it is shown.
    struct DebugOutputGuard {
        explicit DebugOutputGuard(ProgressBar& bar) {
            SetDebugOutput([&bar](const std::string& text) { bar.message(text); });
        }
        ~DebugOutputGuard() { SetDebugOutput(nullptr); }
    } debugOutput(progress);
    int status = kExitOk;
    std::string message;
    // Declared outside the frame loop because each frame's bitmap is handed to it when the
    // iteration ends, also when an exception unwinds the loop.
    platform::Releaser released;
    // Nothing thrown by a renderer (or by the host while it renders) may skip its Close.
    auto renderFrames = [&] {
        // When Open gives 0 the loop below is skipped, but Close is still called at the end.
        const int opened = renderer->Open(doc.root(), camera, nullptr, rp, nullptr,
                                          defaultLights.data(), int(defaultLights.size()));
        if (!opened) {
            status = kExitFailed;
            message = "the renderer could not start the render";
        }
        for (int i = 0; opened && i < count; i++) {
            const int frame = first + i;
            const TimeValue t = TimeValue(frame) * GetTicksPerFrame();
            ip.SetTime(t);
            // Declared before its writer, so that the writer goes first.
            const std::unique_ptr<Bitmap, ReleasedLater> bm(
                std::make_unique<Bitmap>(width, height).release(), ReleasedLater{&released});
            const std::string file = frameFileName(o.out, frame, count > 1);
            // The rows the renderer finishes are encoded while the later ones render.
            BitmapFileWriter output(*bm, file);
            progress.setFrame(i + 1, count);
            const int done = renderer->Render(t, bm.get(), frp, nullptr, &progress, nullptr);
            // Both sources are needed: the renderer may have been told to stop through the
            // progress callback, or Ctrl-C may have come after its last call of it.
            const bool cancelled = progress.cancelReported() || interrupted.load();
            progress.finish();
            // Only a real failure abandons the file. A cancelled frame goes on to finish(), so the
            // rows rendered so far are kept even if Render returned 0.
            if (!done && !cancelled) {
                output.abandon();
                status = kExitFailed;
                message = "the renderer failed to render frame " + std::to_string(frame);
                break;
            }
            // Finished before the cancellation is looked at, so a write error is reported in its
            // place and the cancel message names a file that was completed.
            if (const std::string e = output.finish(); !e.empty()) {
                status = kExitFailed;
                message = e;
                break;
            }
            if (cancelled) {
                status = kExitCancelled;
                message = "render cancelled at frame " + std::to_string(frame) +
                          "; what was rendered is in " + file;
                break;
            }
            err << "orvo: wrote " << file << "\n";
        }
    };
    try {
        renderFrames();
    } catch (const std::exception& e) {
        status = kExitFailed;
        message = std::string("the render failed: ") + e.what();
    } catch (...) {
        status = kExitFailed;
        message = "the render failed";
    }
    // An exception skips the finish() in the loop, so the bar is ended here as well, before the
    // closing message is printed.
    progress.finish();
    renderer->Close(nullptr);
    ip.SetCurrentRenderer(nullptr);
    if (!message.empty())
        err << "orvo: " << message << "\n";
    return status;
}

} // namespace

namespace {

// The host is about to exit: plug-ins end what they started.
struct HostExit {
    // As a destructor this runs on every way out of RunOrvo, including help and usage errors.
    ~HostExit() { GetCOREInterface()->QueryExit(); }
};

} // namespace

int RunOrvo(const std::vector<std::string>& args, const fs::path& pluginFolder, std::ostream& out,
            std::ostream& err) {
    // Declared first and so destroyed last: the command's session and other locals are gone by the
    // time the plug-ins are told of the exit.
    HostExit atExit;
    const CommandLine cl = ParseCommandLine(args);
    // A usage error prints the help text to the error stream, while a request for help prints it
    // to the normal output and succeeds.
    if (!cl.error.empty()) {
        err << "orvo: " << cl.error << "\n" << OrvoUsage();
        return kExitUsage;
    }
    switch (cl.command) {
    case OrvoCommand::Help:
        out << OrvoUsage();
        return kExitOk;
    case OrvoCommand::Version:
        out << "orvo " << ORVO_VERSION << "\n";
        return kExitOk;
    case OrvoCommand::Params:
        return listParams(pluginFolder, out, err);
    case OrvoCommand::Stamp:
        return printStamp(cl.stamp, pluginFolder, out, err);
    case OrvoCommand::Render:
        return render(cl.render, pluginFolder, err);
    case OrvoCommand::Server:
        return RunServerCommand(cl.server, pluginFolder, err);
    case OrvoCommand::Dialog:
        return RunDialogCommand(cl.dialog, pluginFolder, out, err);
    case OrvoCommand::Presets:
        return RunPresetsCommand(cl.dialog, pluginFolder, out, err);
    case OrvoCommand::Props:
        return RunPropsCommand(cl.dialog, pluginFolder, out, err);
    case OrvoCommand::NetSettings:
        return RunNetSettingsCommand(cl.netSettings, pluginFolder, out, err);
    }
    // Reached only for a command value that no case handles, which then counts as a failure.
    return kExitFailed;
}
