#pragma once
// Orvo: the render core object. It is the host's render-global context for the render (host
// materials, maps, lights, atmospherics and effects receive it wherever the host passes one)
// and the abort-check callback handed to render effects. It holds everything that lives for a
// sequence or a frame: the copies of the caller's SequenceData and FrameData, the tables of
// render instances and render lights, the GI manager, the image sampler of the sequence and the
// camera sampler of the frame. The render API (RenderApi.h) drives the library's one core
// object (orvoCore()); tests may build their own.
//
// The steps it runs but does not own (scene setup, geometry compilation, samplers, tracing,
// global illumination) are reached through small step objects that the core owns; the ones it
// is built with describe an empty scene without samplers or GI, and real ones are installed
// with the set... operations before a sequence starts.
//
// Calling order: beginSequence; per frame (or field) beginFrame, any number of renderRegion
// calls, endFrame; endSequence. Nothing checks the order. Every step runs inside a catch-all:
// a failure is reported through the sequence console's unhandledException with the step's text
// and the render goes on with the next step. No step throws, except what the console itself
// throws from unhandledException (a render server's console passes failures on that way).
//
// Threads: the sequence and frame steps run on the caller's thread, one at a time.
// renderRegion runs on several region threads at once and takes no lock: while regions render
// the core's data is only read. Ray statistics are counted per thread (in each RayServer) and
// added into the frame totals once per pool, atomically.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Box.h"
#include "common/ConsoleRef.h"
#include "common/records/FrameData.h"
#include "common/qmc/QMCIntegrator.h"
#include "common/records/SequenceData.h"
#include "host/core/Color.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/render/CheckAbortCallback.h"
#include "host/render/Ray.h"
#include "host/render/RenderGlobalContext.h"

struct OVRegionData;
struct SampleResult;
class RayContext;
struct RayStatistics;
class ShadedInstance;
class ORenderLight;
class MtlBase;
class ImageSampler;
class CameraSampler;
class SceneSetup;
class GeometryCompiler;
class SamplerFactory;
class SceneTracer;
class GIManager;

class Orvo : public RenderGlobalContext, public CheckAbortCallback {
public:
    Orvo();
    ~Orvo() override;
    Orvo(const Orvo&) = delete;
    Orvo& operator=(const Orvo&) = delete;

    // --- the render API steps ----------------------------------------------------------
    // A null record is refused (reported on the host's debug output; nothing changes).
    void beginSequence(const SequenceData* sd);
    void beginFrame(const FrameData* fd);
    void renderRegion(OVRegionData* rd);
    // Traces part of a region that another thread is rendering, for a region thread that has
    // no region of its own left: 1 when it helped, 0 when no region had work to share, -1 when
    // helping failed (reported like a region's failure).
    int helpRegions();
    void endFrame();
    void endSequence();

    // --- the host's render-global context ----------------------------------------------
    FilterKernel* GetAAFilterKernel() override { return sequence_.filterKernel; }
    int NumRenderInstances() override { return static_cast<int>(renderInstances.size()); }
    RenderInstance* GetRenderInstance(int i) override;
    ViewParams* GetViewParams() override { return &frame_.viewParams; }

    // The core's own services behind the context. traceSceneRay traces the ray held in the
    // context and leaves the result there; the three background colours are evaluated along
    // a ray for a context; the tracer step answers them.
    void traceSceneRay(RayContext& rc);
    // A camera ray: with sampled motion blur traced at sampled times of its window.
    void traceTimeRay(RayContext& rc);
    // One image sample at (x, y) in bitmap pixels, traced in rc as its sampler prepared it:
    // through the frame's screen-ray hook when it has one, else the tracer's camera path.
    void traceScreenRay(float x, float y, RayContext& rc, SampleResult& out);
    Color& getMaxBgColor(Color& out, const Ray& ray, RayContext& rc);
    Color& getOrvoBgColor(Color& out, const Ray& ray, RayContext& rc);
    Color& getGIBgColor(Color& out, const Ray& ray, RayContext& rc);

    // Image position (pixels) of a camera-space point of the frame: through the camera
    // sampler when there is one, else by the context's projection.
    Point2 mapToScreen(const Point3& cameraPoint) const;

    // --- the abort-check callback of render effects -------------------------------------
    bool Check() override;
    bool Progress(int done, int total) override;
    void SetTitle(const char* title) override;

    // --- state ----------------------------------------------------------------------------
    const SequenceData& sequence() const { return sequence_; }
    const OrvoParams& params() const { return sequence_.params; }
    const FrameData& frame() const { return frame_; }
    // The sequence's console; calls do nothing when the sequence has none.
    ConsoleRef console() const { return sequence_.console; }
    // The adaptive sampling loop with the sequence's settings.
    const QMCIntegrator& qmcIntegrator() const { return qmc_; }
    ImageSampler* imageSampler() const { return imageSampler_.get(); }
    CameraSampler* cameraSampler() const { return cameraSampler_.get(); }
    GIManager& gi() { return *gi_; }
    // The tracing step, through which image samplers trace their camera samples.
    SceneTracer& sceneTracer() { return *tracer_; }

    // --- the steps, replaced before a sequence starts; null restores the empty one ----------
    void setSceneSetup(std::unique_ptr<SceneSetup> step);
    void setGeometryCompiler(std::unique_ptr<GeometryCompiler> step);
    void setSamplerFactory(std::unique_ptr<SamplerFactory> step);
    void setSceneTracer(std::unique_ptr<SceneTracer> step);
    void setGIManager(std::unique_ptr<GIManager> step);

    // Render instances in scan order (an instance's index is its node's render id) and render
    // lights (the GI light first, then the scene lights, then the default lights). Filled and
    // owned by the scene setup step; only read while regions render.
    std::vector<ShadedInstance*> renderInstances;
    std::vector<ORenderLight*> renderLights;
    // Host materials and texture maps whose map files are loaded per frame.
    std::vector<MtlBase*> sceneMaps;
    int sceneLightCount = 0;
    Box sceneBox;
    // Unique index handed to the next area-light descriptor of the frame; 1 at every update.
    int lightIndexCounter = 0;
    // Rays traced in the static accelerator since the frame's trees were built, by the pools
    // flushed since then.
    std::atomic<std::int64_t> staticRaycastCount{0};
    // Adds one thread's counts into the frame totals; any thread.
    void addRayStatistics(const RayStatistics& s);
    // Motion-blur transforms of the frame, computed by the scene update.
    Matrix3 cameraMotionTM;
    Matrix3 velocityTM;

private:
    // Runs one step inside the catch-all; false when it failed (and was reported).
    template <class Step> bool guarded(const char* text, Step&& step);
    // beginFrame's steps after the record copy; false when an abort ended them early.
    bool prepareFrame();
    void writeRenderInfo();

    SequenceData sequence_;
    FrameData frame_;
    QMCIntegrator qmc_;
    std::unique_ptr<SceneSetup> sceneSetup_;
    std::unique_ptr<GeometryCompiler> geometry_;
    std::unique_ptr<SamplerFactory> samplers_;
    std::unique_ptr<SceneTracer> tracer_;
    std::unique_ptr<GIManager> gi_;
    std::unique_ptr<ImageSampler> imageSampler_;
    std::unique_ptr<CameraSampler> cameraSampler_;
};

// The library's one core object, built when the library loads with the host scene steps and
// the core's samplers installed (RenderApi.cpp); the render API works on it.
Orvo& orvoCore();
