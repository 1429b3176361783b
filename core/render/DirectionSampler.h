#pragma once
// DirectionSampler: what RayContext::traceSampledRays asks of the shading code that traces a
// sampled lobe (glossy reflection or refraction): a world-space direction for a pair of sample
// values, and the seed of the sampling loop. Used on the tracing thread only.

#include "host/core/Point.h"

class DirectionSampler {
public:
    // The direction for the sample values (u, v) in [0, 1); valid is cleared when the values
    // give no direction (for instance one below the surface).
    virtual Point3 sampleDirection(float u, float v, int& valid) = 0;
    // Seed of the quasi-Monte-Carlo loop over the lobe.
    virtual int getSeed() = 0;

protected:
    ~DirectionSampler() = default;
};
