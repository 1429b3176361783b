#pragma once
// Fixtures of the material tests: an analytic scene of planes and an environment function,
// traced by a core whose tracer is replaced, so that a material's reflection, refraction and
// sampling can be compared with closed-form answers.

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/geometry/RenderObject.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "host/core/ParamBlock2.h"
#include "host/mtl/Mtl.h"
#include "plugin/scene/OrvoMtl.h"

// Releases host objects through DeleteThis.
struct HostDeleter {
    template <class T> void operator()(T* x) const {
        if (x)
            x->DeleteThis();
    }
};
template <class T> using HostPtr = std::unique_ptr<T, HostDeleter>;

// A stand-in hit object; the tracer shades hits itself.
class PlaneObject final : public RenderObject {
public:
    void storeFaces(Orvo&) override {}
    void shade(RayContext&) override {}
    std::uint8_t getParity() override { return 0; }
    int getSurfacePoint(PrimitiveSet*, void*, const TreeHit&, SurfaceHit&, float) override {
        return 0;
    }
    Point3& smoothNormalAtTime(Point3& out, int, const Point3&, const Point3& n, float) override {
        out = n;
        return out;
    }
    Point3& smoothNormal(Point3& out, int, const Point3&, const Point3& n) override {
        out = n;
        return out;
    }
};

// An infinite plane through `point` with the normal `normal`, shaded by `mtl` (none: black,
// opaque).
struct ScenePlane {
    Point3 point;
    Point3 normal;
    Mtl* mtl = nullptr;
};

// Traces rays against the planes and answers `environment` for the background.
class AnalyticTracer final : public SceneTracer {
public:
    void traceSceneRay(Orvo&, RayContext& rc) override {
        if (countRays)
            rays.fetch_add(1, std::memory_order_relaxed);
        RayRecord& r = rc.ray;
        float best = r.tMax;
        const ScenePlane* hit = nullptr;
        for (const ScenePlane& p : planes) {
            if (r.skipFace == &p)
                continue;
            const float dn = r.direction % p.normal;
            if (dn == 0.0f)
                continue;
            const float t = ((p.point - r.origin) % p.normal) / dn;
            if (t > std::max(r.tMin, 1e-5f) && t < best) {
                best = t;
                hit = &p;
            }
        }
        if (!hit) {
            rc.out.c = Color(0, 0, 0);
            rc.out.t = Color(1, 1, 1);
            rc.hit.distance = 1e18f;
            rc.hit.hitObject = nullptr;
            return;
        }
        SurfaceHit s;
        s.object = &object;
        s.element = hit;
        s.distance = best;
        s.point = r.origin + r.direction * best;
        s.shadingNormal = hit->normal;
        s.geometricNormal = hit->normal;
        rc.loadHit(s);
        rc.out.c = Color(0, 0, 0);
        rc.out.t = Color(0, 0, 0);
        if (hit->mtl) {
            rc.out.t = Color(1, 1, 1);
            hit->mtl->Shade(rc);
        }
    }
    Color& getOrvoBgColor(Orvo&, Color& out, const Ray& ray, RayContext&) override {
        out = environment ? environment(ray.dir.Normalize()) : Color(0, 0, 0);
        return out;
    }
    Color& getMaxBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) override {
        return getOrvoBgColor(core, out, ray, rc);
    }

    std::vector<ScenePlane> planes;
    std::function<Color(const Point3&)> environment;
    PlaneObject object;
    std::atomic<long> rays{0};
    bool countRays = true; // off where threads would contend for the counter
};

// A core with the analytic tracer, its settings and one thread's pool.
class MtlScene {
public:
    MtlScene() {
        auto t = std::make_unique<AnalyticTracer>();
        tracer = t.get();
        core.setSceneTracer(std::move(t));
        sd.params.options_reflectionRefraction = 1;
    }
    // Starts the sequence and frame with the settings as they stand.
    void start() {
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        pool.core = &core;
    }
    // Adaptive sampling off: every loop takes all its samples.
    void fixedSampling() {
        sd.params.qmc_adaptToResult = 0.0f;
        sd.params.qmc_adaptive_amount = 0.0f;
        sd.params.qmc_adaptive_threshold = 0.0f;
        sd.params.qmc_adaptive_minSamples = 0;
    }
    // A camera ray from `from` along `dir`, traced.
    RayContext* shoot(const Point3& from, const Point3& dir) {
        RayContext* rc = pool.allocContext();
        rc->setRay(Ray{from, dir}, 0.0f, 1e18f);
        rc->ray.rayFlags = kRayCamera;
        rc->ray.contextKind = kContextImageSampler;
        rc->globContext = &core;
        core.traceSceneRay(*rc);
        return rc;
    }

    SequenceData sd;
    FrameData fd;
    Orvo core;
    AnalyticTracer* tracer = nullptr;
    RayServer pool;
};

inline HostPtr<OrvoMtl> newOrvoMtl() { return HostPtr<OrvoMtl>(new OrvoMtl); }

inline void updateMtl(Mtl& m) {
    Interval valid = FOREVER;
    m.Update(0, valid);
}
