#pragma once
// How OrvoMtl traces its secondary rays: child contexts by kind (mirror and glossy reflection,
// mirror refraction and the unbent continuation, glossy refraction, translucency), tracing a
// child along a direction with the background rule, and the sample sources that compute one
// glossy value at a point (the value an interpolation cache would store).
//
// Everything here runs on the shading thread; children come from the parent's pool and are
// given back by ChildRay's destructor. One child serves all samples of a loop.

#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "host/core/Color.h"

struct BRDFParams;

// Seeds of the sampling loops (added to the QMC sequence index).
constexpr int kGlossyReflectionSeed = 159729069;
constexpr int kGlossyRefractionSeed = 9999683;
constexpr int kTranslucencySeed = 13075266;
// A refraction path ends at this ray level whatever the material's depth.
constexpr int kMaxRefractionLevel = 150;
// Distance of a sample that saw nothing.
constexpr float kNoDistance = 1e18f;

// A child context of the given kind, returned to the pool at the end of the scope.
class ChildRay {
public:
    // The child of `parent` with the QMC dimension advanced by `dimensions`, `flags` added,
    // one ray level deeper, the lobe weight `weight` (multiplied into the path weight) and the
    // window offset `offset`. Every kind clears the ray-differential switch; sampled kinds
    // (`sampled`) also switch map filtering off. `diffuseBounce` counts the child as a diffuse
    // bounce. The material's environment override, when set, replaces the environment.
    ChildRay(RayContext& parent, int dimensions, int flags, const Color& weight,
             const Color& offset, bool sampled, bool diffuseBounce, const BRDFParams& params);
    ~ChildRay() { pool_->freeContext(rc_); }
    ChildRay(const ChildRay&) = delete;
    ChildRay& operator=(const ChildRay&) = delete;

    RayContext* get() const { return rc_; }
    RayContext& operator*() const { return *rc_; }
    RayContext* operator->() const { return rc_; }

private:
    RayServer* pool_;
    RayContext* rc_;
};

// Traces the child from its parent's hit point along d (not normalised) up to tMax; skips the
// parent's face when `skipParentFace`. With `background` the environment behind the child's
// transparency is added to its colour. Answers whether the child hit something.
bool traceAlong(RayContext& parent, RayContext& child, const Point3& d, bool skipParentFace,
                bool background, float tMax = 1e18f);
// The same from an arbitrary origin; the child skips the face its skipFace names.
bool traceFrom(RayContext& child, const Point3& origin, const Point3& d, bool background,
               float tMax = 1e18f);

// What a sample source answers besides its colour: the distance an interpolation cache keeps
// with the value (kNoDistance when unknown).
struct GlossySample {
    Color colour;
    float distance = kNoDistance;
};

// Computes one glossy value at a context's point by a sampling loop; `record` (may be null)
// receives what an interpolation cache stores. Made on the stack by the BRDF.
class GlossySampleSource {
public:
    virtual Color& computeSample(Color& out, RayContext* rc, GlossySample* record) = 0;

protected:
    ~GlossySampleSource() = default;
};

// The sample budget subdivs², 1 in the photon pass or, without a record, in a GI prepass.
int glossyBudget(const RayContext& rc, int subdivs, bool hasRecord);

// out = sum / count (black for no samples); the record (may be null) gets out and distance.
Color& sampleMean(Color& out, const Color& sum, int count, GlossySample* record,
                  float distance = kNoDistance);

// c^e per channel.
Color powColor(const Color& c, float e);
