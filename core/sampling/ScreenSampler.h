#pragma once
// ScreenSampler: the integrand of depth of field for one image sample. Each lens sample asks
// the frame's camera sampler for the ray through the parent's image position and that lens
// position, traces it in the child context and accumulates its colour (with the background
// behind transparency) and alpha transparency; the G-buffer values come from the hit nearest
// the camera (largest negated depth along the camera's Z) among the lens rays that hit a render
// instance. A lens position without a ray counts as a black sample. The colour mapping applies
// to each lens colour before the background is added, or after it when
// colorMapping_affectBackground is on.
//
// Built on the stack of the screen-ray tracer for one image sample and used by that thread
// only; it only reads the shared camera sampler.

#include "common/qmc/SampleCallback.h"
#include "core/sampling/RayDifferentials.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

class Orvo;
class RenderObject;
class UVWSource;
struct SampleResult;

// The motion in pixels of a hit point that moves by `velocity` (world space) over the
// motion-blur interval, seen along a ray with these differentials at distance m from the ray
// start: the velocity written in the frame of the point derivatives and their normal. (0, 0)
// when the derivatives are degenerate.
Point2 motionVector(const RayDifferentials& d, float m, const Point3& velocity);

class ScreenSampler : public SampleCallback {
public:
    // The core's colour mapping of a shaded colour.
    using ColourMapping = Color (*)(const Orvo& core, const Color& c);

    // Without a mapping the lens colours are taken as shaded.
    explicit ScreenSampler(Orvo& core, ColourMapping mapping = nullptr)
        : core_(core), mapping_(mapping) {}

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;
    // The sampling window's share of the lens: colour and transparency sums and the captured
    // material values.
    void scaleResult(float factor) override;

    Color colourSum;
    Color transparencySum;
    int count = 0;
    float nearestKey = -1e30f;
    // The nearest hit's values.
    int gbufferId = 0;
    RenderObject* hitObject = nullptr;
    UVWSource* uvwSource = nullptr;
    Point3 normal{-1, -1, -1}; // world space
    Color mtlColour;
    Color mtlTransparency;
    Point2 motion;

    // The image sample of the context's image position (its ray record's screen position)
    // integrated over the lens: dof_subdivs^2 lens samples (one for a GI prepass path) in a
    // same-ray child, averaged; the G-buffer values of the nearest hit; colour and
    // transparency clamped to [0, 1].
    static void integrateLens(Orvo& core, RayContext& rc, SampleResult& out,
                              ColourMapping mapping = nullptr);

private:
    Orvo& core_;
    ColourMapping mapping_;
};
