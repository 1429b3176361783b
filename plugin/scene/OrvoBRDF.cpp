/*
 * Works out how the energy at one shaded point is shared between reflection, refraction and
 * diffuse light, and weighs direct light by that share. setGlossiness derives the lobe values and
 * init the directions and split colours; eval reads both, so they have to run first. Because init
 * scales the colours of the params record in place, it may run once per filled record. The models
 * differ in the lobe: Phong measures around the mirrored ray, Blinn and Ward around the half
 * vector, and their sampling frames are centred on the mirrored ray and the normal respectively.
 */
#include "plugin/scene/OrvoBRDF.h"

#include <algorithm>
#include <cmath>

#include "core/render/RayContext.h"

namespace {

float mean(const Color& c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }

Color oneMinus(const Color& c) { return Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b); }

// The energy left after `taken`, per channel (mode 0) or by its mean (mode 1).
Color remaining(const Color& taken, int mode) {
    if (mode == 1) {
        // For taken = (0.6, 0.3, 0), per channel leaves (0.4, 0.7, 1), which tints the layer
        // below, while the mean of 0.3 leaves a neutral 0.7 in each channel.
        const float m = 1.0f - mean(taken);
        return Color(m, m, m);
    }
    return oneMinus(taken);
}

// Lobes fade out towards the horizon of the light.
float fade(float value, float cosL) { return cosL < 0.1f ? value * cosL * 10.0f : value; }

} // namespace

SamplingFrame makeSamplingFrame(const Point3& w) {
    // The product vanishes when w is parallel to the helper and would leave u without a direction;
    // the second helper points elsewhere, so it works for that w.
    Point3 a = w ^ Point3(0.643782f, 0.98432f, 0.324632f);
    if (a.LengthSquared() < 1e-12f)
        a = w ^ Point3(0.432902f, 0.43223f, 0.908953f);
    SamplingFrame f;
    f.w = w;
    f.u = a.Normalize();
    f.v = (w ^ f.u).Normalize();
    return f;
}

float glossyExponent(float glossiness) {
    // Glossiness 0 gives exponent 0, a uniform lobe, and 0.5 gives about 10.3. At 1 the division
    // is by zero, so setGlossiness calls this just below the sharp limit.
    return 1.0f / std::pow(1.0f - glossiness, 3.5f) - 1.0f;
}

float fresnelFactor(float eta, float cosI, float cosT) {
    float f;
    if (cosI > 1.0f || cosT > 1.0f) {
        // Rounding can push a cosine above 1; the formula for perpendicular incidence then
        // applies, giving about 0.053 for an index of 1.6.
        f = (eta - 1.0f) / (eta + 1.0f);
        f *= f;
    } else {
        const float ds = eta * cosT + cosI, dp = eta * cosI + cosT;
        // A bumped normal facing away from the ray can zero a denominator; such a point
        // reflects everything rather than producing a NaN that clamping would keep.
        if (ds == 0.0f || dp == 0.0f || !std::isfinite(ds) || !std::isfinite(dp))
            return 1.0f;
        const float rs = (eta * cosT - cosI) / ds;
        const float rp = (eta * cosI - cosT) / dp;
        f = (rs * rs + rp * rp) * 0.5f;
    }
    if (!std::isfinite(f))
        return 1.0f;
    return std::clamp(f, 0.0f, 1.0f);
}

OrvoBRDF::OrvoBRDF(BRDFParams* p, RayContext* rc) : params(p), context(rc) {}

Color& OrvoBRDF::getDiffuse(Color& out) {
    out = params->diffuse;
    return out;
}

Color& OrvoBRDF::getGlossyReflection(Color& out) {
    out = params->reflectionGlossiness < 0.999999f ? params->reflection : Color(0, 0, 0);
    return out;
}

Color& OrvoBRDF::getGlossyRefraction(Color& out) {
    out = params->refractionGlossiness < 0.999999f ? params->refraction : Color(0, 0, 0);
    return out;
}

bool OrvoBRDF::useIrradianceMap() { return params->useIrradianceMap; }

// Calls the virtual lobeParameter, so it needs the finished model and cannot move into the base
// constructor. For a sharp surface the exponents are left unset, which is why eval tests the flags
// first.
void OrvoBRDF::setGlossiness() {
    reflectionGlossy = params->reflectionGlossiness < kSharpGlossiness;
    if (reflectionGlossy)
        lobe = lobeParameter(params->reflectionGlossiness);
    refractionGlossy = params->refractionGlossiness < kSharpGlossiness;
    if (refractionGlossy)
        refractionExponent = glossyExponent(params->refractionGlossiness);
}

void OrvoBRDF::init(const Point3& D, const Point3& N) {
    BRDFParams& p = *params;
    const Point3& ng = context->hit.geometricNormal;

    // 1. Mirror direction, kept above the geometric surface.
    reflectDir = D - N * (2.0f * (D % N));
    // A bumped normal can send the mirrored ray below the real surface; mirroring at the geometric
    // normal brings it back above.
    if (reflectDir % ng < 0.0f)
        reflectDir = D - ng * (2.0f * (D % ng));

    // 2. Refraction against the outward normal.
    const Point3& n1 = p.normal;
    const float eta = p.ior;
    bool tir = false;
    const Point3 c = n1 ^ D;
    const float s2 = c.LengthSquared();
    // The cross product's length is the sine of the incidence angle. Near perpendicular incidence
    // the ray goes straight on, which also avoids dividing by a tiny sine below.
    if (s2 < 1e-6f) {
        refractDir = D;
    } else {
        const bool entering = (D % n1) < 0.0f;
        const float sinI = std::sqrt(s2);
        const Point3 u = (c ^ n1) / sinI;
        float sinT = entering ? sinI / eta : sinI * eta;
        // Entering never counts as total internal reflection: with index 0.5 and sine 0.8 the
        // result 1.6 is capped to 0.95. Leaving with index 1.6 gives 1.28 and does reflect
        // internally.
        if (sinT > 1.0f && entering)
            sinT = 0.95f;
        if (sinT > 1.0f) {
            tir = true;
            refractDir = D - n1 * (2.0f * (D % n1));
        } else {
            float cosT = std::sqrt(1.0f - sinT * sinT);
            if (entering)
                cosT = -cosT;
            refractDir = (u * sinT + n1 * cosT).Normalize();
        }
    }
    // 3.-4. Fresnel; an internally reflected segment still travels inside the medium.
    context->totalInternalReflection = tir ? 1 : 0;
    float f = 1.0f;
    if (tir) {
        // Zero reflection leaves the whole refraction colour to refractDir, which now holds the
        // internally reflected ray.
        f = 0.0f;
        context->backFace = false;
    } else if (p.fresnel) {
        f = fresnelFactor(eta, -(D % N), -(refractDir % N));
    }
    // 5.-7. Energy split.
    p.reflection *= f;
    p.refraction *= remaining(p.reflection, p.preservationMode);
    // Seen from behind, a translucent surface drops the split above and divides its own colour by
    // refraction glossiness: 0.3 sends 30% to refraction and 70% to diffuse.
    if (p.translucencyOn && context->hit.backFacing) {
        p.reflection = Color(0, 0, 0);
        p.diffuse = p.translucencyColor * (1.0f - p.refractionGlossiness);
        p.refraction = p.translucencyColor * p.refractionGlossiness;
    } else {
        p.diffuse *= remaining(p.reflection + p.refraction, p.preservationMode);
    }
}

Color& OrvoBRDF::finishLobe(Color& out, float value, float cosL) {
    // The fade is continuous: cosine 0.05 halves the lobe, and from 0.1 upwards it is unchanged.
    out = params->reflection * fade(value, cosL);
    return out;
}

Color& OrvoBRDF::eval(Color& out, const Point3& L, bool affectDiffuse, bool affectSpecular) {
    const BRDFParams& p = *params;
    const float cosL = std::max(0.0f, L % context->hit.normal);
    out = affectDiffuse ? p.diffuse * cosL : Color(0, 0, 0);
    if (!affectSpecular || (context->ray.rayFlags & kRayNoSpecular))
        return out;
    if (reflectionGlossy) {
        Color lobeColour;
        out += finishLobe(lobeColour, evalLobe(cosL, L), cosL);
    }
    // A light outside seen from inside through a glossy refracting surface.
    if (context->hit.backFacing && refractionGlossy && mean(p.refraction) > 1e-6f) {
        // params->normal is not flipped for back faces, so a positive cosine means the light is on
        // the outer side.
        const float c1 = L % p.normal;
        if (c1 > 0.0f) {
            const float t = std::pow(std::max(0.0f, L % refractDir), refractionExponent);
            out += p.refraction * fade(t, c1);
        }
    }
    return out;
}

// ---- the models ----

float PhongBRDF::lobeParameter(float g) { return glossyExponent(g); }

float PhongBRDF::evalLobe(float, const Point3& L) {
    // Negative cosines are cut to zero because pow of a negative base with a fractional exponent
    // is NaN.
    return std::pow(std::max(0.0f, L % reflectDir), lobe);
}

void PhongBRDF::setupSampler(GlossySamplerSetup& s, RayContext*) {
    s.lobeParameter = lobe;
    s.frame = makeSamplingFrame(reflectDir);
}

float BlinnBRDF::lobeParameter(float g) { return glossyExponent(g); }

float BlinnBRDF::evalLobe(float, const Point3& L) {
    // The view vector runs towards the surface, so subtracting it gives the half vector.
    const Point3 h = (L - context->ray.view).Normalize();
    return std::pow(std::max(0.0f, h % context->hit.normal), lobe);
}

void BlinnBRDF::setupSampler(GlossySamplerSetup& s, RayContext* rc) {
    s.lobeParameter = lobe;
    s.frame = makeSamplingFrame(rc->hit.normal);
}

// Runs opposite to the exponents of the other models: a glossier surface gives a smaller value,
// 0.04 at glossiness 0.8.
float WardBRDF::lobeParameter(float g) { return (1.0f - g) * (1.0f - g); }

float WardBRDF::evalLobe(float cosL, const Point3& L) {
    const Point3& d = context->ray.view;
    const Point3& n = context->hit.normal;
    const float cosV = -(d % n);
    // Grazing directions are cut off before they reach the divisions by the cosines below.
    if (cosL < 0.001f || cosV < 0.001f)
        return 0.0f;
    const Point3 h = (L - d).Normalize();
    const float cosH = h % n;
    if (cosH < 0.001f)
        return 0.0f;
    return std::exp(-(1.0f / (cosH * cosH) - 1.0f) / lobe) / std::sqrt(cosL * cosV);
}

void WardBRDF::setupSampler(GlossySamplerSetup& s, RayContext* rc) {
    s.lobeParameter = lobe;
    s.frame = makeSamplingFrame(rc->hit.normal);
}
