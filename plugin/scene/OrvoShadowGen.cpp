#include "plugin/scene/OrvoShadowGen.h"

#include <algorithm>
#include <cmath>

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/LightDesc.h"
#include "plugin/scene/LightSampling.h"
#include "plugin/scene/OrvoShadow.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
const Color kWhite{1.0f, 1.0f, 1.0f};

// The six faces of the area box, centred on the light and aligned with the world axes: a
// face's point for (l, v) is size * (a * l + b + c * v) + light position.
struct BoxFace {
    Point3 a, b, c;
};
constexpr BoxFace kBoxFaces[6] = {
    {{1, 0, 0}, {-0.5f, -0.5f, -0.5f}, {0, 1, 0}}, {{1, 0, 0}, {-0.5f, -0.5f, 0.5f}, {0, 1, 0}},
    {{1, 0, 0}, {-0.5f, -0.5f, -0.5f}, {0, 0, 1}}, {{1, 0, 0}, {-0.5f, 0.5f, -0.5f}, {0, 0, 1}},
    {{0, 1, 0}, {-0.5f, -0.5f, -0.5f}, {0, 0, 1}}, {{0, 1, 0}, {0.5f, -0.5f, -0.5f}, {0, 0, 1}},
};

float mean(const Color& c) {
    return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

// Moves a shadow segment's start along it by the bias, as the trace vector shortens by as much.
// False when nothing of the segment is left to trace (a zero or non-finite length): the light
// is then taken as unblocked.
bool applyBias(Point3& origin, Point3& traceVector, float bias) {
    const float length = traceVector.Length();
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    if (bias != 0.0f) {
        const Point3 step = traceVector * (bias / length);
        origin += step;
        traceVector -= step;
    }
    const float left = traceVector.Length();
    return left > 0.0f && std::isfinite(left);
}

// Traces the shadow segment in the child and answers the transparency that reaches its end.
Color traceShadowSegment(RayContext& parent, RayContext& child, const Point3& origin,
                         const Point3& traceVector, float differentialScale) {
    aimShadowRay(child, parent, origin, traceVector, 1.0f, differentialScale);
    parent.core->traceSceneRay(child);
    return child.out.t;
}

// An area-shadow sampler: per sample a light point from the shape, moved to the ray's time,
// and one shadow ray to it. The sum collects the transparency of the counted samples.
template <class Shape> class AreaShadowSampler final : public LightSampleCallback {
public:
    AreaShadowSampler(const Shape& shape, const Orvo& core, const Point3& origin,
                      const Point3& normal, float tau, float bias)
        : shape_(shape), core_(core), origin_(origin), normal_(normal), tau_(tau), bias_(bias) {}

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int&) override {
        const Point3 x = lightPointAtTime(core_, shape_(u, v), tau_);
        Point3 start = origin_;
        Point3 trace = x - origin_;
        // Points behind the shaded surface do not count.
        if (!(trace % normal_ > 0.0f)) {
            out = Color(0, 0, 0);
            return;
        }
        out = kWhite;
        if (applyBias(start, trace, bias_))
            out = traceShadowSegment(*parent, *child, start, trace, -1.0f / trace.Length());
        sum += out;
        count++;
    }

private:
    const Shape& shape_;
    const Orvo& core_;
    Point3 origin_;
    Point3 normal_;
    float tau_;
    float bias_;
};

} // namespace

OrvoShadowGen::OrvoShadowGen(OrvoShadow* shadow, LightObject* light, ObjLightDesc* lightDesc,
                             bool parallel)
    : shadow_(shadow), light_(light), lightDesc_(lightDesc), parallel_(parallel) {
    computeFaceProbabilities();
}

int OrvoShadowGen::Update(TimeValue t, const RendContext&, RenderGlobalContext*,
                          Matrix3& lightToWorld, float, float, float) {
    lightToWorld_ = lightToWorld;
    if (IParamBlock2* pb = shadow_ ? shadow_->pblock() : nullptr) {
        Interval valid = FOREVER;
        int i = 0;
        float f = 0.0f;
        Settings s;
        if (pb->GetValue(kShadowAreaShadow, t, i, valid))
            s.areaShadow = i != 0;
        pb->GetValue(kShadowAreaShadowType, t, s.areaShadowType, valid);
        pb->GetValue(kShadowUSize, t, s.size.x, valid);
        pb->GetValue(kShadowVSize, t, s.size.y, valid);
        pb->GetValue(kShadowWSize, t, s.size.z, valid);
        pb->GetValue(kShadowSubdivs, t, s.subdivs, valid);
        if (pb->GetValue(kShadowBias, t, f, valid))
            s.bias = f;
        if (pb->GetValue(kShadowTransparentShadows, t, i, valid))
            s.transparentShadows = i != 0;
        if (pb->GetValue(kShadowSmoothShadows, t, i, valid))
            s.smoothShadows = i != 0;
        settings_ = s;
    }
    computeFaceProbabilities();
    return 1;
}

void OrvoShadowGen::computeFaceProbabilities() {
    const Point3& s = settings_.size;
    float weight[6];
    float total = 0.0f;
    for (int i = 0; i < 6; i++) {
        weight[i] = (s % kBoxFaces[i].a) * (s % kBoxFaces[i].c);
        total += weight[i];
    }
    float running = 0.0f;
    for (int i = 0; i < 6; i++) {
        // A box without area (at most one size above 0) collapses onto its first face.
        faceProbability_[i] = total > 0.0f ? weight[i] / total : (i == 0 ? 1.0f : 0.0f);
        running += faceProbability_[i];
        faceCumulative_[i] = running;
    }
    // Rounding must not leave the top of [0, 1) without a face.
    faceCumulative_[5] = 1.0f;
}

Point3 OrvoShadowGen::boxPoint(float u, float v) const {
    int i = 0;
    while (i < 5 && u > faceCumulative_[i])
        i++;
    const float p = faceProbability_[i];
    const float l = p > 0.0f ? std::clamp((faceCumulative_[i] - u) / p, 0.0f, 1.0f) : 0.0f;
    const BoxFace& f = kBoxFaces[i];
    return settings_.size * (f.a * l + f.b + f.c * v) + lightToWorld_.GetTrans();
}

Point3 OrvoShadowGen::spherePoint(float u, float v) const {
    const float z = 2.0f * u - 1.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = kTwoPi * v;
    return lightToWorld_.GetTrans() +
           Point3(r * std::cos(phi), r * std::sin(phi), z) * settings_.size.x;
}

float OrvoShadowGen::Sample(ShadeContext& sc, Point3, Color& color) {
    // Only the core's own contexts can trace shadow rays; anything else is lit.
    if (!sc.globContext || sc.ClassID() != RayContext::kClassID || sc.mode == SCMODE_SHADOW)
        return 1.0f;
    auto& rc = static_cast<RayContext&>(sc);
    if (!rc.core || !rc.pool)
        return 1.0f;
    if (!settings_.areaShadow)
        return sharpShadow(rc, color);
    if (settings_.areaShadowType != kAreaShadowBox && settings_.areaShadowType != kAreaShadowSphere)
        return 1.0f;
    return areaShadow(rc, color);
}

float OrvoShadowGen::sharpShadow(RayContext& rc, Color& color) const {
    const Orvo& core = *rc.core;
    ContextLease child(*rc.pool, newShadowChild(rc, lightDesc_, kWhite));
    const float tau = rayTime(rc);
    Point3 origin = shadowRayOrigin(rc, settings_.smoothShadows);
    Point3 d = lightPointAtTime(core, lightToWorld_.GetTrans(), tau) - origin;
    float differentialScale = 0.0f;
    if (parallel_) {
        // A parallel light arrives along its axis from wherever its plane is.
        const Point3 z = lightVectorAtTime(core, lightToWorld_.GetRow(2), tau).Normalize();
        d = z * (d % z);
    } else {
        const float length = d.Length();
        differentialScale = length > 0.0f ? -1.0f / length : 0.0f;
    }
    if (d % rc.hit.normal < 0.0f)
        return 0.0f;

    Color t = kWhite;
    if (applyBias(origin, d, settings_.bias))
        t = traceShadowSegment(rc, *child, origin, d, differentialScale);
    if (!settings_.transparentShadows)
        return mean(t);
    color *= t;
    return 1.0f;
}

float OrvoShadowGen::areaShadow(RayContext& rc, Color& color) const {
    const int s = settings_.subdivs;
    const std::int32_t n = rc.ray.contextKind == kContextGIPrepass ? 1 : s * s;
    ContextLease child(*rc.pool, newShadowChild(rc, lightDesc_, kWhite));
    const Point3 origin = shadowRayOrigin(rc, settings_.smoothShadows);
    const float tau = rayTime(rc);

    Color sum;
    std::int32_t count = 0;
    auto run = [&](const auto& shape, std::int32_t seed) {
        AreaShadowSampler sampler(shape, *rc.core, origin, rc.hit.normal, tau, settings_.bias);
        integrateLightSamples(rc, *child, n, sampler, seed);
        sum = sampler.sum;
        count = sampler.count;
    };
    if (settings_.areaShadowType == kAreaShadowBox)
        run([this](float u, float v) { return boxPoint(u, v); }, kBoxSeed);
    else
        run([this](float u, float v) { return spherePoint(u, v); }, kSphereSeed);

    const Color r = count >= 1 ? sum / static_cast<float>(count) : sum;
    if (!settings_.transparentShadows)
        return mean(r);
    color *= r;
    return 1.0f;
}
