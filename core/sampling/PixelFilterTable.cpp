/*
 * Tabulates a pixel filter for an n x n grid of positions in a pixel. build writes one block of
 * tapCount taps per position, and the optional sum adds these blocks tap by tap. clear empties
 * both arrays and zeroes the sizes.
 */
#include "core/sampling/PixelFilterTable.h"

#include <stdexcept>
#include <string>

#include "core/sampling/PixelFilter.h"

// The largest subdivision count a table is built for; the settings limit it far below.
static constexpr int kMaxSubdivs = 1024;

void FilterTable::build(const PixelFilter& filter, int subdivs, bool withSum) {
    // Checked before any member changes, so a rejected count leaves the former table intact.
    if (subdivs < 1 || subdivs > kMaxSubdivs)
        throw std::invalid_argument("image sampler subdivisions " + std::to_string(subdivs) +
                                    " outside 1.." + std::to_string(kMaxSubdivs));
    n = subdivs;
    positions = n * n;
    R = tapRadius(filter.support());
    tapCount = (2 * R + 1) * (2 * R + 1);
    // The cast comes before the product because 1024 * 1024 positions of 65 * 65 taps would
    // overflow an int.
    taps_.assign(static_cast<std::size_t>(positions) * tapCount, FilterTap{});
    summed_.clear();
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            // Offset of the cell centre from the pixel centre.
            const float u = (j + 0.5f) / n - 0.5f;
            const float v = (i + 0.5f) / n - 0.5f;
            FilterTap* tap = taps_.data() + static_cast<std::size_t>(i * n + j) * tapCount;
            // Each tap belongs to the pixel (dx, dy) steps away, so the offset is taken from that
            // pixel's centre: for n = 2 the sample at u = 0.25 lies at -0.75 from the pixel with
            // dx = 1.
            for (int dy = -R; dy <= R; dy++)
                for (int dx = -R; dx <= R; dx++)
                    *tap++ = FilterTap{dx, dy, filter.weight(u - dx, v - dy)};
        }
    }
    if (withSum) {
        // Copying position 0 also brings the dx and dy of each tap, so the loop starts at 1 and
        // adds weights only.
        summed_.assign(taps_.begin(), taps_.begin() + tapCount);
        for (int p = 1; p < positions; p++) {
            const auto l = list(p);
            for (int t = 0; t < tapCount; t++)
                summed_[t].weight += l[t].weight;
        }
    }
}

void FilterTable::clear() {
    taps_ = {};
    summed_ = {};
    n = R = positions = tapCount = 0;
}
