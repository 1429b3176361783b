#pragma once
// StaticSceneTracer: the core's tracing entry points and background services for the static
// road.
// - traceScreenRay: one image sample: the camera ray through the position (or, with depth of
//   field, the lens integral of such rays), traced and shaded, the background behind what
//   stays transparent, colour mapping, clamping and the sample's G-buffer values.
// - traceTimeRay: a camera ray; with sampled motion blur it is traced at times sampled over
//   its window and the samples averaged.
// - traceSceneRay: every other ray (reflections, refractions, GI, shadow and photon rays). It
//   dispatches by the motion-blur settings: the static tracer (static tree, then the
//   displacement tree up to the static hit), the fixed-time tracer of sampled motion blur (the
//   face tree at the ray's time) or the analytic tracer (the motion-blur tree's visible faces
//   over the ray's time window, each shaded over its time span). Every tracer skips hits at the
//   parent's own point, loads the hit into the context and lets the hit object shade it,
//   followed by the scene's atmosphere.
// - getMaxBgColor, getOrvoBgColor, getGIBgColor: the scene background, the reflection or GI
//   environment chosen by the ray's diffuse depth, and the GI environment, as maps evaluated
//   in a background context or as the frame's colours.
// - applyColorMapping: linear multiply or exponential mapping of a shaded sample.
//
// Every result is left in the context (output colour and transparency, alpha transparency, hit
// record). The tracer keeps no state; it reads the frame's accelerators, which it shares with
// the geometry step, and runs on every region thread at once.

#include <memory>

#include "core/render/SceneTracer.h"

struct SampleResult;
struct TimeSegment;
struct MovingFace;
using MBTreeFace = MovingFace;
class Texmap;
struct SceneAccelerators;
struct TreeHit;
struct SurfaceHit;

// The SurfaceHit of a primitive-tree hit on the world ray (origin, direction) at a ray time;
// false when the hit names no object to shade it.
bool fillPrimitiveHit(const TreeHit& hit, SurfaceHit& s, const Point3& origin,
                      const Point3& direction, float time);

class StaticSceneTracer final : public SceneTracer {
public:
    explicit StaticSceneTracer(std::shared_ptr<SceneAccelerators> trees);
    ~StaticSceneTracer() override;

    void traceSceneRay(Orvo& core, RayContext& rc) override;
    Color& getMaxBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) override;
    Color& getOrvoBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) override;
    Color& getGIBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) override;

    // The image sample at (x, y) in bitmap pixels, traced in rc (prepared by the image
    // sampler).
    void traceScreenRay(Orvo& core, float x, float y, RayContext& rc, SampleResult& out) override;
    // A camera ray already set up in rc: static, analytic, or sampled at times over its window.
    void traceTimeRay(Orvo& core, RayContext& rc) override;
    // 1 when something was hit.
    int traceSceneRayStatic(Orvo& core, RayContext& rc);
    // The face tree at the ray's time (timeStart); 1 when something was hit.
    int traceSceneRayMotionFixed(Orvo& core, RayContext& rc);
    // The motion-blur tree over the ray's window [timeStart, timeEnd], or at timeStart when the
    // window is a moment; 1 when a face was seen. eps: the first self-hit step.
    int traceSceneRayMotion(Orvo& core, RayContext& rc, float eps);
    // The analytic shading: the colour of every segment integrated over its time span, summed.
    void shadeIntersection(Orvo& core, RayContext& rc, const TimeSegment* first);
    // The face (or nothing) over [t0, t1], sampled at times: mean colour times the span.
    void shadeFaceFixed(Orvo& core, RayContext& rc, const MBTreeFace* face, float t0, float t1);
    // The face (or nothing) at one time.
    void shadeAtTime(Orvo& core, RayContext& rc, const MBTreeFace* face, float time, float eps);
    static Color applyColorMapping(const Orvo& core, const Color& c);

private:
    // What a ray that hits nothing leaves in the context; a0 is the atmosphere's start.
    void noHit(Orvo& core, RayContext& rc, const Point3& a0);
    // Shades the loaded hit, then the atmosphere between a0 and the hit.
    void shadeHit(Orvo& core, RayContext& rc, const Point3& a0);
    // The loaded hit at a time of the motion-blur window: the atmosphere starts at a0 moved
    // with the camera to that time (standard atmospherics).
    void shadeHitAtTime(Orvo& core, RayContext& rc, const Point3& a0, float time);
    Color evalBackground(Texmap* map, const Ray& ray, RayContext& rc);

    std::shared_ptr<SceneAccelerators> trees_;
};
