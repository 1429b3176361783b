/*
 * Gathers the light arriving at a shading point by letting the QMC integrator trace a child
 * context over the hemisphere while a sample callback adds up colours, distances and gradients.
 * Both integrals follow one path: set up a bounce child, integrate, then divide the callback's
 * sums by its count. The child's lease sits in an inner block, so the child is back in the pool
 * before the results are formed. Area lights stored with the map are handled apart, by evaluating
 * them straight into a sample.
 */
#include "core/gi/HemisphereIntegration.h"

#include <cmath>

#include "common/gi/IrradianceSample.h"
#include "core/render/HemisphereSampleCallbacks.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/scene/ORenderLight.h"

namespace {

// QMC dimensions a hemisphere loop takes.
constexpr int kHemisphereDimensions = 2;
constexpr int kGIChildFlags = kRayGI | kRayDiffuse;

// A GI bounce child of rc: one ray level and one GI bounce deeper, no instance, no object
// properties, no map filtering or differentials, the given lobe weight.
RayContext* newGIChild(RayContext& rc, const Color& lobeWeight, const Color& pathWeight) {
    RayContext* k = rc.pool->newChildContext(&rc, kHemisphereDimensions);
    k->rayLevel = wrappingAdd(rc.rayLevel, 1);
    // integrateHemisphereGI compares this depth with gi_secondary_depth, so raising it here is
    // what ends nested bounces.
    k->ray.diffuseDepth = wrappingAdd(rc.ray.diffuseDepth, 1);
    k->ray.rayFlags = rc.ray.rayFlags | kGIChildFlags;
    k->hit.instance = nullptr;
    k->objectProperties = nullptr;
    k->filterMaps = false;
    k->ray.hasDifferentials = 0;
    k->ray.qmc.rayWeight = lobeWeight;
    k->ray.qmc.windowOffset = Color(0, 0, 0);
    k->ray.qmc.pathWeight = pathWeight;
    return k;
}

// Four hits at distance 2 give a sum of 4 * 0.25 = 1, and sqrt(4 / 1) = 2. A zero sum would divide
// by zero, so it yields the distance for rays that hit nothing.
float meanHitDistance(const HemisphereSampleCallback& cb) {
    const float s = cb.inverseDistanceSum;
    return s > 0.0f ? std::sqrt(static_cast<float>(cb.count) / s) : kNothingHitDistance;
}

void scaleBlock(GradientBlock* g, float k) {
    if (!g)
        return;
    for (auto& row : g->rows)
        for (float& v : row)
            v *= k;
}

} // namespace

Color& integrateHemisphereGI(Color& out, RayContext& rc, int subdivs, float multiplier,
                             GradientBlock* gradient, float* hitDistance, const Color& weight) {
    if (rc.ray.diffuseDepth >= rc.core->params().gi_secondary_depth) {
        out = Color(0, 0, 0);
        return out;
    }
    const Color w = weight * multiplier;
    GISampleCallback cb(rc, gradient, nullptr);
    {
        ContextLease child(*rc.pool, newGIChild(rc, w, rc.ray.qmc.pathWeight * w));
        // The sample budget is subdivs squared, 2500 for 50. The integrator is adaptive, so the
        // mean below divides by the callback's count and not by this budget.
        rc.core->qmcIntegrator().integrate(&rc, rc.ray.qmc, child.get(), child->ray.qmc,
                                           subdivs * subdivs, cb, kGIHemisphereSeed);
    }
    if (cb.count > 0) {
        const float inv = 1.0f / static_cast<float>(cb.count);
        out = cb.colourSum * inv;
        scaleBlock(gradient, inv);
        if (hitDistance)
            *hitDistance = meanHitDistance(cb);
    } else {
        // Without a valid direction there is nothing to divide by, so the result is black with a
        // zero gradient.
        out = Color(0, 0, 0);
        if (gradient)
            gradient->clear();
        if (hitDistance)
            *hitDistance = kNoValidDirectionDistance;
    }
    return out;
}

Color& integrateHemisphereGIMatte(Color& out, RayContext& rc, int subdivs, float multiplier,
                                  Color& unoccludedOut, GradientBlock* gradient,
                                  float* hitDistance, GradientBlock* gradient2) {
    IrradianceSampleCallback cb(rc, gradient, gradient2);
    {
        // The child carries weight 1 and the parent's path weight; the multiplier enters at the
        // final scaling instead.
        ContextLease child(*rc.pool, newGIChild(rc, Color(1, 1, 1), rc.ray.qmc.pathWeight));
        rc.core->qmcIntegrator().integrate(&rc, rc.ray.qmc, child.get(), child->ray.qmc,
                                           subdivs * subdivs, cb, kGIHemisphereSeed);
    }
    if (cb.count > 0) {
        // One factor averages and multiplies: 200 directions and a multiplier of 0.5 give 0.0025.
        // The gradients take the same factor to stay in step with the colours.
        const float k = multiplier / static_cast<float>(cb.count);
        out = cb.colourSum2 * k;
        unoccludedOut = cb.backgroundSum * k;
        scaleBlock(gradient, k);
        scaleBlock(gradient2, k);
        if (hitDistance)
            *hitDistance = meanHitDistance(cb);
    } else {
        out = Color(0, 0, 0);
        unoccludedOut = Color(0, 0, 0);
        if (hitDistance)
            *hitDistance = kNoValidDirectionDistance;
    }
    return out;
}

void addStoredLights(RayContext& rc, IrradianceSample& sample) {
    ContextLease child(*rc.pool, rc.pool->newChildContext(&rc, 0));
    RayContext& k = *child;
    // The lights are evaluated at the caller's own hit point, so the child takes over the hit and
    // no new ray is needed.
    k.hit = rc.hit;
    k.objectProperties = nullptr;
    k.shadow = true;
    k.ray.rayFlags |= kRayStoredLights;
    k.ray.qmc.rayWeight = Color(1, 1, 1);
    k.ray.qmc.windowOffset = Color(0, 0, 0);

    for (ORenderLight* light : rc.core->renderLights) {
        if (!light || light->isGILight() || !light->isAreaLight() || !light->storeWithIrradMap)
            continue;
        // A fresh sample for each light keeps one light's values from being added again with the
        // next.
        IrradianceSample add;
        add.level = 0;
        add.hitDistance = 1e18f;
        Color ignored(0, 0, 0);
        light->eval(ignored, k, nullptr, &add);
        for (int c = 0; c < 3; c++) {
            sample.irradiance[c] += add.irradiance[c];
            for (int j = 0; j < 3; j++)
                sample.gradient[c][j] += add.gradient[c][j];
        }
    }
}
