#pragma once
// The integrand of the adaptive quasi-Monte-Carlo loop (QMCIntegrator::integrate). The loop calls
// one of the four sample operations per sample with the sample values in [0, 1); the callback
// writes the sample's colour and may clear `valid` to say that the sample does not count (for
// instance a direction below the surface), so that the loop draws another point instead.
// The defaults write black and leave the flag alone; a callback overrides the operation its
// integrator calls. The loop owns the bookkeeping below and initialises it on each run; the
// derived callback keeps its own result, which its caller zeroes before the loop.
// A callback is used by one thread at a time.

#include "common/qmc/QMCEstimate.h"
#include "host/core/Color.h"

#include <cstdint>

class RayContext;

class SampleCallback {
public:
    virtual ~SampleCallback() = default;

    virtual void sample6D(Color& out, RayContext* parent, RayContext* child,
                          const float values[6], int& valid);
    virtual void sample3D(Color& out, RayContext* parent, RayContext* child,
                          const float values[3], int& valid);
    virtual void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                          int& valid);
    virtual void sample1D(Color& out, RayContext* parent, RayContext* child, float value,
                          int& valid);

    // Called once after the loop with the inverse of the sampling-window width, so that the
    // callback's result accounts for the part of the domain the window left out. The default
    // has no result to scale.
    virtual void scaleResult(float factor);

    // The loop's bookkeeping.
    QMCEstimate estimate;
    std::int32_t minSamples = 0;
    Color sampleScale{1, 1, 1};
};
