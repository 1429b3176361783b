/*
 * Prepares and traces the child contexts that carry secondary rays. A ChildRay takes a context
 * from the parent's pool and loads it with flags, depth and weights; traceAlong chooses the face
 * to skip and passes on to traceFrom, which writes the ray and traces it. Results stay in the
 * child's out and hit, so a caller reads them before it traces the same child again.
 */
#include "plugin/scene/SecondaryRays.h"

#include <cmath>

#include "core/render/Orvo.h"
#include "plugin/scene/OrvoBRDF.h"

ChildRay::ChildRay(RayContext& parent, int dimensions, int flags, const Color& weight,
                   const Color& offset, bool sampled, bool diffuseBounce,
                   const BRDFParams& params)
    : pool_(parent.pool), rc_(parent.pool->newChildContext(&parent, dimensions)) {
    RayContext& k = *rc_;
    k.ray.rayFlags |= flags;
    k.rayLevel = wrappingAdd(k.rayLevel, 1);
    if (diffuseBounce)
        k.ray.diffuseDepth = wrappingAdd(k.ray.diffuseDepth, 1);
    k.ray.qmc.rayWeight = weight;
    // rayWeight holds this lobe alone while pathWeight accumulates: 0.5 times a weight of 0.4
    // leaves 0.2, which refract tests against cutOff one level deeper.
    k.ray.qmc.pathWeight *= weight;
    k.ray.qmc.windowOffset = offset;
    k.ray.hasDifferentials = 0;
    if (sampled)
        k.filterMaps = false;
    if (params.environmentOverride)
        k.ray.environmentOverride = params.environmentOverride;
}

bool traceFrom(RayContext& k, const Point3& origin, const Point3& d, bool background,
               float tMax) {
    k.ray.view = d.Normalize();
    k.ray.origin = origin;
    k.ray.direction = d;
    k.ray.tMin = 0.0f;
    k.ray.tMax = tMax;
    // One child serves many samples, so a hit left by the last one must be cleared or a miss would
    // count as a hit.
    k.hit.hitObject = nullptr;
    k.core->traceSceneRay(k);
    const bool hit = k.hit.hitObject != nullptr;
    if (background) {
        const Color& t = k.out.t;
        // Without transmission the background lookup is skipped; a transmission of 0.25 adds a
        // quarter of it.
        if ((t.r + t.g + t.b) * (1.0f / 3.0f) > 0.0f) {
            Color bg;
            k.core->getOrvoBgColor(bg, Ray{k.ray.origin, k.ray.direction}, k);
            k.out.c += t * bg;
        }
    }
    return hit;
}

bool traceAlong(RayContext& parent, RayContext& k, const Point3& d, bool skipParentFace,
                bool background, float tMax) {
    // Both fields are written on each call, as null too, so that no skip survives from an earlier
    // trace.
    k.ray.skipFace = skipParentFace ? parent.hit.faceRecord : nullptr;
    k.ray.skipCopy = skipParentFace ? parent.hit.faceCopy : nullptr;
    return traceFrom(k, parent.hit.point, d, background, tMax);
}

int glossyBudget(const RayContext& rc, int subdivs, bool hasRecord) {
    if ((rc.ray.rayFlags & kRayPhoton) || (rc.ray.contextKind == kContextGIPrepass && !hasRecord))
        return 1;
    return subdivs * subdivs;
}

Color powColor(const Color& c, float e) {
    return Color(std::pow(c.r, e), std::pow(c.g, e), std::pow(c.b, e));
}

Color& sampleMean(Color& out, const Color& sum, int count, GlossySample* record, float distance) {
    out = count > 0 ? sum / float(count) : Color(0, 0, 0);
    if (record)
        *record = GlossySample{out, distance};
    return out;
}
