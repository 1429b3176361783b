#pragma once
// SceneTracer: the core object's tracing and background services: tracing a ray held in a
// shading context (its result is left in the context: output colour and transparency, alpha
// transparency, hit record), and the three background colours along a ray (the scene's, the
// reflection/refraction or GI environment chosen by the ray's diffuse depth, and the GI
// environment). Called from every render thread at once; reads only frame data.
//
// This base traces an empty scene: every ray misses (black, fully transparent) and the
// backgrounds are the frame's colours; environment maps are evaluated by the full tracer.

#include "core/sampling/SampleResult.h"
#include "host/core/Color.h"
#include "host/render/Ray.h"

class Orvo;
class RayContext;

class SceneTracer {
public:
    virtual ~SceneTracer() = default;
    virtual void traceSceneRay(Orvo& core, RayContext& rc);
    // A camera ray set up in rc (a lens ray, an image sample's ray): the base traces it as a
    // scene ray; the full tracer samples its motion-blur time.
    virtual void traceTimeRay(Orvo& core, RayContext& rc) { traceSceneRay(core, rc); }
    virtual Color& getMaxBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc);
    virtual Color& getOrvoBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc);
    virtual Color& getGIBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc);
    // One image sample at (x, y) in bitmap pixels, traced in rc as prepared by the image
    // sampler: camera ray, scene, shading, background and the sample's G-buffer values. The
    // base has no camera path: every sample is the empty one.
    virtual void traceScreenRay(Orvo& core, float x, float y, RayContext& rc,
                                SampleResult& out) {
        (void)core;
        (void)x;
        (void)y;
        (void)rc;
        out = SampleResult::empty();
    }
};
