/*
 * Copies the shading state of one ray into plain fields that a lookup can read. The copies are
 * taken once, at construction, so later changes to the ray context do not reach them. The
 * visibility test and the flag setter instead go back to the live context through the kept
 * reference, which must therefore outlive this object.
 */
#include "core/gi/RayLookupContext.h"

#include "core/geometry/ORenderInstance.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"

namespace {

// A segment is clear when what lies on it lets this much through (mean of the channels).
constexpr float kClearTransparency = 0.999999f;
// The shadow ray stops this fraction short of the segment's end.
constexpr float kSegmentEnd = 0.9999f;

} // namespace

RayLookupContext::RayLookupContext(RayContext& rc, float spacing) : rc_(rc) {
    const OrvoParams& p = rc.core->params();
    rayContext = &rc;
    rayFlags = rc.ray.rayFlags;
    passKind = rc.ray.contextKind;
    passIndex = rc.ray.passWord;
    giDepth = rc.ray.diffuseDepth;
    rayLevel = rc.rayLevel;
    nodeID = rc.NodeID();
    rayDirection = rc.ray.view;
    screenX = rc.ray.screenX;
    screenY = rc.ray.screenY;
    dPdx = rc.hit.dPdx;
    dPdy = rc.hit.dPdy;
    pathWeight = rc.ray.qmc.pathWeight;
    // The cast gives null for a missing instance and for one of another type; both then use the
    // hit's own point and normals.
    auto* inst = dynamic_cast<ORenderInstance*>(rc.hit.instance);
    hasInstance = inst != nullptr;
    if (inst) {
        inst->giSurfacePoint(surfacePoint, rc);
        inst->giFaceNormal(faceNormal, rc);
        inst->giShadingNormal(shadingNormal, rc);
    } else {
        surfacePoint = rc.hit.point;
        faceNormal = rc.hit.geometricNormal;
        shadingNormal = rc.hit.normal;
    }
    giOn = p.gi_on;
    firstDiffuseType = p.gi_firstDiffuse_type;
    checkSampleVisibility = p.gi_irradmap_checkSampleVisibility;
    firstPassSpacing = spacing;
}

bool RayLookupContext::segmentClear(const Point3& a, const Point3& b) {
    ContextLease child(*rc_.pool, rc_.pool->newChildContext(&rc_, 0));
    RayContext& k = *child;
    const Point3 d = b - a;
    k.mode = SCMODE_SHADOW;
    k.ray.origin = a;
    k.ray.view = d.Normalize();
    // Left at full length so that tMin and tMax are fractions of the segment: over a length of 10
    // the ray ends 0.001 before b, and a surface at b does not block it.
    k.ray.direction = d;
    k.ray.tMin = 0.0f;
    k.ray.tMax = kSegmentEnd;
    k.ray.skipFace = nullptr;
    k.ray.skipCopy = nullptr;
    k.hit.hitObject = nullptr;
    k.hit.instance = nullptr;
    k.ray.timeStart = k.ray.timeEnd = 0.0f;
    k.out.Reset();
    rc_.core->traceSceneRay(k);
    // Tinted transparency counts as blocked too: (1, 1, 0.99) has a mean of about 0.9967.
    return (k.out.t.r + k.out.t.g + k.out.t.b) * (1.0f / 3.0f) >= kClearTransparency;
}

void RayLookupContext::setRayFlags(int flags) {
    rc_.ray.rayFlags = flags;
}
