#pragma once
// Shadow rays of the scene plug-ins that sample lights (the area shadow type, the area light):
// the shadow child context they trace in, where the rays start, where a light point is at the
// ray's time, and the adaptive loop over the light's samples.
//
// A lookup takes one shadow child from the shaded context's pool (newShadowChild), aims it
// once per sample and gives it back before it returns (through a ContextLease). The
// samplers are LightSampleCallback objects on the caller's stack; integrateLightSamples runs
// the core's adaptive quasi-Monte-Carlo loop over them, and afterwards their sum and count
// hold the estimate (sum / count is the mean of the counted samples).
//
// Everything here works on thread-owned contexts and stack objects: no lock, no allocation
// beyond what the context pool does when it grows.

#include <cstdint>

#include "common/qmc/SampleCallback.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

class LightDesc;
class Orvo;
class RayContext;

// Ray flag of a context that traces a shadow ray towards a light.
inline constexpr int kShadowRayFlag = 0x8;

// Shadow children sample the light with the two dimensions after their parent's; their own
// rays start behind those.
inline constexpr int kShadowChildDimensions = 2;

// A shadow child of parent from parent's pool, derived by the core's child protocol and then
// made a shadow ray towards light: QMC dimension + 2, ray depth + 1, ray level + 1, shadow
// mode, kShadowRayFlag added, light being sampled = light, no ObjectProperties; ray weight
// `weight` and path weight the parent's times `weight`. The caller aims it (aimShadowRay) and
// gives it back to the pool (a ContextLease of the parent's pool does).
RayContext* newShadowChild(RayContext& parent, LightDesc* light, const Color& weight);

// Aims the shadow child at a segment: it starts at origin and runs along traceVector up to
// the parameter tMax (1 ends it at origin + traceVector); its direction differentials are the
// parent's hit-point differentials times directionDifferentialScale. The parent's hit face
// stays skipped so that the ray cannot hit the surface it leaves.
void aimShadowRay(RayContext& child, const RayContext& parent, const Point3& origin,
                  const Point3& traceVector, float tMax, float directionDifferentialScale);

// Where shadow rays of the context's hit start: the hit point, or with smooth on and a hit
// render instance the point on that instance's smoothed surface at the ray's time.
Point3 shadowRayOrigin(RayContext& rc, bool smooth);

// The middle of the context's ray time window, in [0, 1] of the motion-blur interval.
float rayTime(const RayContext& rc);

// A light point X at ray time tau: tau * (X * M) + (1 - tau) * X with the core's motion
// transform M when the sequence blurs motion, else X.
Point3 lightPointAtTime(const Orvo& core, const Point3& x, float tau);
// The same for a direction, with the rotation part of M alone.
Point3 lightVectorAtTime(const Orvo& core, const Point3& v, float tau);

// A light sampler of the adaptive loop: its sample2D adds what it measured to `sum` and
// counts the samples that count in `count`. The loop scales the sum by the inverse of its
// sampling window when it ends.
class LightSampleCallback : public SampleCallback {
public:
    void scaleResult(float factor) override { sum *= factor; }

    Color sum{0, 0, 0};
    std::int32_t count = 0;
};

// Runs the core's adaptive QMC loop with up to n samples of sampler at parent's hit, in child
// (a shadow child of parent). offset shifts the samples along the QMC sequence, so that
// different lights and samplers use different parts of it.
void integrateLightSamples(RayContext& parent, RayContext& child, std::int32_t n,
                           LightSampleCallback& sampler, std::int32_t offset);
