#pragma once
// A camera ray's hit on a surface facing +Z at the origin, as the parent of hemisphere
// integrals in the GI tests.

#include "tests/core/scene/SceneFixture.h"

// A camera ray's hit at the origin on a surface facing +Z, the parent of the hemisphere's
// child. The scene holds only what a test adds above it.
struct HemisphereScene {
    explicit HemisphereScene(SceneFixture& f) {
        f.sd.params.WorkInCameraSpace = 0;
        f.sd.params.options_defaultLights = 0;
        f.begin();
        f.pool.core = &f.core;
        parent = f.pool.allocContext();
        parent->setRay(Ray{Point3(0, 0, 10), Point3(0, 0, -1)}, 0.0f, 1e18f);
        parent->hit.point = Point3(0, 0, 0);
        parent->hit.distance = 10.0f;
        parent->hit.normal = parent->hit.geometricNormal = Point3(0, 0, 1);
        parent->hit.faceRecord = nullptr;
        parent->ray.qmc.qmcSampleIndex = 0;
        parent->ray.qmc.qmcSampleCount = 1;
    }

    // A GI child of the parent, integrated over n x n samples with the callback.
    template <class Callback> void integrate(SceneFixture& f, Callback& cb, int n) {
        constexpr int kSeed = 361249;
        ContextLease child(f.pool, f.pool.newChildContext(parent, 2));
        child->ray.rayFlags |= 0x1010;
        child->ray.diffuseDepth = parent->ray.diffuseDepth + 1;
        f.core.qmcIntegrator().integrate(parent, parent->ray.qmc, child.get(), child->ray.qmc,
                                         n * n, cb, kSeed);
    }

    RayContext* parent = nullptr;
};

