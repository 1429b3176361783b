// The area light's sampling on an analytic scene: the irradiance (over pi, normals ignored) at
// 1000 points below a square light of side 1, at heights from 0.05 to 2 side lengths and at
// offsets across and beyond the light, against the closed-form form factor of a point below
// a parallel rectangle.
//
// 1. Orvo: OrvoLightObjLightDesc::eval, which samples the two spherical triangles of the
//    rectangle by solid angle.
// 2. Area sampling: the same loop (the core's QMC loop, one shadow ray per sample in the same
//    shadow child) with points uniform over the rectangle's area, weighted by
//    cos * cos_l * area / (pi r^2).
// Both run without adaptation; the subdivisions rise from 1 until the RMS relative error over
// the points is 1% or less. Shadow rays are answered unblocked by a stub tracer, so the times
// compare sampling alone. Each time is the best of five runs on one thread.
//
// Prints "arealight: orvo X ms, area-sampling Y ms, ratio X/Y" last; the goal is a ratio below
// 0.5.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/INode.h"
#include "plugin/light/OrvoLight.h"
#include "plugin/light/OrvoLightObjLightDesc.h"
#include "plugin/scene/LightSampling.h"

namespace {

constexpr int kPoints = 1000;
constexpr int kRuns = 5;
constexpr double kTarget = 0.01;
constexpr float kPi = 3.14159265358979f;
// Half the side of the light.
constexpr float kHalf = 0.5f;

class UnblockedTracer final : public SceneTracer {
public:
    void traceSceneRay(Orvo&, RayContext& rc) override {
        rc.out.c = Color(0, 0, 0);
        rc.out.t = Color(1, 1, 1);
    }
};

// The form factor of a point at height h below the corner of an a x b rectangle parallel to
// it.
double cornerFactor(double a, double b, double h) {
    const double A = a / h, B = b / h;
    const double sa = std::sqrt(1 + A * A), sb = std::sqrt(1 + B * B);
    return (A / sa * std::atan(B / sa) + B / sb * std::atan(A / sb)) / (2 * M_PI);
}

// Signed: a negative extent subtracts.
double signedCorner(double a, double b, double h) {
    const double s = (a < 0 ? -1 : 1) * (b < 0 ? -1 : 1);
    return s * cornerFactor(std::fabs(a), std::fabs(b), h);
}

// The rectangle [-kHalf, kHalf]^2 seen from (x, y) at height h.
double formFactor(double x, double y, double h) {
    const double x0 = -kHalf - x, x1 = kHalf - x, y0 = -kHalf - y, y1 = kHalf - y;
    return signedCorner(x1, y1, h) - signedCorner(x0, y1, h) - signedCorner(x1, y0, h) +
           signedCorner(x0, y0, h);
}

struct Point {
    Point3 p;
    double want;
};

// Uniform points on the rectangle, weighted by the solid angle's Jacobian.
class AreaSampler final : public LightSampleCallback {
public:
    AreaSampler(const Point3& origin, const Point3& normal, const Point3 corner[4])
        : origin_(origin), normal_(normal), c0_(corner[0]), du_(corner[1] - corner[0]),
          dv_(corner[3] - corner[0]), area_((du_ ^ dv_).Length()),
          lightNormal_((du_ ^ dv_).Normalize()) {}

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int&) override {
        const Point3 x = c0_ + du_ * u + dv_ * v;
        const Point3 d = x - origin_;
        const float r2 = d.LengthSquared();
        const Point3 L = d / std::sqrt(r2);
        const float cosine = L % normal_;
        out = Color(0, 0, 0);
        if (cosine > 0.0f) {
            aimShadowRay(*child, *parent, origin_, d, 1.0f, -1.0f / std::sqrt(r2));
            parent->core->traceSceneRay(*child);
            const float g = cosine * std::fabs(L % lightNormal_) * area_ / (kPi * r2);
            out = child->out.t * g;
        }
        sum += out;
        count++;
    }

private:
    Point3 origin_, normal_, c0_, du_, dv_;
    float area_;
    Point3 lightNormal_;
};

class Scene {
public:
    Scene() {
        core.setSceneTracer(std::make_unique<UnblockedTracer>());
        sd.params.options_shadows = 1;
        sd.params.qmc_adaptToResult = 0.0f;
        sd.params.qmc_adaptive_amount = 0.0f;
        sd.params.qmc_adaptive_threshold = 0.0f;
        sd.params.qmc_adaptive_minSamples = 0;
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        core.lightIndexCounter = 1;
        pool.core = &core;
        light = static_cast<OrvoLight*>(static_cast<Animatable*>(GetOrvoLightDesc().Create()));
        node.SetObjectRef(light);
        node.RotationTrack().SetConstant(Point3(kPi, 0, 0)); // facing down, at z = 0
        IParamBlock2* pb = light->pblock();
        pb->SetValue(kLightSize0, 0, kHalf);
        pb->SetValue(kLightSize1, 0, kHalf);
        pb->SetValue(kLightColor, 0, Color(1, 1, 1));
        pb->SetValue(kLightMultiplier, 0, 1.0f);
        desc.reset(static_cast<OrvoLightObjLightDesc*>(light->CreateLightDesc(&node)));
        desc->Update(0, RendContext(), &core, TRUE, TRUE);

        // Heights log-spaced over 0.05 .. 2 sides, offsets within 1.5 sides of the centre.
        std::uint64_t state = 12345;
        auto next = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>(state >> 11) * 0x1p-53;
        };
        for (int i = 0; i < kPoints; i++) {
            const double h = 0.05 * std::pow(40.0, next());
            const double x = (next() - 0.5) * 1.5, y = (next() - 0.5) * 1.5;
            points.push_back({Point3(float(x), float(y), float(-h)), formFactor(x, y, h)});
        }
    }
    ~Scene() { desc.reset(); }

    void setSubdivs(int s) {
        light->pblock()->SetValue(kLightSubdivs, 0, s);
        desc->Update(0, RendContext(), &core, TRUE, TRUE);
        subdivs = s;
    }

    RayContext* context(const Point3& p) {
        RayContext* rc = pool.allocContext();
        rc->setRay(Ray{p - Point3(0, 0, 1), Point3(0, 0, 1)}, 0.0f, 1e18f);
        SurfaceHit h;
        h.point = p;
        h.distance = 1.0f;
        h.shadingNormal = Point3(0, 0, 1);
        h.geometricNormal = Point3(0, 0, 1);
        rc->setHit(h);
        rc->shadow = true;
        rc->ray.contextKind = kContextImageSampler;
        return rc;
    }

    double orvo(int i) {
        RayContext* rc = context(points[size_t(i)].p);
        Color out;
        desc->eval(out, *rc, nullptr, nullptr);
        pool.freeContext(rc);
        return out.r;
    }

    double area(int i) {
        RayContext* rc = context(points[size_t(i)].p);
        AreaSampler s(rc->hit.point, rc->hit.normal, desc->corner);
        {
            ContextLease child(pool, newShadowChild(*rc, desc.get(), Color(1, 1, 1)));
            integrateLightSamples(*rc, *child, subdivs * subdivs, s, desc->lightIndex);
        }
        pool.freeContext(rc);
        return s.count > 0 ? s.sum.r / s.count : 0.0;
    }

    SequenceData sd;
    FrameData fd;
    Orvo core;
    RayServer pool;
    INode node{"light"};
    OrvoLight* light = nullptr; // the node's
    struct Deleter {
        void operator()(ObjLightDesc* d) const { d->DeleteThis(); }
    };
    std::unique_ptr<OrvoLightObjLightDesc, Deleter> desc;
    std::vector<Point> points;
    int subdivs = 1;
};

// RMS relative error over the points and the best time of kRuns in ms.
struct Run {
    double error, ms;
};

Run measure(Scene& scene, const std::function<double(int)>& estimate) {
    Run r{0, 1e30};
    for (int k = 0; k < kRuns; k++) {
        double err = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPoints; i++) {
            const double e = (estimate(i) - scene.points[size_t(i)].want) /
                             scene.points[size_t(i)].want;
            err += e * e;
        }
        const auto t1 = std::chrono::steady_clock::now();
        r.ms = std::min(r.ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
        r.error = std::sqrt(err / kPoints);
    }
    return r;
}

// Raises the subdivisions until the error target is met.
Run toTarget(Scene& scene, const char* name, const std::function<double(int)>& estimate) {
    for (int s = 1; s <= 256; s++) {
        scene.setSubdivs(s);
        const Run r = measure(scene, estimate);
        if (r.error <= kTarget) {
            std::printf("%s: subdivs %d (%d samples), RMS error %.4f, %.2f ms\n", name, s, s * s,
                        r.error, r.ms);
            return r;
        }
    }
    std::printf("%s: the error target was not reached\n", name);
    return {1, 1e30};
}

} // namespace

int main() {
    std::printf("irradiance at %d points 0.05 to 2 light sizes below a square light, "
                "to %.0f%% RMS error, one thread, best of %d\n",
                kPoints, kTarget * 100, kRuns);
    Run orvo{}, area{};
    {
        Scene scene;
        orvo = toTarget(scene, "orvo (spherical triangles)", [&](int i) { return scene.orvo(i); });
        area = toTarget(scene, "area sampling", [&](int i) { return scene.area(i); });
    }
    std::fflush(stdout);
    std::printf("arealight: orvo %.2f ms, area-sampling %.2f ms, ratio %.3f\n", orvo.ms, area.ms,
                orvo.ms / area.ms);
    return 0;
}
