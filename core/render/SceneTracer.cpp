/*
 * Supplies the tracing defaults for an empty scene: a ray's context is reset to a miss and
 * backgrounds come straight from the frame's colours.
 */
#include "core/render/SceneTracer.h"

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"

void SceneTracer::traceSceneRay(Orvo&, RayContext& rc) {
    rc.out.c = Color(0, 0, 0);
    rc.out.t = Color(1, 1, 1);
    rc.alphaTransparency = Color(1, 1, 1);
    rc.hit.distance = 1e18f;
    rc.hit.hitObject = nullptr;
    rc.hit.instance = nullptr;
    rc.hit.uvwSource = nullptr;
}

Color& SceneTracer::getMaxBgColor(Orvo& core, Color& out, const Ray&, RayContext&) {
    out = core.frame().background;
    return out;
}

Color& SceneTracer::getOrvoBgColor(Orvo& core, Color& out, const Ray&, RayContext& rc) {
    // Depth 0 or less takes the reflection colour, 1 and above the GI colour.
    out = rc.ray.diffuseDepth <= 0 ? core.frame().reflEnvColor : core.frame().giEnvColor;
    return out;
}

Color& SceneTracer::getGIBgColor(Orvo& core, Color& out, const Ray&, RayContext&) {
    out = core.frame().giEnvColor;
    return out;
}
