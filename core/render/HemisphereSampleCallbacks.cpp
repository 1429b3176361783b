/*
 * Turns pairs of sample values into cosine-weighted directions, traces them from the parent's hit
 * point and sums the light that comes back. Two of the integrands share traceSample, which aims,
 * traces, adds the background and then updates the sums, in that order; the secondary one follows
 * a shorter path without distances or gradients. A rejected direction leaves before tracing, so
 * the sums and the count cover the same samples.
 */
#include "core/render/HemisphereSampleCallbacks.h"

#include <cmath>

#include "common/records/OrvoParams.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "host/render/Ray.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// Aims the child along d from the parent's hit point when it is a child of it.
void aimChild(RayContext& child, const RayContext& parent, const Point3& d) {
    if (!child.parent)
        return;
    child.ray.view = d.Normalize();
    child.ray.origin = parent.hit.point;
    child.ray.direction = d;
    // With tMin at 0 the new ray could otherwise meet the face it starts on.
    child.ray.skipFace = parent.hit.faceRecord;
    child.ray.skipCopy = parent.hit.faceCopy;
    child.ray.tMin = 0.0f;
    child.ray.tMax = 1e18f;
}

// The gradient direction of a sample: d x n scaled by minus the tangent of the angle between
// d and the frame normal (0 for directions near the horizon, z < 0.05).
Point3 gradientDirection(const Point3& d, const Point3& geometricNormal, float z) {
    // The tangent comes from the cosine z as sqrt(1/z² - 1): z = 0.5 gives -1.732. At the cutoff
    // of 0.05 it is about -19.97, which bounds the weight of one sample and keeps z = 0 out of the
    // division.
    const float tau = z >= 0.05f ? -std::sqrt(1.0f / (z * z) - 1.0f) : 0.0f;
    return (d ^ geometricNormal) * tau;
}

void addGradient(GradientBlock* block, const Point3& g, const Color& c) {
    if (!block)
        return;
    for (int ch = 0; ch < 3; ch++) {
        block->rows[ch][0] += g.x * c[ch];
        block->rows[ch][1] += g.y * c[ch];
        block->rows[ch][2] += g.z * c[ch];
    }
}

void clearBlock(GradientBlock* block) {
    if (block)
        block->clear();
}

} // namespace

Point3 cosineDirection(const TangentFrame& frame, float u, float v) {
    // z² + r² = 1, so the result has unit length in an orthonormal frame; u = 0.25 gives z = 0.5
    // and r = 0.866. The density already follows the cosine, so the callbacks sum colours without
    // a cosine factor.
    const float z = std::sqrt(u);
    const float r = std::sqrt(1.0f - u);
    const float phi = kTwoPi * v;
    return frame.tangent * (r * std::cos(phi)) + frame.bitangent * (r * std::sin(phi)) +
           frame.normal * z;
}

// ---------------------------------------------------------------------------------------------

HemisphereSampleCallback::HemisphereSampleCallback(const Point3& frameNormal, const Point3& gn,
                                                   GradientBlock* cg, GradientBlock* bg)
    : geometricNormal(gn), frame(tangentFrame(frameNormal)), colourGradient(cg),
      backgroundGradient(bg) {
    clearBlock(colourGradient);
    clearBlock(backgroundGradient);
}

bool HemisphereSampleCallback::traceSample(RayContext* parent, RayContext* child, float u, float v,
                                           int& valid, bool alwaysBackground, Color& bg) {
    const Point3 d = cosineDirection(frame, u, v);
    // The frame may stand about the shading normal, so a direction above it can still point under
    // the real surface. An exactly grazing one (dot product 0) is kept.
    if ((d % geometricNormal) < 0.0f) {
        valid = 0;
        return false;
    }
    const Point3 p = parent->hit.point;
    aimChild(*child, *parent, d);
    child->core->traceSceneRay(*child);
    const bool hit = child->hit.hitObject != nullptr;
    bg = Color(0, 0, 0);
    const bool transparent = Intens(child->out.t) > 0.0f;
    if (alwaysBackground || transparent)
        child->core->getOrvoBgColor(bg, Ray{p, d}, *child);
    // Must precede the copy into c, so that sums and gradient include the background: transparency
    // 0.25 over a background of 0.8 adds 0.2.
    if (transparent)
        child->out.c += child->out.t * bg;

    const Color c = child->out.c;
    colourSum += c;
    if (hit) {
        const float d2 = (p - child->hit.point).LengthSquared();
        // A hit at distance 2 adds 0.25. Misses add nothing yet still raise the count, and a zero
        // distance is left out to avoid dividing by zero.
        if (d2 > 0.0f)
            inverseDistanceSum += 1.0f / d2;
    }
    if (colourGradient || backgroundGradient) {
        const Point3 g = gradientDirection(d, geometricNormal, std::sqrt(u));
        addGradient(colourGradient, g, c);
        // Takes the background unattenuated by the child's transparency; it is black when it was
        // not evaluated.
        addGradient(backgroundGradient, g, bg);
    }
    count++;
    return true;
}

// ---------------------------------------------------------------------------------------------

IrradianceSampleCallback::IrradianceSampleCallback(RayContext& rc, GradientBlock* cg,
                                                   GradientBlock* bg)
    : HemisphereSampleCallback(rc.hit.normal, rc.hit.geometricNormal, cg, bg) {}

void IrradianceSampleCallback::sample2D(Color& out, RayContext* parent, RayContext* child, float u,
                                        float v, int& valid) {
    Color bg;
    if (!traceSample(parent, child, u, v, valid, true, bg)) {
        out = Color(0, 0, 0);
        return;
    }
    out = child->out.c;
    backgroundSum += bg;
    // scaleResult touches colourSum only, so this sum and backgroundSum stay unscaled.
    colourSum2 += out;
}

// ---------------------------------------------------------------------------------------------

GISampleCallback::GISampleCallback(RayContext& rc, GradientBlock* cg, GradientBlock* bg)
    : HemisphereSampleCallback(rc.core->params().gi_firstDiffuse_type != 0 ? rc.hit.normal
                                                                           : rc.hit.geometricNormal,
                               rc.hit.geometricNormal, cg, bg) {}

void GISampleCallback::sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                                int& valid) {
    Color bg;
    out = traceSample(parent, child, u, v, valid, false, bg) ? child->out.c : Color(0, 0, 0);
}

// ---------------------------------------------------------------------------------------------

void SecondaryGISampleCallback::sample2D(Color& out, RayContext* parent, RayContext* child, float u,
                                         float v, int& valid) {
    const Point3 d = cosineDirection(frame, u, v);
    // Written as a negation so that a NaN is rejected too; unlike traceSample, this also drops a
    // dot product of exactly 0.
    if (!((d % parent->hit.geometricNormal) > 0.0f)) {
        valid = 0;
        out = Color(0, 0, 0);
        return;
    }
    child->ray.differentials.dDdx = Point3(0, 0, 0);
    child->ray.differentials.dDdy = Point3(0, 0, 0);
    aimChild(*child, *parent, d);
    child->core->traceSceneRay(*child);
    const Color t = child->out.t;
    if (Intens(t) > 0.0f) {
        Color bg;
        child->core->getOrvoBgColor(bg, Ray{child->ray.origin, child->ray.direction}, *child);
        child->out.c += t * bg;
    }
    colourSum += child->out.c;
    count++;
    out = child->out.c;
}
