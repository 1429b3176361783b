#pragma once
// The area light's samplers: how a plane or sphere emitter becomes light at a shading point.
//
// The plane is split into two triangles, each seen from the point as a spherical triangle;
// directions are drawn uniformly by solid angle inside them with Arvo's area-preserving map
// ("Stratified sampling of spherical triangles", SIGGRAPH 1995), the triangle chosen in
// proportion to its solid angle. The sphere is sampled uniformly inside the cone it subtends.
// Both trace one shadow ray per sample in the caller's shadow child and weigh what arrives by
// the BRDF (or, without one, by the cosine at the point), and by the emitter's cosine unless
// the light ignores its normals. Divided by the count and multiplied by the solid angle over
// pi, the sum is the light's contribution. With an irradiance-sample record they also add the
// light's colour and rotation gradient into it.
//
// The samplers live on the caller's stack for one evaluation and allocate nothing; the
// spherical-triangle constants are computed once per evaluation.

#include <cstdint>

#include "common/gi/TangentFrame.h"
#include "host/core/Color.h"
#include "host/core/Point.h"
#include "plugin/scene/LightSampling.h"

class BRDF;
class OrvoLightObjLightDesc;
class RayContext;
struct IrradianceSample;

// A spherical triangle of unit vertex directions A, B, C with the constants of the sampler.
struct SphericalTriangle {
    Point3 A, B, C;
    float alpha = 0.0f, cosAlpha = 1.0f, sinAlpha = 0.0f;
    float cosC = 1.0f;        // cos of side c = A.B
    float area = 0.0f;        // solid angle
    float sinAlphaCosC = 0.0f;
    Point3 cPerp;             // unit part of C perpendicular to A

    // False for a degenerate triangle (vertices coinciding or opposite).
    bool init(const Point3& a, const Point3& b, const Point3& c);
    // The unit direction for (xi, v) in [0, 1)^2, uniform by solid angle.
    Point3 sample(float xi, float v) const;
};

// What both emitters' samplers share: the light, the BRDF or record, the shadow-ray origin
// and the sum of the counted samples.
class AreaLightSampler : public LightSampleCallback {
public:
    AreaLightSampler(const OrvoLightObjLightDesc& light, BRDF* brdf, IrradianceSample* record,
                     const Point3& origin, const Point3& normal)
        : light_(light), brdf_(brdf), record_(record), origin_(origin), normal_(normal) {}

    // Also scales what the samples added into the record.
    void scaleResult(float factor) override;

protected:
    // Counts a sample of value `value` from direction L whose surface cosine was cosine: the
    // sum and, with a record, its colour and gradient.
    void add(Color& out, const Point3& L, float cosine, const Color& value);
    // The shadow ray's answer: what reaches the point from along the segment (shadows off:
    // nothing blocks it).
    void traceShadow(RayContext& parent, RayContext& child, const Point3& traceVector,
                     float tMax, float distance, Color& colour, Color& transparency) const;

    const OrvoLightObjLightDesc& light_;
    BRDF* brdf_;
    IrradianceSample* record_;
    Point3 origin_;
    Point3 normal_;
};

class PlaneLightSampler final : public AreaLightSampler {
public:
    // Set up for the point of rc: valid() is false for a point behind a single-sided light or
    // when a triangle is degenerate.
    PlaneLightSampler(RayContext& rc, const OrvoLightObjLightDesc& light, BRDF* brdf,
                      IrradianceSample* record);
    bool valid() const { return valid_; }
    // Solid angle of the whole plane seen from the point.
    float solidAngle() const { return t1_.area + t2_.area; }

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;

private:
    SphericalTriangle t1_, t2_;
    float p1_ = 0.5f;
    // The emitter's plane at the ray's time.
    Point3 lightPos_;
    Point3 planeNormal_;
    // The BRDF's diffuse colour, which weighs what a portal lets in.
    Color diffuse_{0, 0, 0};
    bool valid_ = false;
};

class SphereLightSampler final : public AreaLightSampler {
public:
    SphereLightSampler(RayContext& rc, const OrvoLightObjLightDesc& light, BRDF* brdf,
                       IrradianceSample* record);
    float cosThetaMax() const { return cosThetaMax_; }
    float distance() const { return d_; }

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;

private:
    Point3 centre_;
    TangentFrame frame_;
    float cosThetaMax_ = 0.0f;
    float d_ = 0.0f;
};
