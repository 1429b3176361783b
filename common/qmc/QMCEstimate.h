#pragma once
// The running estimate of an adaptive sampling loop and its noise test. It keeps only the sum
// and the per-channel extremes of the sample colours, so no sample is stored: the estimate has
// converged when adding one more sample as dark as the darkest or as bright as the brightest
// seen so far would move the mean by less than the threshold.

#include "host/core/Color.h"

#include <cstdint>

struct QMCEstimate {
    Color minimum{1e18f, 1e18f, 1e18f};
    Color maximum{-1e18f, -1e18f, -1e18f};
    Color sum{0, 0, 0};
    float squaredThreshold = 0;
    std::int32_t taken = 0;

    void begin(float threshold)
    {
        *this = QMCEstimate{};
        squaredThreshold = threshold * threshold;
    }

    void add(const Color& c)
    {
        sum += c;
        for (int i = 0; i < 3; i++) {
            if (c[i] < minimum[i])
                minimum[i] = c[i];
            if (c[i] > maximum[i])
                maximum[i] = c[i];
        }
        taken++;
    }

    // True when the mean would move by less than the threshold for any next sample inside the
    // colour box seen so far. Needs at least one sample.
    bool hasConverged() const
    {
        const float inv = 1.0f / float(taken);
        const float invNext = 1.0f / float(taken + 1);
        const Color mean = sum * inv;
        const Color low = mean - (sum + minimum) * invNext;
        const Color high = mean - (sum + maximum) * invNext;
        return squaredLength(low) < squaredThreshold && squaredLength(high) < squaredThreshold;
    }

private:
    static float squaredLength(const Color& c) { return c.r * c.r + c.g * c.g + c.b * c.b; }
};
