// Mirror and glossy reflection of OrvoMtl (OrvoBRDF::reflect) with the direction samplers of
// the three models.

#include <cmath>

#include "common/qmc/SampleCallback.h"
#include "common/gi/IrradianceMap.h"
#include "core/gi/IrradianceMapBuilder.h"
#include "core/gi/RayLookupContext.h"
#include "core/render/Orvo.h"
#include "plugin/scene/GlossySamplers.h"
#include "plugin/scene/OrvoBRDF.h"
#include "plugin/scene/SecondaryRays.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

float mean(const Color& c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }

// The glossy reflection integral of one model, as a sample source for the cache.
template <BRDFModel M>
class GlossyReflectionSource final : public GlossySampleSource {
public:
    // Both arguments are kept as references, so the parameters and the sampler must outlive the
    // source; glossyReflection keeps the sampler on its stack for the whole call.
    GlossyReflectionSource(const BRDFParams& params, GlossyReflectionSampler<M>& sampler)
        : params_(params), sampler_(sampler) {}

    Color& computeSample(Color& out, RayContext* rc, GlossySample* record) override {
        const BRDFParams& p = params_;
        // One child context serves all samples of the loop, so sample2D has to set again whatever
        // a previous trace may have changed.
        ChildRay child(*rc, 2, kRaySampled | kRayReflection | (p.keepChildSpecular ? 0 : kRayNoSpecular),
                       p.reflection, p.diffuse, true,
                       p.traceDiffuseAndGlossy && rc->ray.diffuseDepth > 0, p);
        // A non-null record means that the result is meant for the interpolation cache, and the
        // budget is told so.
        const int n = glossyBudget(*rc, p.reflectionSubdivs, record != nullptr);
        rc->core->qmcIntegrator().integrate(rc, rc->ray.qmc, child.get(), child->ray.qmc, n,
                                            sampler_, kGlossyReflectionSeed);
        // The root of the harmonic mean of the squared hit distances.
        const float distance = sampler_.invDistanceSum > 1e-12f
                                   ? std::sqrt(float(sampler_.count) / sampler_.invDistanceSum)
                                   : kNoDistance;
        return sampleMean(out, sampler_.sum, sampler_.count, record, distance);
    }

private:
    const BRDFParams& params_;
    GlossyReflectionSampler<M>& sampler_;
};

template <BRDFModel M>
Color& glossyReflection(Color& out, OrvoBRDF& brdf, GlossySample* record) {
    GlossyReflectionSampler<M> sampler;
    // Must come before the loop: sample2D reads the frame and the lobe parameter from setup.
    brdf.setupSampler(sampler.setup, brdf.context);
    GlossyReflectionSource<M> source(*brdf.params, sampler);
    return source.computeSample(out, brdf.context, record);
}

} // namespace

// Maps two numbers to a direction in the model's lobe, x1 giving the angle from the frame's w axis
// and x2 the turn around it, then traces it and adds the colour. Phong takes the lobe vector as
// the ray direction itself; Blinn and Ward take it as a half vector and mirror the view direction
// about it.
template <BRDFModel M>
void GlossyReflectionSampler<M>::sample2D(Color& out, RayContext* parent, RayContext* child,
                                          float x1, float x2, int& valid) {
    const SamplingFrame& f = setup.frame;
    const float n = setup.lobeParameter;
    const Point3& D = parent->ray.view;
    const float phi = kTwoPi * x2;
    const float cp = std::cos(phi), sp = std::sin(phi);
    Point3 d;
    if constexpr (M == BRDFModel::Ward) {
        // The tangent of the half vector's tilt. With n = 0.1 and x1 = 0.5 it is 0.1 * sqrt(0.693)
        // = 0.083, a tilt of about 4.8 degrees; x1 = 0 gives the w axis itself.
        const float tanT = std::sqrt(std::fmax(0.0f, -std::log(1.0f - x1))) * n;
        const float e = std::fmax(0.0f, kHalfPi - std::atan(tanT));
        const float ce = std::cos(e), se = std::sin(e);
        const Point3 h = f.u * (ce * cp) + f.v * (ce * sp) + f.w * se;
        d = D - h * (2.0f * (h % D));
    } else {
        // A larger exponent narrows the lobe: x1 = 0.5 gives cosT = 0.707 (45 degrees) for n = 1,
        // but 0.993 (about 6.7 degrees) for n = 99.
        const float cosT = std::pow(x1, 1.0f / (1.0f + n));
        const float sinT = std::sqrt(std::fmax(0.0f, 1.0f - cosT * cosT));
        const Point3 a = f.u * (sinT * cp) + f.v * (sinT * sp) + f.w * cosT;
        if constexpr (M == BRDFModel::Blinn)
            d = D - a * (2.0f * (a % D));
        else
            d = a;
    }
    // A direction below the geometric surface is marked invalid and left out of both sum and
    // count, so it does not darken the mean.
    if (d % parent->hit.geometricNormal < 0.0f) {
        valid = 0;
        out = Color(0, 0, 0);
        return;
    }
    child->ray.differentials.dDdx = Point3(0, 0, 0);
    child->ray.differentials.dDdy = Point3(0, 0, 0);
    if (traceAlong(*parent, *child, d, true, true)) {
        // A miss adds nothing here but is still counted below, so misses lengthen the recorded
        // distance: one hit at distance 2 among two samples gives sqrt(2 / 0.25) = 2.83. The test
        // for zero avoids a division by zero.
        const float d2 = (parent->hit.point - child->hit.point).LengthSquared();
        if (d2 > 0.0f)
            invDistanceSum += 1.0f / d2;
    }
    out = child->out.c;
    sum += out;
    count++;
}

// sample2D is defined in this source file and not in the header, so each model needs its
// instantiation here.
template class GlossyReflectionSampler<BRDFModel::Phong>;
template class GlossyReflectionSampler<BRDFModel::Blinn>;
template class GlossyReflectionSampler<BRDFModel::Ward>;

// Returns the reflected light already multiplied by the reflection colour, or black when nothing
// is traced. A mirror takes one ray; a glossy surface goes through the cache or directly through
// the sampling loop.
Color& OrvoBRDF::reflect(Color& out) {
    out = Color(0, 0, 0);
    const BRDFParams& p = *params;
    RayContext& rc = *context;
    // Stops at the depth limit or when the mean path weight after this reflection is not above the
    // cutoff: reflection 0.3 on a path weight of 0.1 leaves 0.03. The negated comparison also
    // stops on NaN.
    if (!p.traceReflection || rc.rayLevel >= p.reflectionMaxDepth ||
        !(mean(p.reflection * rc.ray.qmc.pathWeight) > p.cutOff))
        return out;
    if (!reflectionGlossy) {
        ChildRay child(rc, 0, kRayReflection, p.reflection, Color(0, 0, 0), false, false, p);
        const Point3& n = rc.hit.normal;
        RayDifferentials& dd = child->ray.differentials;
        // The direction differentials are mirrored about the normal like the ray itself, with the
        // normal taken as constant across the footprint.
        dd.dDdx = dd.dDdx - n * (2.0f * (dd.dDdx % n));
        dd.dDdy = dd.dDdy - n * (2.0f * (dd.dDdy % n));
        traceAlong(rc, *child, reflectDir, true, true);
        out = child->out.c * p.reflection;
        return out;
    }
    // The interpolation cache serves glossy hits that are not themselves inside a sampling
    // loop, a diffuse bounce or the photon pass.
    Color c;
    if (p.useInterpolation && p.reflectionCache &&
        !(rc.ray.rayFlags & (kRaySampled | kRayDiffuse | kRayPhoton)))
        cachedGlossy(c, *p.reflectionCache, &OrvoBRDF::sampleGlossyReflection,
                     p.reflectionGlossiness, p.reflection);
    else
        sampleGlossyReflection(c, nullptr);
    // The sampling loop sums the traced colours without the reflection colour, so it is multiplied
    // in here.
    out = c * p.reflection;
    return out;
}

namespace {

// A material's sampling loop as the way an interpolation cache computes a new sample: the
// colour, no gradient, and the loop's hit distance.
class GlossyCacheComputer final : public SampleComputer {
public:
    GlossyCacheComputer(OrvoBRDF& brdf, OrvoBRDF::GlossyLoop loop) : brdf_(brdf), loop_(loop) {}
    Color& computeSample(Color& out, RayContext*, IrradianceMap&,
                         IrradianceSample& sample) override {
        // Passing a record makes the loop also deliver the hit distance, which the cache sample
        // needs.
        GlossySample record;
        (brdf_.*loop_)(out, &record);
        sample.irradiance[0] = record.colour.r;
        sample.irradiance[1] = record.colour.g;
        sample.irradiance[2] = record.colour.b;
        // The gradient is written explicitly as zero so that the stored sample carries no leftover
        // values.
        for (auto& row : sample.gradient)
            for (float& g : row)
                g = 0.0f;
        sample.hitDistance = record.distance;
        out = record.colour;
        return out;
    }

private:
    OrvoBRDF& brdf_;
    OrvoBRDF::GlossyLoop loop_;
};

} // namespace

Color& OrvoBRDF::cachedGlossy(Color& out, IrradianceMap& cache, GlossyLoop loop,
                              float glossiness, const Color& filter) {
    RayContext& rc = *context;
    // Without a pool or a builder the lookup falls back to a spacing of 1.
    const IrradianceMapBuilder* b = rc.pool ? rc.pool->irradianceBuilder : nullptr;
    RayLookupContext lookup(rc, b ? b->firstPassSpacing() : 1.0f);
    GlossyCacheComputer computer(*this, loop);
    return cache.getIrradiance(out, lookup, computer, glossiness, filter, nullptr);
}

Color& OrvoBRDF::sampleGlossyReflection(Color& out, GlossySample* record) {
    switch (model()) {
    case BRDFModel::Phong:
        return glossyReflection<BRDFModel::Phong>(out, *this, record);
    case BRDFModel::Blinn:
        return glossyReflection<BRDFModel::Blinn>(out, *this, record);
    case BRDFModel::Ward:
        // Ward leaves the switch and shares the final return, which also gives the function a
        // result for a value outside the listed models.
        break;
    }
    return glossyReflection<BRDFModel::Ward>(out, *this, record);
}
