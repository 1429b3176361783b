// What OrvoMtl transmits (OrvoBRDF::refract): clear refraction with fog, the unbent
// continuation past the refraction depth, glossy refraction and single-scattering
// translucency.

#include <algorithm>
#include <cmath>

#include "core/render/Orvo.h"
#include "plugin/scene/GlossySamplers.h"
#include "plugin/scene/OrvoBRDF.h"
#include "plugin/scene/SecondaryRays.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

float mean(const Color& c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }

float maxChannel(const Color& c) { return std::max(c.r, std::max(c.g, c.b)); }

// The test normal of the refraction samplers: the geometric normal as loaded (unflipped).
Point3 unflippedNormal(const RayContext& rc) {
    return rc.hit.normalFlipped ? -rc.hit.geometricNormal : rc.hit.geometricNormal;
}

// A sampled direction leaves on the far side of the surface (the near side when the ray
// arrived on the back of the geometry).
bool transmits(const RayContext& rc, const Point3& d, const Point3& ng) {
    const float c = d % ng;
    return rc.hit.backFacing ? c >= 0.0f : c <= 0.0f;
}

Point3 lobeDirection(const SamplingFrame& f, float cosA, float phi) {
    const float sinA = std::sqrt(std::fmax(0.0f, 1.0f - cosA * cosA));
    return f.u * (sinA * std::cos(phi)) + f.v * (sinA * std::sin(phi)) + f.w * cosA;
}

// The fog of the segment that led here, for photons travelling inside the medium.
Color pathFog(const RayContext& rc, const BRDFParams& p) {
    if ((rc.ray.rayFlags & kRayPhoton) && rc.backFace)
        return powColor(p.fogColor, (rc.hit.point - rc.ray.rayStart).Length());
    return Color(1, 1, 1);
}

class GlossyRefractionSource final : public GlossySampleSource {
public:
    GlossyRefractionSource(const BRDFParams& p, const Color& fog, const Point3& t, float exponent)
        : params_(p), fog_(fog), t_(t), exponent_(exponent) {}

    Color& computeSample(Color& out, RayContext* rc, GlossySample* record) override {
        const BRDFParams& p = params_;
        ChildRay child(*rc, 2,
                       kRaySampled | kRayRefraction | (p.keepChildSpecular ? 0 : kRayNoSpecular),
                       p.refraction * fog_, p.diffuse + p.reflection, true,
                       p.traceDiffuseAndGlossy && rc->ray.diffuseDepth > 0, p);
        const int n = glossyBudget(*rc, p.refractionSubdivs, record != nullptr);
        GlossyRefractionSampler sampler(*rc, t_, exponent_, p.fogColor);
        rc->core->qmcIntegrator().integrate(rc, rc->ray.qmc, child.get(), child->ray.qmc, n,
                                            sampler, kGlossyRefractionSeed);
        return sampleMean(out, sampler.sum, sampler.count, record);
    }

private:
    const BRDFParams& params_;
    Color fog_;
    Point3 t_;
    float exponent_;
};

class TranslucencySource final : public GlossySampleSource {
public:
    TranslucencySource(const BRDFParams& p, const Color& fog, const Point3& t, float exponent,
                       bool glossy)
        : params_(p), fog_(fog), t_(t), exponent_(exponent), glossy_(glossy) {}

    Color& computeSample(Color& out, RayContext* rc, GlossySample* record) override {
        const BRDFParams& p = params_;
        ChildRay child(*rc, 6, kRayRefraction | (p.keepChildSpecular ? 0 : kRayNoSpecular),
                       p.refraction * fog_, p.diffuse + p.reflection, true,
                       p.traceDiffuseAndGlossy, p);
        const int n = (rc->ray.contextKind == kContextGIPrepass && !record)
                          ? 1
                          : p.refractionSubdivs * p.refractionSubdivs;
        TranslucencySampler sampler(*rc, p, t_, glossy_, exponent_);
        rc->core->qmcIntegrator().integrate6(rc, rc->ray.qmc, child.get(), child->ray.qmc, n,
                                             sampler, kTranslucencySeed);
        return sampleMean(out, sampler.sum, sampler.count, record);
    }

private:
    const BRDFParams& params_;
    Color fog_;
    Point3 t_;
    float exponent_;
    bool glossy_;
};

} // namespace

// ---- glossy refraction ----

GlossyRefractionSampler::GlossyRefractionSampler(const RayContext& rc, const Point3& t,
                                                 float n, const Color& fog)
    : exponent(n), fogColor(fog), frame(makeSamplingFrame(t)) {
    testNormal = unflippedNormal(rc);
    if (rc.totalInternalReflection)
        testNormal = -testNormal;
}

void GlossyRefractionSampler::sample2D(Color& out, RayContext* parent, RayContext* child,
                                       float x1, float x2, int& valid) {
    const Point3 d = lobeDirection(frame, std::pow(x1, 1.0f / (1.0f + exponent)), kTwoPi * x2);
    if (!transmits(*parent, d, testNormal)) {
        valid = 0;
        out = Color(0, 0, 0);
        return;
    }
    child->ray.differentials.dDdx = Point3(0, 0, 0);
    child->ray.differentials.dDdy = Point3(0, 0, 0);
    // Into the object nothing but the object can be seen; out of it the background can.
    const bool hit = traceAlong(*parent, *child, d, false, parent->backFace);
    out = child->out.c;
    if (hit && !parent->backFace)
        out *= powColor(fogColor, (child->hit.point - parent->hit.point).Length());
    sum += out;
    count++;
}

// ---- translucency ----

TranslucencySampler::TranslucencySampler(const RayContext& rc, const BRDFParams& p,
                                         const Point3& t, bool glossy, float exponent)
    : normalFrame_(makeSamplingFrame(p.normal)), refractFrame_(makeSamplingFrame(t)),
      testNormal_(unflippedNormal(rc)), refractionGlossy_(glossy), exponent_(exponent),
      glossiness_(p.refractionGlossiness), thickness_(p.thickness), fogColor_(p.fogColor),
      multiplier_(p.translucencyMultiplier), scatterExponent_(p.scatterExponent),
      fbCoeff_(p.fbCoeff), t_(t), maxFog_(maxChannel(p.fogColor)),
      logMaxFog_(std::log(maxChannel(p.fogColor))), giOn_(rc.core->params().gi_on != 0) {}

void TranslucencySampler::sample6D(Color& out, RayContext* parent, RayContext* child,
                                   const float x[6], int& valid) {
    out = Color(0, 0, 0);
    const float phi1 = kTwoPi * x[5], phi2 = kTwoPi * x[1];

    // 1.-2. Entry direction: the refraction lobe, or a diffuse direction into the back.
    Point3 w = t_;
    if (refractionGlossy_) {
        if (x[4] < glossiness_) {
            w = lobeDirection(refractFrame_,
                              std::pow(x[4] / glossiness_, 1.0f / (1.0f + exponent_)), phi1);
        } else {
            const float t = (x[4] - glossiness_) / (1.0f - glossiness_);
            const float r = std::sqrt(std::fmax(0.0f, 1.0f - t));
            w = -(normalFrame_.u * (r * std::cos(phi1)) + normalFrame_.v * (r * std::sin(phi1)) +
                  normalFrame_.w * std::sqrt(std::fmax(0.0f, t)));
        }
    }
    if (!transmits(*parent, w, testNormal_)) {
        valid = 0;
        return;
    }
    child->ray.differentials.dDdx = Point3(0, 0, 0);
    child->ray.differentials.dDdy = Point3(0, 0, 0);

    // 3. From inside the object: light from outside through the surface, with GI only.
    if (parent->hit.backFacing) {
        if (giOn_) {
            traceAlong(*parent, *child, w, true, true);
            out = child->out.c;
        }
        sum += out;
        count++;
        return;
    }

    // 4. The clear path through the object, once unless it is sampled.
    const Point3 x0 = parent->hit.point;
    if (refractionGlossy_ || firstSample_) {
        child->ray.skipFace = nullptr;
        child->ray.skipCopy = nullptr;
        if (traceFrom(*child, x0, w, false, thickness_)) {
            exitDistance_ = (child->hit.point - x0).Length();
            exitColour_ = child->out.c;
        } else {
            exitDistance_ = thickness_;
            exitColour_ = Color(0, 0, 0);
        }
        firstSample_ = false;
    }
    // 5.-6. Where the light scatters, by the absorption; past the exit it leaves unscattered.
    // A sample value of 0 (ln 0) lies beyond every exit; without any absorption channel
    // (largest fog channel 0) the light scatters where it enters.
    if (maxFog_ >= 1.0f || x[3] <= 0.0f) {
        out = exitColour_;
        sum += out;
        count++;
        return;
    }
    const float s = maxFog_ > 0.0f ? std::log(x[3]) / logMaxFog_ : 0.0f;
    if (!(s <= exitDistance_)) {
        out = exitColour_;
        sum += out;
        count++;
        return;
    }
    // 7. One scattering event at X towards the lobe around T (backwards with fbCoeff).
    const Point3 p = x0 + w * s;
    Point3 w2 = lobeDirection(refractFrame_, std::pow(x[0], 1.0f / (1.0f + scatterExponent_)),
                              phi2);
    if (x[2] < fbCoeff_)
        w2 = -w2;
    child->ray.skipFace = nullptr;
    child->ray.skipCopy = nullptr;
    if (traceFrom(*child, p, w2, false)) {
        // fog^s / maxFog^s per channel, as a ratio that stays finite.
        const Color ratio =
            maxFog_ > 0.0f ? powColor(fogColor_ / maxFog_, s) : Color(1, 1, 1);
        out = child->out.c * multiplier_ *
              powColor(fogColor_, (child->hit.point - p).Length()) * ratio;
    }
    sum += out;
    count++;
}

// ---- the transmitted light ----

Color& OrvoBRDF::sampleGlossyRefraction(Color& out, GlossySample* record) {
    GlossyRefractionSource source(*params, pathFog(*context, *params), refractDir,
                                  refractionExponent);
    return source.computeSample(out, context, record);
}

Color& OrvoBRDF::sampleTranslucency(Color& out, GlossySample* record) {
    TranslucencySource source(*params, pathFog(*context, *params), refractDir, refractionExponent,
                              refractionGlossy);
    return source.computeSample(out, context, record);
}

Color& OrvoBRDF::refract(Color& out, Color& transmission) {
    out = Color(0, 0, 0);
    const BRDFParams& p = *params;
    RayContext& rc = *context;
    if (!p.traceRefraction || rc.rayLevel >= kMaxRefractionLevel ||
        !(mean(p.refraction * rc.ray.qmc.pathWeight) > p.cutOff))
        return out;
    const bool photonPass = (rc.ray.rayFlags & kRayPhoton) != 0;


    const bool unbent = rc.rayLevel >= p.refractionMaxDepth;
    // The refraction cache serves translucency and glossy refraction when the first bounce
    // comes from the irradiance map.
    const bool cached = p.useInterpolation && p.refractionCache &&
                        rc.core->params().gi_firstDiffuse_type == 0;
    if (!unbent && p.translucencyOn) {
        if (photonPass)
            return out;
        Color c;
        if (cached)
            cachedGlossy(c, *p.refractionCache, &OrvoBRDF::sampleTranslucency,
                         p.refractionGlossiness, p.refraction);
        else
            sampleTranslucency(c, nullptr);
        out = c * p.refraction;
        return out;
    }
    if (!unbent && refractionGlossy) {
        Color c;
        if (cached && !photonPass)
            cachedGlossy(c, *p.refractionCache, &OrvoBRDF::sampleGlossyRefraction,
                         p.refractionGlossiness, p.refraction);
        else
            sampleGlossyRefraction(c, nullptr);
        out = c * p.refraction;
        return out;
    }

    // 3./6. Clear refraction along T, or straight on past the refraction depth.
    ChildRay child(rc, 0, kRayRefraction, p.refraction * pathFog(rc, p), Color(0, 0, 0), false,
                   false, p);
    const bool hit = traceAlong(rc, *child, unbent ? rc.ray.view : refractDir, true, true);
    Color c = child->out.c;
    transmission *= child->out.t;
    if (hit && !rc.backFace) {
        const Color g = powColor(p.fogColor, (child->hit.point - rc.hit.point).Length());
        c *= g;
        transmission *= g;
    }
    transmission *= p.refraction;
    out = c * p.refraction;
    return out;
}
