/*
 * Prepares shadow rays and moving light points for code that samples lights, and hands the
 * sampling to the core's integrator. A caller takes one child from newShadowChild, aims it again
 * with aimShadowRay for each sample and runs its sampler through integrateLightSamples. The two
 * light transforms blend by a time such as rayTime returns.
 */
#include "plugin/scene/LightSampling.h"

#include "core/geometry/ORenderInstance.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "host/render/ShadeContext.h"

RayContext* newShadowChild(RayContext& parent, LightDesc* light, const Color& weight) {
    RayContext* child = parent.pool->newChildContext(&parent, kShadowChildDimensions);
    child->rayLevel = wrappingAdd(parent.rayLevel, 1);
    child->mode = SCMODE_SHADOW;
    child->ray.rayFlags = parent.ray.rayFlags | kShadowRayFlag;
    child->sourceLight = light;
    child->objectProperties = nullptr;
    child->ray.qmc.rayWeight = weight;
    // Path weights multiply along the path: a parent at 0.5 and a weight of 0.25 give 0.125.
    child->ray.qmc.pathWeight = parent.ray.qmc.pathWeight * weight;
    return child;
}

void aimShadowRay(RayContext& child, const RayContext& parent, const Point3& origin,
                  const Point3& traceVector, float tMax, float directionDifferentialScale) {
    RayRecord& r = child.ray;
    r.origin = origin;
    r.rayStart = origin;
    // The direction keeps its length because tMax counts in multiples of it; only view is
    // normalized.
    r.direction = traceVector;
    r.view = traceVector.Normalize();
    r.tMin = 0.0f;
    r.tMax = tMax;
    r.skipFace = parent.hit.faceRecord;
    r.skipCopy = parent.hit.faceCopy;
    r.differentials.dOdx = parent.hit.dPdx;
    r.differentials.dOdy = parent.hit.dPdy;
    r.differentials.dDdx = parent.hit.dPdx * directionDifferentialScale;
    r.differentials.dDdy = parent.hit.dPdy * directionDifferentialScale;
    // The child is reused between samples, so the hit of the previous trace is cleared.
    child.hit.hitObject = nullptr;
    child.hit.instance = nullptr;
}

Point3 shadowRayOrigin(RayContext& rc, bool smooth) {
    if (smooth) {
        // Only the core's render instances know their smoothed surface.
        if (auto* instance = dynamic_cast<ORenderInstance*>(rc.hit.instance)) {
            Point3 p;
            return instance->smoothHitPointAtTime(p, rc);
        }
    }
    // Also reached with smooth on when the hit instance is null or of another type, since the cast
    // then yields null.
    return rc.hit.point;
}

float rayTime(const RayContext& rc) {
    return (rc.ray.timeStart + rc.ray.timeEnd) * 0.5f;
}

Point3 lightPointAtTime(const Orvo& core, const Point3& x, float tau) {
    if (!core.params().moblur_on)
        return x;
    // A straight-line blend: if the transform moves a coordinate from 0 to 8, tau = 0.25 places it
    // at 2.
    return core.cameraMotionTM.PointTransform(x) * tau + x * (1.0f - tau);
}

Point3 lightVectorAtTime(const Orvo& core, const Point3& v, float tau) {
    if (!core.params().moblur_on)
        return v;
    // The blend is not normalized: halfway through a 90 degree turn a unit vector has length 0.71.
    return core.cameraMotionTM.VectorTransform(v) * tau + v * (1.0f - tau);
}

void integrateLightSamples(RayContext& parent, RayContext& child, std::int32_t n,
                           LightSampleCallback& sampler, std::int32_t offset) {
    parent.core->qmcIntegrator().integrate(&parent, parent.ray.qmc, &child, child.ray.qmc, n,
                                           sampler, offset);
}
