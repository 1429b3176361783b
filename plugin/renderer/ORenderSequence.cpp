// The renderer's render sequence: Open, Render (with its field split), RenderAtTime and Close,
// locally through the core's render API and the region dispatch, or through the
// distributed-rendering library when the sequence is distributed.

#include "plugin/renderer/ORenderSequence.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/records/FrameData.h"
#include "common/StageTimer.h"
#include "core/render/RenderApi.h"
#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/core/ParamBlock2.h"
#include "host/render/Bitmap.h"
#include "host/render/RendProgressCallback.h"
#include "host/scene/INode.h"
#include "host/ui/ParamMap2.h"
#include "plugin/renderer/DoneCb.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RegionDispatch.h"
#include "plugin/renderer/RendererConsole.h"
#include "plugin/renderer/RendererParamDlg.h"
#include "plugin/renderer/RendererParams.h"
#include "plugin/missing/MissingFiles.h"
#include "plugin/stamp/FrameStamp.h"

namespace {

using namespace rparam;

// The sequence timer runs from Open to Close; the frame timer covers one Render, including both
// fields.
constexpr int kSequenceTimer = 5;
constexpr int kFrameTimer = 0;
constexpr int kStepLevel = 500;
constexpr int kTotalsLevel = 10;

// The renderer's step lines, on its channel.
void step(const char* format, ...) __attribute__((format(printf, 1, 2)));
void step(const char* format, ...) {
    va_list args;
    va_start(args, format);
    theRendererConsole().vlog(LOG_RENDERER, kStepLevel, format, args);
    va_end(args);
}

// The fixed text has 36 characters and an int adds at most 11, so the buffer holds the message
// with its terminator.
void showNetError(int result) {
    char text[64];
    std::snprintf(text, sizeof text, "Network management failed to start: %i", result);
    MessageBox(GetCOREInterface()->GetMainHWnd(), text, "Orvo Error", MB_OK | MB_ICONERROR);
}

} // namespace

// Calls `render` once for a whole frame, or twice with the second field half a frame later: t =
// 320 and a duration of 160 give 320 and 400. The last two arguments are the frame-complete and
// first-field flags: 1, 1 for a whole frame, then 0, 1 and 1, 0 for the two fields. Field order 0
// puts the even field first.
int renderFields(bool fieldRender, int fieldOrder, TimeValue t, TimeValue frameDuration,
                 const FieldRenderFn& render) {
    if (!fieldRender)
        return render(t, kFieldFrame, 1, 1);
    const TimeValue half = frameDuration / 2;
    const int first = fieldOrder == 0 ? kFieldEven : kFieldOdd;
    const int second = fieldOrder == 0 ? kFieldOdd : kFieldEven;
    // A failed first field ends the frame; the second is not tried.
    if (!render(t, first, 0, 1))
        return 0;
    return render(t + half, second, 1, 0) ? 1 : 0;
}

// Marks what the bitmap still shows from before, so that new regions stand out: 1 blacks out every
// other pixel as a checkerboard, 2 blacks out the even rows, 3 darkens to two thirds. Other
// values, or a bitmap without storage, leave everything untouched.
void clearPreviousContents(Bitmap* bitmap, int preshade) {
    BitmapStorage* storage = bitmap ? bitmap->Storage() : nullptr;
    if (!storage || preshade < 1 || preshade > 3)
        return;
    const int w = storage->Width(), h = storage->Height();
    std::vector<BMM_Color_64> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; y++) {
        if (preshade == 2 && y % 2 != 0)
            continue;
        storage->GetLinearPixels(0, y, w, row.data());
        for (int x = 0; x < w; x++) {
            BMM_Color_64& p = row[static_cast<std::size_t>(x)];
            // Modes 1 and 2 zero the alpha together with the colour, while mode 3 keeps it. In
            // mode 3 a channel of 30000 becomes 20000; fractions are cut off.
            if (preshade == 1 && (x + y) % 2 != 0)
                p = {};
            else if (preshade == 2)
                p = {};
            else if (preshade == 3)
                p = {static_cast<std::uint16_t>(p.r * 0.6666667f),
                     static_cast<std::uint16_t>(p.g * 0.6666667f),
                     static_cast<std::uint16_t>(p.b * 0.6666667f), p.a};
        }
        storage->PutPixels(0, y, w, row.data());
    }
    bitmap->RefreshWindow();
}

// Points the settings at the maps that were auto-saved, so the next render loads them instead of
// computing them again. A map is switched only when its auto-save and its switch option are both
// on and an auto-save name is set.
void switchToSavedMaps(IParamBlock2* giAdvanced, IParamBlock2* caustics, IParamBlock2* photonMap,
                       bool aborted) {
    struct SavedMap {
        IParamBlock2* block;
        ParamID mode;
        // A block with just one such mode lists it twice. The from-file mode is among them, so a
        // map already loaded from a file keeps its file name.
        int keepModes[2]; // modes that stay as they are
        ParamID autoSave, switchToSaved, autoSaveName, loadName;
        int fromFile;
    };
    const SavedMap maps[] = {
        {giAdvanced,
         gi_irradmap_mode,
         {2, 5},
         gi_irradmap_autoSave,
         gi_irradmap_switchToSavedMap,
         gi_irradmap_autosaveFileName,
         gi_irradmap_loadFileName,
         2},
        {caustics,
         caustics_mode,
         {1, 1},
         casutics_autoSave,
         caustics_switchToSavedMap,
         caustics_autosaveFileName,
         caustics_loadFileName,
         1},
        {photonMap,
         photonMap_mode,
         {1, 1},
         photonMap_autoSave,
         photonMap_switchToSavedMap,
         photonMap_autosaveFileName,
         photonMap_loadFileName,
         1},
    };
    // After an aborted sequence the settings stay as the user left them.
    if (aborted)
        return;
    for (const SavedMap& m : maps) {
        if (!m.block)
            continue;
        const int mode = m.block->GetInt(m.mode, 0);
        if (mode == m.keepModes[0] || mode == m.keepModes[1])
            continue;
        if (!m.block->GetInt(m.autoSave, 0) || !m.block->GetInt(m.switchToSaved, 0))
            continue;
        const std::string name = m.block->GetStr(m.autoSaveName, 0);
        if (name.empty())
            continue;
        m.block->SetValue(m.mode, 0, m.fromFile);
        m.block->SetValue(m.loadName, 0, name);
    }
}

// Answers 1 when the sequence has started and 0 when a distributed one could not. The parameter
// copies are taken first because the steps below, and later Render and Close, read rendParams_ and
// not the caller's `rp`.
int ORender::Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND,
                  DefaultLight* defaultLights, int numDefLights) {
    RendererConsole& con = theRendererConsole();
    Interface* ip = GetCOREInterface();
    takeOpenParams(vnode, viewPar, rp);
    const bool mtlEdit = rendParams_.inMtlEdit;
    // Close turns the log on again by the same inMtlEdit flag in rendParams_, so that flag has to
    // stay unchanged in between.
    if (mtlEdit)
        con.disableLog();

    con.rearmExceptionReport();
    con.setAbort(0);
    step("Entering Open()\n");
    con.indent();
    {
        // The lock covers only the counter. A reentrant call is reported but not refused, and it
        // goes on to replace the state of the sequence already open.
        std::lock_guard<platform::CriticalSection> hold(openLock_);
        if (openCount_++ != 0)
            step("WARNING: Reentrant call, possible exceptions.\n");
    }
    step("Starting sequence timer.\n");
    startTimer(kSequenceTimer);

    // Read before auto-backup is switched off below, so that Close and failOpen can restore the
    // user's own setting.
    savedAutoBackup_ = ip->AutoBackupEnabled() ? 1 : 0;
    netServer_ = ip->IsNetServer() != 0;
    if (!mtlEdit) {
        step("Disabling scene redraw and autobackup (autobackup was %i).\n", savedAutoBackup_);
        ip->DisableSceneRedraw();
        ip->EnableAutoBackup(FALSE);
    }

    con.reset();
    con.openLogFile();
    con.clearText();
    con.show();
    // A render server has no user to answer the exception box, and neither has a host in
    // quiet mode (a command-line render): report and set the abort flag instead. The flag is
    // only ever cleared; once clear it stays so for the rest of the process.
    if (netServer_ || ip->GetQuietMode())
        con.setInteractive(0);

    step("Preparing sequence data.\n");
    con.indent();
    step("Extracting sequence data from Open() parameters\n");
    SequenceData sd;
    fillSequenceData(sd, scene, vnode, defaultLights, numDefLights);
    IParamBlock2* system = block(kBlockSystem);
    // A material-editor render is never distributed. That is also why failOpen can turn scene
    // redraw back on unconditionally: it is reached only where redraw was disabled above.
    networkRender_ = !mtlEdit && system && system->GetInt(system_networkRender, 0) != 0;
    con.unindent();

    // A Cancel in the missing-files dialog only sets the abort flag: the sequence still
    // starts, and the core and the region loops stop at their first poll.
    if (!mtlEdit && system && system->GetInt(checkmissfiles, 0))
        checkMissingFiles(con, system, sd, netServer_);

    // A distributed sequence that does not start gives the host its scene redraw and
    // auto-backup back. It stays counted as open: the host calls Close after a failed Open
    // too, and only Close counts a sequence as closed.
    const auto failOpen = [&] {
        ip->EnableAutoBackup(savedAutoBackup_ ? TRUE : FALSE);
        ip->EnableSceneRedraw();
        return 0;
    };
    step("Calling beginSequence().\n");
    con.indent();
    // A render server works locally even when the scene asks for distributed rendering; otherwise
    // it would hand its share of the work out again. RenderAtTime and Close repeat this test and
    // must agree with it.
    if (!networkRender_ || netServer_) {
        startSequence(&sd);
    } else if (!net().NetBeginSequence) {
        MessageBox(ip->GetMainHWnd(), "Error loading network management", "Orvo Error",
                   MB_OK | MB_ICONERROR);
        return failOpen();
    } else {
        // Zero means started. For any other result the library's sequence is ended at once; a
        // negative one also shows the error number, while a positive one fails without a message.
        const int r = net().NetBeginSequence(&sd, nullptr);
        if (r != 0) {
            if (net().NetEndSequence)
                net().NetEndSequence();
            if (r < 0)
                showNetError(r);
            return failOpen();
        }
    }
    lastSequence_ = sd;
    con.unindent();
    con.unindent();
    step("Open() done.\n");
    return 1;
}

// Runs between Open and Close, once per frame. Its answer is that of the field rendering; the
// frame stamp and the final refresh are carried out even when that is 0.
int ORender::Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND,
                    RendProgressCallback* prog, ViewParams* viewPar) {
    RendererConsole& con = theRendererConsole();
    const bool mtlEdit = rendParams_.inMtlEdit;
    step("Entering Render().\n");
    con.indent();
    step("Setting up MAX progress callback.\n");
    con.setProgressCallback(prog, mtlEdit ? 0 : 1);

    // The fields render from this copy, which RenderAtTime receives by reference in place of the
    // caller's record.
    frameParams_ = frp;
    outputBitmap_ = tobm;
    BitmapStorage* storage = tobm ? tobm->Storage() : nullptr;
    bitmapWidth_ = storage ? storage->Width() : 0;
    bitmapHeight_ = storage ? storage->Height() : 0;

    step("Creating G-buffer channels.\n");
    // hostChannels_ was set while Open filled the sequence record. The channels have to exist and
    // be initialised before the first region is written.
    if (hostChannels_ && storage) {
        storage->CreateChannels(hostChannels_);
        if (GBuffer* gbuffer = storage->GetGBuffer())
            gbuffer->InitBuffer();
    }

    step("Clearing previous contents of frame buffer.\n");
    IParamBlock2* system = block(kBlockSystem);
    clearPreviousContents(tobm, system ? system->GetInt(pb_preshade, 0) : 0);

    // Decided before the fields are rendered, because RenderAtTime passes it to the callback that
    // receives the regions. A stamp or a render effect still changes pixels afterwards, so either
    // one makes it false.
    regionsFinal_ = !mtlEdit && !(system && system->GetInt(FrameStampOn, t)) && !rendParams_.effect;
    step("Starting frame timer.\n");
    startTimer(kFrameTimer);
    if (prog) {
        prog->SetSceneStats(0, 0, 0, 0, 0);
        prog->SetCurField(FIELD_NONE);
    }

    const int result = renderFields(
        rendParams_.fieldRender, rendParams_.fieldOrder, t, rendParams_.frameDur,
        [&](TimeValue ft, int mask, int frameComplete, int firstField) {
            return RenderAtTime(ft, mask, frameParams_, viewPar, tobm, frameComplete, firstField);
        });

    step("Stopping frame timer.\n");
    // Stopped before the stamp is expanded, since the stamp prints this time and must agree with
    // the total logged here.
    stopTimer(kFrameTimer);
    con.log(LOG_RENDERER, kTotalsLevel, "\r\nTotal frame time: %.1f s\r\n",
            timerSeconds(kFrameTimer));

    if (!mtlEdit && system && system->GetInt(FrameStampOn, t)) {
        const std::string text = ExpandFrameStamp(t, float(timerSeconds(kFrameTimer)),
                                                  bitmapWidth_, bitmapHeight_, openViewNode_,
                                                  nullptr);
        // Blended once, after both fields, so the text lies over the finished frame and is not
        // split between them.
        blendFrameStamp(tobm, text, stampFontAsLogFont(), system->GetInt(frameStamp_fullWidth, t),
                        system->GetInt(frameStamp_justify, t));
    }

    if (tobm) {
        tobm->ShowProgressLine(-1);
        tobm->RefreshWindow();
    }
    con.unindent();
    step("Render() done.\n");
    return result;
}

std::string ORender::ExpandFrameStamp(TimeValue t, float renderSeconds, int width, int height,
                                      INode* camera, const std::string* templ) {
    IParamBlock2* system = block(kBlockSystem);
    StampFrame frame;
    frame.fileName = GetCOREInterface()->GetCurFileName();
    // Whole frames only, as the division drops the rest: with 160 ticks per frame, t = 400 gives
    // frame 2.
    frame.frame = t / GetTicksPerFrame();
    frame.renderTime = renderSeconds;
    frame.width = width;
    frame.height = height;
    frame.hasCamera = camera != nullptr;
    if (camera)
        frame.camera = camera->GetName();
    const std::string own = system ? system->GetStr(FrameStamp, t) : std::string();
    // A template passed in wins, even an empty one; only a null pointer falls back to the text in
    // the system block.
    return expandFrameStamp(templ ? *templ : own, frame);
}

void* ORender::GetInterface(uint32_t id) {
    // The cast matters because ORender has two bases: a void pointer does no adjustment, so it
    // must already hold the address of the IFrameStampText part.
    if (id == I_FRAMESTAMPTEXT)
        return static_cast<IFrameStampText*>(this);
    return Renderer::GetInterface(id);
}

// Takes one frame or field through a fixed order: fill the record, begin the frame, render its
// region, end the frame. Once the frame has begun, each way out has to end it, and each return
// must undo the console indents made so far.
int ORender::RenderAtTime(TimeValue t, int fieldMask, FrameRendParams& frp, ViewParams* viewPar,
                          Bitmap* bm, int frameComplete, int firstField) {
    RendererConsole& con = theRendererConsole();
    const bool distributed = networkRender_ && !netServer_;
    step("Entering RenderAtTime(t=%i, fieldMask=%i)\n", t, fieldMask);
    con.indent();
    step("Setting up frame data.\n");
    con.indent();

    FrameData fd;
    // Nothing has begun yet, so this exit only restores the indentation.
    if (!setupFrameData(fd, t, fieldMask, frp, viewPar, bm, frameComplete, firstField,
                        distributed)) {
        con.unindent();
        con.unindent();
        return 0;
    }

    con.unindent();
    step("Calling beginFrame().\n");
    con.indent();
    if (!distributed) {
        startFrame(&fd);
    } else if (net().NetBeginFrame) {
        const int r = net().NetBeginFrame(&fd, &con);
        // The begun frame is closed here because endTheFrame is not reached. As in Open, only a
        // negative result is shown to the user.
        if (r != 0) {
            if (net().NetEndFrame)
                net().NetEndFrame();
            if (r < 0)
                showNetError(r);
            con.unindent();
            con.unindent();
            return 0;
        }
    }
    con.unindent();

    // Ends the frame begun above, locally or on the render servers; 1 unless the manager
    // reports a failed frame.
    const auto endTheFrame = [&] {
        // A local frame always counts as successful, and so does a distributed one when the
        // library offers no NetEndFrame.
        if (!distributed) {
            endFrame();
            return 1;
        }
        return !net().NetEndFrame || net().NetEndFrame() == 0 ? 1 : 0;
    };

    step("Setting up frame region.\n");
    RegionRect region = frameRegion(fd, frp);
    // A region wholly outside the bitmap is not rendered, but the frame begun above still has to
    // be ended.
    if (region.isEmpty()) {
        endTheFrame();
        con.unindent();
        return 0;
    }

    step("Setting up DoneCallback.\n");
    // The callback lives on the stack, so the region calls below may use it only until this method
    // returns.
    DoneCb done(bm, distributed ? 1 : 0, fieldMask, &con, rendParams_.inMtlEdit ? 1 : 0,
                regionsFinal_);
    step("Rendering frame region (%i,%i)-(%i,%i).\n", region.x0, region.y0, region.x1, region.y1);
    con.indent();
    // Both ways deliver through the same callback. Only the local one also needs the bucket orders
    // and the bitmap.
    if (distributed) {
        if (net().NetRenderRegion)
            net().NetRenderRegion(&region, &done);
    } else {
        renderFrameRegion(regionSequences(), region, &done, &con, bm);
    }
    con.unindent();
    if (bm)
        bm->RefreshWindow();

    step("Calling endFrame().\n");
    con.indent();
    // The end of the frame decides the answer; the region calls report nothing back here.
    const int result = endTheFrame();
    con.unindent();
    step("Updating irradinace map info.\n");
    // Only rollouts that are open (their map has a window) show the information.
    auto openRollout = [this](int blockId) -> HWND {
        IParamBlock2* pb = block(blockId);
        IParamMap2* map = pb ? pb->GetMap() : nullptr;
        return map ? map->GetHWnd() : nullptr;
    };
    if (HWND w = openRollout(kBlockGIAdvanced))
        showIrradianceMapInfo(w);
    if (HWND w = openRollout(kBlockCaustics))
        showPhotonMapInfo(w);
    con.unindent();
    step("RenderAtTime() done.\n");
    return result;
}

// Ends what Open started and restores the host. Open's counter goes up even when Open fails, so
// each Open needs one Close.
void ORender::Close(HWND) {
    RendererConsole& con = theRendererConsole();
    Interface* ip = GetCOREInterface();
    const bool mtlEdit = rendParams_.inMtlEdit;
    step("Entering Close()\n");
    con.indent();
    step("Calling endSequence().\n");
    // Must choose the same side as Open did, or a sequence would be ended that was never begun.
    if (!networkRender_ || netServer_)
        endSequence();
    else if (net().NetEndSequence)
        net().NetEndSequence();
    // Drops the reference taken for this sequence, so the renderer no longer depends on the view
    // node between renders.
    ReplaceReference(kViewNodeRef, nullptr);
    openViewNode_ = nullptr;

    stopTimer(kSequenceTimer);
    step("Sequence timer stopped.\n");
    step("Total sequence time: %.1f s\n", timerSeconds(kSequenceTimer));
    if (!mtlEdit) {
        step("Enabling scene redraw and autobackup.\n");
        // Restores the setting saved by Open; a user who had auto-backup off keeps it off.
        ip->EnableAutoBackup(savedAutoBackup_ ? TRUE : FALSE);
        ip->EnableSceneRedraw();
    }

    // The abort flag still tells how this sequence went, because only the next Open clears it.
    switchToSavedMaps(block(kBlockGIAdvanced), block(kBlockCaustics), block(kBlockGlobalPhotonMap),
                      con.getAbort() != 0);

    con.unindent();
    step("Close() done.\n");
    con.log(LOG_RENDERER, kTotalsLevel, "\r\n================================\r\n");
    // Follows the last message of the sequence; nothing is logged after it.
    con.detach();
    {
        std::lock_guard<platform::CriticalSection> hold(openLock_);
        openCount_--;
    }
    // Undoes the disableLog of Open, and comes last so that the closing messages of a
    // material-editor render stay out of the log too.
    if (mtlEdit)
        con.enableLog();
}
