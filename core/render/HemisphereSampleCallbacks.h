#pragma once
// The hemisphere integrands of global illumination. Each turns a sample pair (u, v) of the
// adaptive QMC loop (QMCIntegrator::integrate) into a cosine-weighted direction above the
// shading point, traces it in the loop's child context, adds the environment seen through
// what transparency remains, and accumulates what its GI caller needs:
// - IrradianceSampleCallback: traced colours (twice: the first sum is rescaled by the loop,
//   the second is kept as accumulated), the background colours alone, the inverse squared hit
//   distances and optionally the rotational gradients of both; for matte irradiance samples.
// - GISampleCallback: traced colours, inverse squared distances and optionally the colour
//   gradient; for irradiance samples and direct hemisphere integration.
// - SecondaryGISampleCallback: traced colours and the count only; for secondary bounces in the
//   lighting integrator.
// A direction below the geometric normal does not count (the loop draws another point).
//
// A callback lives on the stack of one GI computation on one thread; the gradient blocks
// belong to the caller.

#include <cstdint>

#include "common/gi/TangentFrame.h"
#include "common/qmc/SampleCallback.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

class RayContext;

// The cosine-weighted direction of the sample (u, v) in the frame: sqrt(u) along the normal.
Point3 cosineDirection(const TangentFrame& frame, float u, float v);

// Three rows of three floats, one row per colour channel: the channel's rotational gradient
// (world space).
struct GradientBlock {
    float rows[3][3] = {};
    void clear() { *this = GradientBlock{}; }
};

// What the irradiance and the GI integrands share: the frame, the traced-colour sum, the count
// of valid directions, the inverse squared hit distances and the optional gradients.
class HemisphereSampleCallback : public SampleCallback {
public:
    void scaleResult(float factor) override { colourSum *= factor; }

    std::int32_t count = 0;
    Color colourSum{0, 0, 0};
    Point3 geometricNormal;
    TangentFrame frame;
    GradientBlock* colourGradient = nullptr;
    GradientBlock* backgroundGradient = nullptr;
    float inverseDistanceSum = 0.0f;

protected:
    // Frame about frameNormal; zeroes the given gradient blocks.
    HemisphereSampleCallback(const Point3& frameNormal, const Point3& geometricNormal,
                             GradientBlock* colourGradient, GradientBlock* backgroundGradient);

    // Traces the sample (u, v) in the child. False, with valid cleared, for a direction below
    // the geometric normal. Otherwise bg is the background along it (evaluated always, or
    // only when the child stays transparent) and the child's colour includes it behind its
    // transparency; the count, colour sum, distances and gradients have taken the sample.
    bool traceSample(RayContext* parent, RayContext* child, float u, float v, int& valid,
                     bool alwaysBackground, Color& bg);
};

class IrradianceSampleCallback final : public HemisphereSampleCallback {
public:
    // Frame about the context's shading normal.
    IrradianceSampleCallback(RayContext& rc, GradientBlock* colourGradient,
                             GradientBlock* backgroundGradient);

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;

    Color backgroundSum{0, 0, 0};
    Color colourSum2{0, 0, 0}; // not rescaled by the loop
};

class GISampleCallback final : public HemisphereSampleCallback {
public:
    // Frame about the shading normal when gi_firstDiffuse_type is not 0, else about the
    // geometric normal.
    GISampleCallback(RayContext& rc, GradientBlock* colourGradient,
                     GradientBlock* backgroundGradient);

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;
};

class SecondaryGISampleCallback final : public SampleCallback {
public:
    // Zero sums, frame about the given normal.
    explicit SecondaryGISampleCallback(const Point3& shadingNormal)
        : frame(tangentFrame(shadingNormal)) {}

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;
    void scaleResult(float factor) override { colourSum *= factor; }

    Color colourSum{0, 0, 0};
    std::int32_t count = 0;
    TangentFrame frame;
};
