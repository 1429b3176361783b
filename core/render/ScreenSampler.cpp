/*
 * Integrates lens samples for one image position. Each sample traces a camera ray in the child
 * context, adds its mapped colour to running sums and may replace the G-buffer values, which come
 * from a single sample instead of a mean.
 */
#include "core/render/ScreenSampler.h"

#include <cmath>

#include "core/render/CameraSampler.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"

// Solves velocity = x * px + y * py + z * n by Cramer's rule and drops z, the part along n. With
// px = (1, 0, 0), py = (0, 1, 0) and velocity (2, 3, 5) the result is (2, 3).
Point2 motionVector(const RayDifferentials& d, float m, const Point3& velocity) {
    const Point3 px = d.dOdx + m * d.dDdx;
    const Point3 py = d.dOdy + m * d.dDdy;
    const Point3 n = px ^ py;
    const Point3 pyn = py ^ n;
    const float det = px % pyn;
    // Written as a negated comparison so that a NaN determinant also gives zero motion.
    if (!(std::fabs(det) >= 1e-12f))
        return Point2(0, 0);
    return Point2((velocity % pyn) / det, (px % (velocity ^ n)) / det);
}

void ScreenSampler::sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                             int&) {
    const CameraSampler* camera = core_.cameraSampler();
    Ray ray;
    RayDifferentials differentials;
    if (!camera ||
        !camera->generateRay(parent->ray.screenX, parent->ray.screenY, u, v, ray, &differentials)) {
        // A position without a camera ray still counts, adding nothing to the sums.
        count++;
        out = Color(0, 0, 0);
        return;
    }
    float tNear, tFar;
    camera->clipInterval(ray, tNear, tFar);
    child->ray.rayFlags |= kRayCamera;
    child->setRay(ray, tNear, tFar);
    child->ray.differentials = differentials;
    core_.traceSceneRay(*child);

    const bool mapBackground = core_.params().colorMapping_affectBackground != 0;
    Color colour = child->out.c;
    if (mapping_ && !mapBackground)
        colour = mapping_(core_, colour);
    const Color& t = child->out.t;
    if ((t.r + t.g + t.b) / 3 > 0) {
        Color bg;
        core_.getMaxBgColor(bg, ray, *child);
        colour += t * bg;
    }
    if (mapping_ && mapBackground)
        colour = mapping_(core_, colour);
    colourSum += colour;
    transparencySum += child->alphaTransparency;
    count++;

    const HitRecord& hit = child->hit;
    // The larger key wins, and hit.instance keeps a miss from supplying G-buffer values.
    const float q = -camera->depthAlongAxis(hit.point);
    if (hit.instance && q > nearestKey) {
        nearestKey = q;
        gbufferId = child->out.gbufId;
        hitObject = hit.hitObject;
        uvwSource = hit.uvwSource;
        normal = hit.normal;
        mtlColour = child->materialColour;
        mtlTransparency = child->materialTransparency;
        motion = Point2(0, 0);
        if (child->ray.hasDifferentials) {
            const float m = (hit.distance - child->ray.tMin) * child->ray.direction.Length();
            motion = motionVector(child->ray.differentials, m, child->hitVelocity);
        }
    }
    out = colour;
}

void ScreenSampler::scaleResult(float factor) {
    colourSum = colourSum * factor;
    transparencySum = transparencySum * factor;
    mtlColour = mtlColour * factor;
    mtlTransparency = mtlTransparency * factor;
}
