#pragma once
// SceneTracer: the core object's tracing and background services: tracing a ray held in a
// shading context (its result is left in the context: output colour and transparency, alpha
// transparency, hit record), and the three background colours along a ray (the scene's, the
// reflection/refraction or GI environment chosen by the ray's diffuse depth, and the GI
// environment). Called from every render thread at once; reads only frame data.
//
// This base traces an empty scene: every ray misses (black, fully transparent) and the
// backgrounds are the frame's colours; environment maps are evaluated by the full tracer.

#include "host/core/Color.h"
#include "host/render/Ray.h"

class Orvo;
class RayContext;

class SceneTracer {
public:
    virtual ~SceneTracer() = default;
    virtual void traceSceneRay(Orvo& core, RayContext& rc);
    virtual Color& getMaxBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc);
    virtual Color& getOrvoBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc);
    virtual Color& getGIBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc);
};
