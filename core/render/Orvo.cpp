/*
 * Runs a render as nested sequence, frame and region calls, handing the real work to five
 * replaceable steps for scene set-up, geometry, samplers, tracing and global illumination.
 * beginSequence and beginFrame copy the host's data into this object, which is also the context
 * that the steps and the host read, and then prepare the samplers and trees that renderRegion
 * relies on. endFrame and endSequence release them again. Nearly every call into a step goes
 * through guarded, so a failure is reported to the console and the render normally goes on with
 * what is there.
 */
#include "core/render/Orvo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/records/OVRegionData.h"
#include "common/records/RegionRect.h"
#include "common/StageTimer.h"
#include "core/sampling/CameraSampler.h"
#include "core/render/GIManager.h"
#include "core/scene/GeometryCompiler.h"
#include "core/sampling/ImageSampler.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/sampling/SamplerFactory.h"
#include "core/scene/SceneSetup.h"
#include "core/render/SceneTracer.h"
#include "core/render/ShadedInstance.h"
#include "host/core/HostDebug.h"
#include "host/core/Notify.h"
#include "host/render/Bitmap.h"
#include "host/render/Effect.h"
#include "host/render/ShadeContext.h"
#include "host/scene/INode.h"

namespace {

constexpr const char* kSource = "Orvo";

// Fills the region's buffers with what an empty pixel holds: black, fully transparent, no
// surface. Used when a region renders nothing (abort, no sampler, a failure), so that the
// caller never copies uninitialised memory or an earlier region's pixels.
void clearRegionPixels(OVRegionData& r) {
    if (r.width <= 0 || r.height <= 0)
        return;
    // Multiplied in 64 bits, since the product of two large int sizes could overflow before the
    // comparison with the capacity.
    const long long pixels = static_cast<long long>(r.width) * r.height;
    if (pixels > r.capacity)
        return; // the buffers were never sized for this region
    const auto n = static_cast<std::size_t>(pixels);
    // Channels that were not allocated for this region have a null buffer and are skipped.
    auto fill = [n](auto& buffer, auto value) {
        if (buffer)
            std::fill_n(buffer.get(), n, value);
    };
    fill(r.color, Color(0, 0, 0));
    fill(r.transparency, Color(1, 1, 1));
    fill(r.z, -1e32f);
    fill(r.nodeId, 0);
    fill(r.renderId, 0);
    fill(r.mtlId, 0);
    fill(r.mtlColor, Color(0, 0, 0));
    fill(r.mtlTransparency, Color(1, 1, 1));
    fill(r.normal, Point3(-1, -1, -1));
    fill(r.unclampedColor, Color(0, 0, 0));
    fill(r.velocity, Point2(0, 0));
}

// Turns null into a default-built step, which is why the step pointers can be used everywhere
// without a null check.
template <class T> std::unique_ptr<T> orDefault(std::unique_ptr<T> step) {
    return step ? std::move(step) : std::make_unique<T>();
}

} // namespace

Orvo::Orvo()
    : sceneSetup_(std::make_unique<SceneSetup>()), geometry_(std::make_unique<GeometryCompiler>()),
      samplers_(std::make_unique<SamplerFactory>()), tracer_(std::make_unique<SceneTracer>()),
      gi_(std::make_unique<GIManager>()) {}

// Defined here, where the included headers make the step types complete, as destroying a
// unique_ptr requires.
Orvo::~Orvo() = default;

// The previous step is destroyed at once. A change between beginSequence and endSequence would
// send renderEnd to a step that never saw renderBegin.
void Orvo::setSceneSetup(std::unique_ptr<SceneSetup> step) {
    sceneSetup_ = orDefault(std::move(step));
}
// The same holds within a frame: clearGeometry must reach the step that compiled the geometry.
void Orvo::setGeometryCompiler(std::unique_ptr<GeometryCompiler> step) {
    geometry_ = orDefault(std::move(step));
}
// Affects samplers created later; the image and camera samplers already made are owned by this
// object and stay in use.
void Orvo::setSamplerFactory(std::unique_ptr<SamplerFactory> step) {
    samplers_ = orDefault(std::move(step));
}
// Rays call through tracer_ without a lock, so this must not run while regions are being rendered.
void Orvo::setSceneTracer(std::unique_ptr<SceneTracer> step) {
    tracer_ = orDefault(std::move(step));
}
void Orvo::setGIManager(std::unique_ptr<GIManager> step) {
    gi_ = orDefault(std::move(step));
}

// Runs a step and tells whether it finished. The exception's own text is logged when it has one,
// and the failure is then reported under the given text. The caller gets false, unless the console
// throws in turn.
template <class Step> bool Orvo::guarded(const char* text, Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        console().log(LOG_ORVO, 500, "%s: %s\n", text, e.what());
    } catch (...) {
    }
    // Outside the handler: a console that passes the failure on throws its own exception.
    console().unhandledException(LOG_ORVO, text);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sequence

void Orvo::beginSequence(const SequenceData* sd) {
    if (!sd) {
        DebugPrint("Orvo: beginSequence without a SequenceData; nothing done\n");
        return;
    }
    // Copied, so the caller's struct may go away after this call, but whatever its pointers refer
    // to must live on until endSequence.
    sequence_ = *sd;
    ConsoleRef con = console();
    con.log(LOG_ORVO, 100, "Entering beginSequence().\n");
    {
        ConsoleIndent sequenceIndent(con);
        con.log(LOG_ORVO, 100, "Setting RenderGlobalContext.\n");
        const OrvoParams& p = params();
        renderer = sequence_.renderer;
        antialias = true;
        frameDur = p.moblur_duration;
        envMap = sequence_.envMap;
        atmos = sequence_.atmosphere;
        wireMode = false;
        wire_thick = 1.0f;
        force2Side = p.forceTwoSided != 0;
        inMtlEdit = sequence_.inMtlEdit != 0;
        objMotBlur = false;
        nBlurFrames = 0;
        // The sampling settings are taken over once here; a change to them during the sequence has
        // no effect on this integrator.
        qmc_ = QMCIntegrator(QMCSettings{p.qmc_adaptToResult, p.qmc_adaptive_amount,
                                         p.qmc_adaptive_threshold, p.qmc_adaptive_minSamples});

        con.log(LOG_ORVO, 100, "Setting up image sampler.\n");
        {
            ConsoleIndent samplerIndent(con);
            con.setTitle("Initializing image sampler");
            imageSampler_.reset(); // a sampler of a sequence that was never ended
            // If creation fails or yields null, imageSampler_ stays empty and renderRegion hands
            // back cleared regions.
            guarded("Initializing image sampler", [&] {
                imageSampler_ = samplers_->createImageSampler(p.imageSampler_type);
                if (imageSampler_) {
                    Console::setMarker(__LINE__, kSource,
                                       "Orvo::beginSequence(), calling ImageSampler::init()");
                    imageSampler_->init(*this, sequence_.filterKernel);
                }
            });
        }

        // The material editor's renders send no notification, neither here nor in endSequence, so
        // the pair stays balanced.
        if (!sequence_.inMtlEdit) {
            con.log(LOG_ORVO, 100, "Broadcasting NOTIFY_PRE_RENDER.\n");
            guarded("Broadcasting NOTIFY_PRE_RENDER", [&] {
                Console::setMarker(__LINE__, kSource,
                                   "Orvo::beginSequence(), broadcasting NOTIFY_PRE_RENDER");
                BroadcastNotification(NOTIFY_PRE_RENDER, &sequence_.rendParams);
            });
        }

        con.log(LOG_ORVO, 100, "Calling renderBegin().\n");
        ConsoleIndent renderBeginIndent(con);
        // Runs after the notification, so that receivers have had their turn before the scene
        // set-up starts.
        guarded("Orvo::renderBegin()", [&] { sceneSetup_->renderBegin(*this); });
    }
    con.log(LOG_ORVO, 100, "beginSequence() done.\r\n");
}

// Takes down in reverse: the image sampler goes first, while the scene is still set up, then
// renderEnd runs, and the host is told last.
void Orvo::endSequence() {
    ConsoleRef con = console();
    con.log(LOG_ORVO, 100, "Entering endSequence().\r\n");
    {
        ConsoleIndent sequenceIndent(con);
        con.log(LOG_ORVO, 100, "Clearing image sampler.\n");
        if (imageSampler_) {
            guarded("Clearing image sampler", [&] {
                Console::setMarker(__LINE__, kSource,
                                   "Orvo::endSequence(), calling ImageSampler::clear()");
                imageSampler_->clear();
            });
        }
        // Outside the guarded call, so the sampler is destroyed even if its clear reported a
        // failure.
        imageSampler_.reset();

        con.log(LOG_ORVO, 100, "Calling renderEnd().\n");
        {
            ConsoleIndent renderEndIndent(con);
            guarded("Orvo::renderEnd()", [&] { sceneSetup_->renderEnd(*this); });
        }

        if (!sequence_.inMtlEdit) {
            con.log(LOG_ORVO, 100, "Broadcasting NOTIFY_POST_RENDER.\n");
            guarded("Broadcasting NOTIFY_POST_RENDER", [&] {
                Console::setMarker(__LINE__, kSource,
                                   "Orvo::endSequence(), broadcasting NOTIFY_POST_RENDER");
                BroadcastNotification(NOTIFY_POST_RENDER);
            });
        }
    }
    con.log(LOG_ORVO, 100, "endSequence() finished.\n");
}

// ---------------------------------------------------------------------------------------------
// Frame

void Orvo::beginFrame(const FrameData* fd) {
    if (!fd) {
        DebugPrint("Orvo: beginFrame without a FrameData; nothing done\n");
        return;
    }
    ConsoleRef con = console();
    con.log(LOG_ORVO, 100, "Entering beginFrame().\n");
    // Declared outside the block so that the closing message comes after the indent has ended.
    bool prepared;
    {
        // Kept balanced also when an abort ends the set-up early.
        ConsoleIndent frameIndent(con);
        frame_ = *fd;
        con.log(LOG_ORVO, 100, "Setting RenderGlobalContext.\n");
        projType = frame_.ortho ? PROJ_PARALLEL : PROJ_PERSPECTIVE;
        devWidth = frame_.imageWidth;
        devHeight = frame_.imageHeight;
        xc = 0.5f * static_cast<float>(devWidth);
        yc = 0.5f * static_cast<float>(devHeight);
        // The distance in pixels at which the field of view spans the image width, negated because
        // visible points have negative z. A width of 640 and 90 degrees give xc = 320 and xscale =
        // -320; with square pixels yscale is 320.
        xscale = -(1.0f / std::tan(0.5f * frame_.fov)) * xc;
        yscale = -xscale * frame_.pixelAspect;
        camToWorld = frame_.cameraToWorld;
        worldToCam = frame_.worldToCamera;
        nearRange = frame_.nearRange;
        farRange = frame_.farRange;
        devAspect = frame_.pixelAspect;
        frameDur = params().moblur_duration;
        globalLightLevel = frame_.globalLight;
        time = frame_.time;
        // The mask has one bit for each field, so 3 means both fields, a full frame.
        fieldRender = frame_.fieldMask != 3;
        first_field = frame_.firstField != 0;
        field_order = frame_.fieldOrder != 0;
        // Must come after all assignments above, since the steps receive this object and read the
        // frame's values from it.
        prepared = prepareFrame();
    }
    if (prepared)
        con.log(LOG_ORVO, 100, "beginFrame() done.\n");
}

// Runs the frame's preparation in a fixed order and returns false as soon as the user aborts
// between stages. A stage that fails is reported by guarded but doesn't end the preparation.
bool Orvo::prepareFrame() {
    ConsoleRef con = console();

    startTimer(1);
    con.setTitle("Preparing objects");
    con.log(LOG_ORVO, 100, "Calling update().\n");
    {
        ConsoleIndent updateIndent(con);
        // Must precede the tree building, which works on the scene as updated to this frame's
        // time.
        guarded("Orvo::update()", [&] { sceneSetup_->update(*this, frame_.time); });
    }
    stopTimer(1);
    con.log(LOG_ORVO, 10, "Scene setup: %.1f s\r\n", timerSeconds(1));
    if (con.checkAbort())
        return false;

    con.log(LOG_ORVO, 500, "Building raytrace accelerator\n");
    {
        ConsoleIndent treeIndent(con);
        startTimer(2);
        guarded("Building accelerator", [&] {
            Console::setMarker(__LINE__, kSource, "Orvo::beginFrame(), compiling geometry");
            geometry_->compileGeometry(*this);
        });
        stopTimer(2);
        // Cleared before the irradiance map is built, so the total that endFrame prints includes
        // the rays of that stage.
        staticRaycastCount = 0;
    }
    con.log(LOG_ORVO, 10, "Tree building: %.1f s\r\n", timerSeconds(2));
    if (con.checkAbort())
        return false;

    con.log(LOG_ORVO, 10, "Setting up camera sampler.\n");
    {
        ConsoleIndent cameraIndent(con);
        cameraSampler_.reset(); // a sampler of a frame that was never ended
        guarded("Initializing camera sampler", [&] {
            // Null is accepted: mapToScreen then falls back on the plain projection from the
            // scales set in beginFrame.
            cameraSampler_ = samplers_->createCameraSampler(
                cameraKindFor(params().camera_type, frame_.ortho != 0));
            if (cameraSampler_) {
                Console::setMarker(__LINE__, kSource,
                                   "Orvo::beginFrame(), calling CameraSampler::init()");
                cameraSampler_->init(*this);
            }
        });
    }

    con.log(LOG_ORVO, 10, "Broadcasting NOTIFY_PRE_RENDERFRAME.\n");
    guarded("Broadcasting NOTIFY_PRE_RENDERFRAME", [&] {
        Console::setMarker(__LINE__, kSource,
                           "Orvo::beginFrame(), broadcasting NOTIFY_PRE_RENDERFRAME");
        // The notification carries an untyped pointer, so the cast fixes which base class address
        // the receivers get.
        BroadcastNotification(NOTIFY_PRE_RENDERFRAME, static_cast<RenderGlobalContext*>(this));
    });
    if (con.checkAbort())
        return false;

    con.log(LOG_ORVO, 10, "Computing irradiance map.\n");
    {
        ConsoleIndent giIndent(con);
        con.setTitle("Computing irradiance map...");
        startTimer(3);
        guarded("Building global illumination map", [&] {
            Console::setMarker(__LINE__, kSource,
                               "Orvo::beginFrame(), calling GlobIllumMap::beginFrame()");
            // Comes last because it may use the trees and the camera sampler prepared above.
            gi_->beginFrame(con);
        });
        stopTimer(3);
    }
    con.log(LOG_ORVO, 10, "Irradiance map building: %.1f s\r\n", timerSeconds(3));
    if (con.checkAbort())
        return false;

    // Left running on purpose; endFrame stops it.
    startTimer(4);
    DebugPrint("Rendering image...");
    con.setTitle("Rendering image");
    return true;
}

void Orvo::renderRegion(OVRegionData* rd) {
    if (!rd) {
        DebugPrint("Orvo: renderRegion without an OVRegionData; nothing done\n");
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "Rendering region (%i,%i)-(%i,%i)", rd->x0, rd->y0, rd->x1,
                  rd->y1);
    // Becomes true only after the sampler has returned. An abort, a missing sampler or an
    // exception halfway therefore leads to a region cleared as a whole, never to a partly drawn
    // one.
    bool rendered = false;
    guarded(text, [&] {
        // The image sampler writes x1 - x0 by y1 - y0 pixels into width by height buffers.
        const std::string problem = checkRegionExtents("OVRegionData", rd->x0, rd->y0, rd->x1,
                                                       rd->y1, rd->width, rd->height);
        // Thrown before any allocation and caught by guarded, which logs it under the region's
        // text.
        if (!problem.empty())
            throw std::invalid_argument(problem);
        // Comes before the abort check, so that an aborted region has buffers of the right size to
        // clear.
        rd->allocate(params().regionChannelFlags);
        // Leaves just the lambda: guarded returns true here, which is why the separate flag
        // decides about clearing.
        if (console().getAbort() || !imageSampler_)
            return;
        Console::setMarker(__LINE__, kSource,
                           "Orvo::renderRegion(), calling ImageSampler::renderRegion()");
        imageSampler_->renderRegion(*rd);
        rendered = true;
    });
    if (!rendered)
        clearRegionPixels(*rd);
}

int Orvo::helpRegions() {
    bool helped = false;
    const bool ran = guarded("Helping the regions in progress", [&] {
        if (imageSampler_ && !console().getAbort())
            helped = imageSampler_->helpRegion();
    });
    // 1 means that work was done, 0 that there was nothing to help with or the render is aborted,
    // and -1 that helping failed.
    return ran ? (helped ? 1 : 0) : -1;
}

void Orvo::writeRenderInfo() {
    Bitmap* bm = frame_.outputBitmap;
    // Without an output bitmap or its storage there is nowhere to write, and the method does
    // nothing.
    BitmapStorage* storage = bm ? bm->Storage() : nullptr;
    if (!storage)
        return;
    if (RenderInfo* ri = storage->AllocRenderInfo()) {
        const bool field = frame_.fieldMask != 3;
        ri->projType = frame_.ortho ? PROJ_PARALLEL : PROJ_PERSPECTIVE;
        ri->kx = xscale;
        // For a single field the vertical scale and centre are doubled, so a yc of 120 is written
        // as 240; the horizontal values stay.
        ri->ky = field ? 2.0f * yscale : yscale;
        ri->xc = xc;
        ri->yc = field ? 2.0f * yc : yc;
        ri->fieldRender = field;
        ri->fieldOdd = frame_.fieldMask == 0;
        // Bit 0 of the mask fills slot 0 and bit 1 fills slot 1: a mask of 3 fills both, a mask of
        // 2 only the second.
        for (int slot = 0; slot < 2; slot++) {
            if (frame_.fieldMask & (1 << slot)) {
                ri->renderTime[slot] = frame_.time;
                ri->worldToCam[slot] = frame_.worldToCamera;
                ri->camToWorld[slot] = frame_.cameraToWorld;
            }
        }
        // The host's rectangles are inclusive.
        ri->region = Box2(0, 0, bm->Width() - 1, bm->Height() - 1);
    }
    if (GBuffer* gb = storage->GetGBuffer()) {
        gb->ClearNodeTable();
        Tab<float>& table = gb->NodeTable();
        const int count = NumRenderInstances();
        table.SetCount(count);
        // Every entry starts at zero, because the loop below skips null instances and may leave
        // gaps between the node ids.
        for (int i = 0; i < count; i++)
            table[i] = 0.0f;
        for (ShadedInstance* inst : renderInstances) {
            // The id is used as an index into the table, so ids outside it are passed over.
            if (!inst || inst->nodeID < 0 || inst->nodeID >= count)
                continue;
            INode* node = inst->GetINode();
            table[inst->nodeID] = node ? node->GetImageBlurMultiplier(frame_.time) : 0.0f;
        }
    }
}

// Finishes the output first and releases afterwards: render information and effects still find the
// camera sampler, the instances and the geometry in place.
void Orvo::endFrame() {
    ConsoleRef con = console();
    con.log(LOG_ORVO, 100, "Entering endFrame().\n");
    {
        ConsoleIndent frameIndent(con);
        guarded("Writing render information", [&] {
            Console::setMarker(__LINE__, kSource, "Orvo::endFrame(), writing render information");
            writeRenderInfo();
        });

        con.log(LOG_ORVO, 100, "Applying render effects.\n");
        // An effect works on the output bitmap; a distributed frame has none.
        if (sequence_.renderEffect && frame_.frameComplete && frame_.outputBitmap) {
            guarded("Applying render effects.", [&] {
                Console::setMarker(__LINE__, kSource, "Orvo::endFrame(), calling Effect::Apply()");
                sequence_.renderEffect->Apply(frame_.time, frame_.outputBitmap, this, this);
            });
        }

        con.log(LOG_ORVO, 10, "Clearing camera sampler.\n");
        if (cameraSampler_) {
            guarded("Clearing camera sampler", [&] {
                Console::setMarker(__LINE__, kSource,
                                   "Orvo::endFrame(), calling CameraSampler::clear()");
                cameraSampler_->clear();
            });
        }
        // Done even when clear failed, so no sampler carries over into the next frame.
        cameraSampler_.reset();

        guarded("Calling frameEnd on render instances", [&] {
            Console::setMarker(__LINE__, kSource,
                               "Orvo::endFrame(), calling ORenderInstance::frameEnd()");
            // Runs before clearGeometry, while the frame's geometry is still there.
            for (ShadedInstance* inst : renderInstances)
                if (inst)
                    inst->frameEnd();
        });

        con.log(LOG_ORVO, 10, "Clearing accelerator.\n");
        {
            ConsoleIndent treeIndent(con);
            guarded("Clearing accelerator", [&] {
                Console::setMarker(__LINE__, kSource, "Orvo::endFrame(), clearing geometry");
                geometry_->clearGeometry(*this);
            });
        }

        con.log(LOG_ORVO, 10, "Broadcasting NOTIFY_POST_RENDERFRAME.\n");
        guarded("Broadcasting NOTIFY_POST_RENDERFRAME", [&] {
            Console::setMarker(__LINE__, kSource,
                               "Orvo::endFrame(), broadcasting NOTIFY_POST_RENDERFRAME");
            BroadcastNotification(NOTIFY_POST_RENDERFRAME, static_cast<RenderGlobalContext*>(this));
        });

        // Started at the end of prepareFrame, so the time printed as region rendering also
        // contains the effects and the clean-up above.
        stopTimer(4);
        con.log(LOG_ORVO, 10, "Region rendering: %.1f s\n", timerSeconds(4));
        con.log(LOG_ORVO, 10, "Total static raycasts: %lld\n",
                static_cast<long long>(staticRaycastCount.load()));
    }
    con.log(LOG_ORVO, 100, "endFrame() done\r\n");
}

// ---------------------------------------------------------------------------------------------
// Context services

RenderInstance* Orvo::GetRenderInstance(int i) {
    // An index out of range gives null rather than an error, so callers have to check the result.
    if (i < 0 || i >= NumRenderInstances())
        return nullptr;
    return renderInstances[static_cast<std::size_t>(i)];
}

void Orvo::addRayStatistics(const RayStatistics& s) {
    // Skipping zero avoids a needless write to the shared counter. Relaxed order is enough because
    // the counter is only a total and no other data depends on it.
    if (s.staticRaycasts)
        staticRaycastCount.fetch_add(s.staticRaycasts, std::memory_order_relaxed);
}

void Orvo::traceSceneRay(RayContext& rc) {
    // A context that is marked as lying in the pool should not be in use. It is only logged; the
    // ray is traced all the same.
    if (rc.inPool)
        console().log(LOG_ORVO, 500, "CRITICAL ERROR: Illegal RayContext.\n");
    tracer_->traceSceneRay(*this, rc);
}

void Orvo::traceScreenRay(float x, float y, RayContext& rc, SampleResult& out) {
    // A hook set for the frame replaces the tracer completely for screen rays; other rays are not
    // affected.
    if (ScreenRayHook* hook = frame_.screenRayHook) {
        hook->traceScreenRay(x, y, rc, out);
        return;
    }
    tracer_->traceScreenRay(*this, x, y, rc, out);
}

void Orvo::traceTimeRay(RayContext& rc) {
    if (rc.inPool)
        console().log(LOG_ORVO, 500, "CRITICAL ERROR: Illegal RayContext.\n");
    tracer_->traceTimeRay(*this, rc);
}

Color& Orvo::getMaxBgColor(Color& out, const Ray& ray, RayContext& rc) {
    return tracer_->getMaxBgColor(*this, out, ray, rc);
}

Color& Orvo::getOrvoBgColor(Color& out, const Ray& ray, RayContext& rc) {
    return tracer_->getOrvoBgColor(*this, out, ray, rc);
}

Color& Orvo::getGIBgColor(Color& out, const Ray& ray, RayContext& rc) {
    return tracer_->getGIBgColor(*this, out, ray, rc);
}

Point2 Orvo::mapToScreen(const Point3& p) const {
    if (cameraSampler_) {
        float x = 0.0f, y = 0.0f;
        // p is in camera space, while the sampler is given a world point, hence the transform
        // first.
        cameraSampler_->mapToScreen(camToWorld.PointTransform(p), x, y);
        return {x, y};
    }
    // A parallel projection has no division by depth: the point is just scaled and moved to the
    // image centre.
    if (projType == PROJ_PARALLEL)
        return {p.x * xscale + xc, p.y * yscale + yc};
    // A depth of exactly zero is replaced to avoid a division by zero; such a point lands far
    // outside the image unless it lies on the axis. With xc = 320 and xscale = -320, the point (1,
    // 0, -2) maps to x = 480.
    const float z = p.z == 0.0f ? 0.000001f : p.z;
    return {xc + p.x * xscale * (1.0f / z), yc + (1.0f / z) * p.y * yscale};
}

bool Orvo::Check() {
    return console().checkAbort() != 0;
}

// Besides showing the progress it returns true when the user has aborted, so the caller must test
// the result to stop in time.
bool Orvo::Progress(int done, int total) {
    ConsoleRef con = console();
    con.setTotal(total);
    con.setProgress(done);
    return con.checkAbort() != 0;
}

void Orvo::SetTitle(const char* title) {
    console().setTitle(title);
}
