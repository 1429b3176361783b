/*
 * Turns lens positions into traced rays and reduces them to one image sample. integrateLens builds
 * a ScreenSampler on its stack and hands it to the QMC integrator as the callback, so sample2D
 * runs once per lens position and leaves its results in the members. The colour and transparency
 * sums, the sample count and the nearest hit's values are read back only after the integrator
 * returns, and that is where the division by the count happens.
 */
#include "core/sampling/ScreenSampler.h"

#include <cmath>

#include "core/sampling/CameraSampler.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SameRayChild.h"
#include "core/sampling/SampleResult.h"
#include "core/render/UVWSource.h"

namespace {

// The seed of the lens sampling loop.
constexpr int kLensSeed = 274963;

Color clamp01(const Color& c) {
    auto f = [](float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); };
    return Color(f(c.r), f(c.g), f(c.b));
}

} // namespace

// Solves velocity = a·px + b·py + c·n by Cramer's rule and returns (a, b); the part along the
// normal n is dropped. With px = (2,0,0), py = (0,2,0) and velocity (4,6,0), n is (0,0,4), det is
// 16 and the result is (2, 3) pixels.
Point2 motionVector(const RayDifferentials& d, float m, const Point3& velocity) {
    const Point3 px = d.dOdx + m * d.dDdx;
    const Point3 py = d.dOdy + m * d.dDdy;
    const Point3 n = px ^ py;
    const Point3 pyn = py ^ n;
    const float det = px % pyn;
    // Negated so that a NaN determinant, which fails every comparison, also ends in zero motion.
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
        // Counting the position without adding colour is what makes it weigh as black in the
        // average.
        count++;
        out = Color(0, 0, 0);
        return;
    }
    float tNear, tFar;
    camera->clipInterval(ray, tNear, tFar);
    child->ray.rayFlags |= kRayCamera;
    child->setRay(ray, tNear, tFar);
    child->ray.differentials = differentials;
    core_.traceTimeRay(*child);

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
    // Keys grow towards the camera: a hit at depth 50 has key -50 and replaces one at depth 80
    // with key -80.
    const float q = -camera->depthAlongAxis(hit.point);
    if (hit.instance && q > nearestKey) {
        nearestKey = q;
        gbufferId = child->out.gbufId;
        hitObject = hit.hitObject;
        uvwSource = hit.uvwSource;
        normal = hit.normal;
        mtlColour = child->materialColour;
        mtlTransparency = child->materialTransparency;
        // Cleared first, so a nearer hit without differentials does not keep the motion of the hit
        // it replaces.
        motion = Point2(0, 0);
        if (child->ray.hasDifferentials) {
            // The ray direction need not have unit length, so the parameter span from tMin is
            // scaled by it to give a distance.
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

void ScreenSampler::integrateLens(Orvo& core, RayContext& rc, SampleResult& out,
                                  ColourMapping mapping) {
    ScreenSampler lens(core, mapping);
    // The setting is per axis: dof_subdivs of 4 asks the integrator for 16 lens samples.
    const int n = rc.ray.contextKind == kContextGIPrepass ? 1 : core.params().dof_subdivs;
    ContextLease child(*rc.pool, newSameRayChild(rc, 2));
    const float m = core.frame().darkMult;
    child->ray.qmc.rayWeight = Color(m, m, m);
    child->ray.qmc.pathWeight = child->ray.qmc.pathWeight * m;
    child->ray.qmc.windowOffset = Color(0, 0, 0);
    core.qmcIntegrator().integrate(&rc, rc.ray.qmc, child.get(), child->ray.qmc, n * n, lens,
                                   kLensSeed);

    // With no samples the factor is 0, which yields black instead of a division by zero.
    const float inv = lens.count > 0 ? 1.0f / lens.count : 0.0f;
    const Color colour = lens.colourSum * inv;
    out.colour = clamp01(colour);
    out.unclamped = colour;
    out.transparency = clamp01(lens.transparencySum * inv);
    // If no lens ray hit an instance, z stays at -1e30 and the missing UVW source gives node ID 0
    // and render ID 0xffff.
    out.z = lens.nearestKey;
    out.mtlID = lens.gbufferId;
    out.nodeID = lens.uvwSource ? lens.uvwSource->nodeID() : 0;
    out.renderID = lens.uvwSource ? lens.uvwSource->renderID() : 0xffff;
    out.mtlColour = lens.mtlColour;
    out.mtlTransparency = lens.mtlTransparency;
    out.normal = core.frame().worldToCamera.VectorTransform(lens.normal);
    out.hitObject = lens.hitObject;
    out.velocity = lens.motion;
}
