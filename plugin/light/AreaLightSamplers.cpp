#include "plugin/light/AreaLightSamplers.h"

#include <algorithm>
#include <cmath>

#include "common/gi/IrradianceSample.h"
#include "core/gi/BRDF.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "plugin/light/OrvoLightObjLightDesc.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717958647692f;
// A sample whose direction comes from a refraction child of the raytrace map skips the
// surface-cosine test.
constexpr int kRaySkipsCosine = 0x40;
// Shadow rays through a portal run out of the scene.
constexpr float kPortalRayLength = 1e18f;

float clampCos(float c) {
    return std::clamp(c, -1.0f, 1.0f);
}

bool finite(const Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The surface cosine of a sample: 1 for contexts that skip it, else L.N.
float surfaceCosine(const RayContext& rc, const Point3& L, const Point3& N) {
    return (rc.ray.rayFlags & kRaySkipsCosine) ? 1.0f : L % N;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Spherical triangles

bool SphericalTriangle::init(const Point3& a, const Point3& b, const Point3& c) {
    A = a;
    B = b;
    C = c;
    const Point3 ab = A ^ B, bc = B ^ C, ca = C ^ A;
    const float lab = ab.Length(), lbc = bc.Length(), lca = ca.Length();
    if (!(lab > 1e-6f) || !(lbc > 1e-6f) || !(lca > 1e-6f))
        return false;
    const Point3 perp = C - A * (C % A);
    const float lperp = perp.Length();
    if (!(lperp >= 1e-6f))
        return false;
    const Point3 nAB = ab / lab, nBC = bc / lbc, nCA = ca / lca;
    cosC = clampCos(A % B);
    cosAlpha = clampCos(-(nCA % nAB));
    const float cosBeta = clampCos(-(nAB % nBC));
    const float cosGamma = clampCos(-(nCA % nBC));
    alpha = std::acos(cosAlpha);
    area = alpha + std::acos(cosBeta) + std::acos(cosGamma) - kPi;
    sinAlpha = std::sin(alpha);
    sinAlphaCosC = sinAlpha * cosC;
    cPerp = perp / lperp;
    return true;
}

Point3 SphericalTriangle::sample(float xi, float v) const {
    // The sub-triangle of area xi * area fixes the point C^ on the arc AC; the direction
    // lies on the arc from B to C^ at the height that v picks.
    const float phi = xi * area + kPi - alpha;
    const float s = std::sin(phi), c = std::cos(phi);
    const float f = sinAlphaCosC - s;
    const float k = c + cosAlpha;
    const float q = (f + cosAlpha * (c * f + s * k)) / ((s * f - c * k) * sinAlpha);
    const Point3 ch = A * q + cPerp * std::sqrt(std::max(0.0f, 1.0f - q * q));
    const float z = 1.0f - v * (1.0f - (ch % B));
    const Point3 side = (ch - B * (ch % B)).Normalize();
    return B * z + side * std::sqrt(std::max(0.0f, 1.0f - z * z));
}

// ---------------------------------------------------------------------------------------------
// Both samplers

void AreaLightSampler::scaleResult(float factor) {
    sum *= factor;
    if (!record_)
        return;
    for (float& w : record_->irradiance)
        w *= factor;
    for (auto& row : record_->gradient)
        for (float& w : row)
            w *= factor;
}

void AreaLightSampler::add(Color& out, const Point3& L, float cosine, const Color& value) {
    out = value;
    sum += value;
    count++;
    if (!record_)
        return;
    const float g = cosine >= 0.05f ? -std::sqrt(1.0f / (cosine * cosine) - 1.0f) : 0.0f;
    const Point3 G = (L ^ normal_) * g;
    const float rgb[3] = {value.r, value.g, value.b};
    for (int c = 0; c < 3; c++) {
        record_->irradiance[c] += rgb[c];
        record_->gradient[c][0] += rgb[c] * G.x;
        record_->gradient[c][1] += rgb[c] * G.y;
        record_->gradient[c][2] += rgb[c] * G.z;
    }
}

void AreaLightSampler::traceShadow(RayContext& parent, RayContext& child,
                                   const Point3& traceVector, float tMax, float distance,
                                   Color& colour, Color& transparency) const {
    if (!parent.shadow) {
        colour = Color(0, 0, 0);
        transparency = Color(1, 1, 1);
        return;
    }
    aimShadowRay(child, parent, origin_, traceVector, tMax,
                 distance > 0.0f ? -1.0f / distance : 0.0f);
    parent.core->traceSceneRay(child);
    colour = child.out.c;
    transparency = child.out.t;
}

// ---------------------------------------------------------------------------------------------
// The plane

PlaneLightSampler::PlaneLightSampler(RayContext& rc, const OrvoLightObjLightDesc& light,
                                     BRDF* brdf, IrradianceSample* record)
    : AreaLightSampler(light, brdf, record, rc.hit.point,
                       record ? rc.hit.geometricNormal : rc.hit.normal) {
    // 1: a point behind a single-sided light gets nothing.
    const bool back = ((rc.hit.point - light.centre) % light.normal) < 0.0f;
    if (back && !light.doubleSided)
        return;

    // 2-3: the corners at the ray's time, seen from the shadow rays' origin.
    const float tau = rayTime(rc);
    origin_ = shadowRayOrigin(rc, light.smoothSurfaceShadows);
    const Orvo& core = *rc.core;
    Point3 V[4];
    for (int k = 0; k < 4; k++)
        V[k] = (lightPointAtTime(core, light.corner[k], tau) - origin_).Normalize();
    lightPos_ = lightPointAtTime(core, light.centre, tau);
    planeNormal_ = lightVectorAtTime(core, light.normal, tau);

    // 4: both triangles, wound so that the point sees them from their front.
    const bool ok = back ? t1_.init(V[2], V[1], V[0]) && t2_.init(V[3], V[2], V[0])
                         : t1_.init(V[0], V[1], V[2]) && t2_.init(V[0], V[2], V[3]);
    if (!ok || !(t1_.area + t2_.area > 0.0f))
        return;
    p1_ = t1_.area / (t1_.area + t2_.area);
    if (brdf && light.skylightPortal)
        brdf->getDiffuse(diffuse_);
    valid_ = true;
}

void PlaneLightSampler::sample2D(Color& out, RayContext* parent, RayContext* child, float u,
                                 float v, int&) {
    out = Color(0, 0, 0);
    // 1-2: a direction inside one of the triangles.
    const bool first = u < p1_;
    const float xi = first ? u / p1_ : (u - p1_) / (1.0f - p1_);
    const Point3 L = (first ? t1_ : t2_).sample(xi, v);
    // 3: a direction lost to rounding does not count.
    if (!finite(L))
        return;
    // 4: light from below the surface counts as black.
    const float cosine = surfaceCosine(*parent, L, normal_);
    if (cosine <= 0.0f) {
        add(out, L, cosine, Color(0, 0, 0));
        return;
    }
    // 5: where the direction meets the emitter's plane; a direction along the plane never
    // does (it counts, black).
    const float ln = L % planeNormal_;
    const float h = ln != 0.0f ? -((origin_ - lightPos_) % planeNormal_) / ln : 0.0f;
    if (!(h > 0.0f) || !std::isfinite(h)) {
        add(out, L, cosine, Color(0, 0, 0));
        return;
    }
    // 6-8: the shadow ray to the emitter point, or out through a portal.
    Color colour, transparency;
    if (light_.skylightPortal)
        traceShadow(*parent, *child, L, kPortalRayLength, h, colour, transparency);
    else
        traceShadow(*parent, *child, L * h, 1.0f, h, colour, transparency);
    Color value = light_.skylightPortal ? colour : transparency * light_.colour + colour;

    // 9: the BRDF's value towards the sample, or the surface cosine; a portal lights the
    // diffuse part only.
    float weight = cosine;
    if (brdf_ && !light_.skylightPortal) {
        Color f;
        value *= brdf_->eval(f, L, true, true);
        weight = 1.0f;
    } else if (brdf_) {
        value *= diffuse_;
    }
    if (!light_.ignoreNormals)
        weight *= std::fabs(L % light_.unitNormal);
    // 10.
    add(out, L, cosine, value * weight);
}

// ---------------------------------------------------------------------------------------------
// The sphere

SphereLightSampler::SphereLightSampler(RayContext& rc, const OrvoLightObjLightDesc& light,
                                       BRDF* brdf, IrradianceSample* record)
    : AreaLightSampler(light, brdf, record, rc.hit.point,
                       record ? rc.hit.geometricNormal : rc.hit.normal) {
    const float tau = rayTime(rc);
    origin_ = shadowRayOrigin(rc, light.smoothSurfaceShadows);
    centre_ = lightPointAtTime(*rc.core, light.centre, tau);
    const Point3 toCentre = centre_ - origin_;
    d_ = toCentre.Length();
    // At the centre itself every direction is as good as another.
    const Point3 w = d_ >= 1e-6f ? toCentre / d_ : Point3(0, 0, 1);
    const float ratio = d_ > 0.0f ? light.size0 / d_ : 2.0f;
    cosThetaMax_ = std::sqrt(std::max(0.0f, 1.0f - ratio * ratio));
    frame_ = tangentFrame(w);
}

void SphereLightSampler::sample2D(Color& out, RayContext* parent, RayContext* child, float u,
                                  float v, int&) {
    out = Color(0, 0, 0);
    // 1: a direction inside the cone around the centre.
    const float cosTheta = cosThetaMax_ + (1.0f - cosThetaMax_) * u;
    const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
    const float phi = kTwoPi * v;
    const Point3 L = frame_.tangent * (sinTheta * std::cos(phi)) +
                     frame_.bitangent * (sinTheta * std::sin(phi)) + frame_.normal * cosTheta;
    // 2.
    const float cosine = surfaceCosine(*parent, L, normal_);
    if (cosine <= 0.0f) {
        add(out, L, cosine, Color(0, 0, 0));
        return;
    }
    // 3: the distance to the sphere's near side; from inside, the distance to the centre.
    const float R = light_.size0;
    const Point3 oq = origin_ - centre_;
    const float cOut = oq.LengthSquared() - R * R;
    const float b = L % oq;
    const float ll = L.LengthSquared();
    const float disc = b * b - cOut * ll;
    const float r = cOut >= 0.0f && disc >= 1e-6f ? -(b + std::sqrt(disc)) / ll : d_;
    // 4-5.
    Color colour, transparency;
    traceShadow(*parent, *child, L, r, r, colour, transparency);
    Color value = transparency * light_.colour + colour;
    // 6.
    float weight = cosine;
    if (brdf_) {
        Color f;
        value *= brdf_->eval(f, L, true, true);
        weight = 1.0f;
    }
    if (!light_.ignoreNormals)
        weight *= std::fabs(L % (origin_ + L * r - centre_)) / R;
    // 7.
    add(out, L, cosine, value * weight);
}
