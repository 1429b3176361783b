#pragma once
// StaticSceneTracer: the core's tracing entry points and background services for the static
// road.
// - traceScreenRay: one image sample: the camera ray through the position (or, with depth of
//   field, the lens integral of such rays), traced and shaded, the background behind what
//   stays transparent, colour mapping, clamping and the sample's G-buffer values.
// - traceSceneRay: every other ray (reflections, refractions, GI, shadow and photon rays). It
//   dispatches by the motion-blur settings; the motion-blur tracers are not part of this road
//   and trace statically. The static tracer asks the static tree, then the displacement tree up
//   to the static hit, skips hits at the parent's own point, loads the hit into the context and
//   lets the hit object shade it, followed by the scene's atmosphere.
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
class Texmap;
struct SceneAccelerators;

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
    // A camera ray already set up in rc. Time sampling comes with the motion-blur road; here
    // the ray is traced in the static trees.
    void traceTimeRay(Orvo& core, RayContext& rc);
    // 1 when something was hit.
    int traceSceneRayStatic(Orvo& core, RayContext& rc);
    static Color applyColorMapping(const Orvo& core, const Color& c);

private:
    // What a ray that hits nothing leaves in the context; a0 is the atmosphere's start.
    void noHit(Orvo& core, RayContext& rc, const Point3& a0);
    // Shades the loaded hit, then the atmosphere between a0 and the hit.
    void shadeHit(Orvo& core, RayContext& rc, const Point3& a0);
    Color evalBackground(Texmap* map, const Ray& ray, RayContext& rc);

    std::shared_ptr<SceneAccelerators> trees_;
};
