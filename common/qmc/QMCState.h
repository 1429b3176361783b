#pragma once
// The quasi-Monte-Carlo state of one light path, as the sampling loops read and write it in a
// shading context: which dimensions sampling at the hit uses, the path's index offset, the
// context's place among the samples of the loop that made it, and the path's weights.
// Every shading context's ray record holds one; it is copied with the record.

#include "host/core/Color.h"

#include <cstdint>

struct QMCState {
    // First dimension that sampling at this context's hit uses.
    std::int32_t qmcDimension = 0;
    // Random index offset of the path's sequence, drawn per camera sample.
    std::int32_t qmcOffset = 0;
    // This context's position k among the n samples of the loop that made it.
    std::int32_t qmcSampleIndex = 0;
    std::int32_t qmcSampleCount = 1;
    // Product of the lobe weights along the path (1 for a camera ray).
    Color pathWeight{1, 1, 1};
    // Lobe weight of the last bounce.
    Color rayWeight{1, 1, 1};
    // Offset colour that places the start of the sampling window; 0 for children.
    Color windowOffset{0, 0, 0};
};

// The render settings that govern the adaptive sampling loops; the core fills it once per
// sequence from the settings words qmc_adaptToResult, qmc_adaptive_amount,
// qmc_adaptive_threshold and qmc_adaptive_minSamples. Defaults are the settings' defaults.
struct QMCSettings {
    float adaptToResult = 1.0f;
    float adaptiveAmount = 0.95f;
    float adaptiveThreshold = 0.01f;
    std::int32_t adaptiveMinSamples = 5;
};
