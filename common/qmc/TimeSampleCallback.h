#pragma once
// The per-sample step of the one-dimensional time-sampling loop (QMCIntegrator::integrateTime),
// with the loop's bookkeeping. The motion-blur tracers derive their accumulators from it: the
// step traces or shades the ray at one time, adds to the accumulator's own sums and returns the
// sample's colour for the noise test. Used by one thread at a time.

#include "common/qmc/QMCEstimate.h"
#include "host/core/Color.h"

#include <cstdint>

class RayContext;

class TimeSampleCallback {
public:
    virtual ~TimeSampleCallback() = default;

    // Takes the sample at `time` in the child context and returns its colour.
    virtual Color sampleAtTime(RayContext* parent, RayContext* child, float time) = 0;

    // Set by the caller: the early stop is tested once tracedSamples reaches minSamples.
    std::int32_t minSamples = 1;
    float threshold = 0;
    // Samples taken, counted by the loop; starts at 0.
    std::int32_t tracedSamples = 0;
    // The loop's bookkeeping.
    QMCEstimate estimate;
};
