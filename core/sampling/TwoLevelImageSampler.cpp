#include "core/sampling/TwoLevelImageSampler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/records/OrvoParams.h"
#include "core/sampling/PixelSampleBuffer.h"
#include "core/sampling/RegionSampling.h"

void TwoLevelImageSampler::configure(const OrvoParams& params, const PixelFilter& filter) {
    rand_ = params.twoLevel_rand;
    multipass_ = params.twoLevel_multipass;
    base_.build(filter, params.twoLevel_baseSubdivs, false);
    fine_.build(filter, params.twoLevel_fineSubdivs, true);
}

float TwoLevelImageSampler::edgeThreshold(const OrvoParams& params) const {
    return std::fabs(params.twoLevel_threshold);
}

std::unique_ptr<RegionSampleData> TwoLevelImageSampler::makeRegionData() const {
    return std::make_unique<PixelSampleBuffer>(&base_, &fine_, multipass_, rand_);
}

bool TwoLevelImageSampler::ownsRegionData(RegionSampleData& data) const {
    auto* buffer = dynamic_cast<PixelSampleBuffer*>(&data);
    return buffer && buffer->baseTable == &base_ && buffer->fineTable == &fine_;
}

void TwoLevelImageSampler::sampleRegion(OVRegionData& region, RegionSampleData& data,
                                        RegionSampling& sampling, const EdgeTest* edgeTest) {
    auto& b = static_cast<PixelSampleBuffer&>(data);
    b.setup(region.x0, region.y0, region.x1, region.y1, sampling, edgeTest);
    // An abort ends the base pass early, but what it accumulated is refined and filled as
    // ever: the fine passes see the abort themselves, and the fill and the write go on.
    b.basePass(basePassSharing(sampling));
    {
        // Every pixel that differs from a neighbour.
        PixelRecord** current = b.refineList.get();
        PixelRecord** next = b.nextRefineList.get();
        int count = 0;
        for (int y = b.ey0; y < b.ey1; y++)
            for (int x = b.ex0; x < b.ex1; x++)
                b.mark(current, count, x, y);

        bool aborted = false;
        while (count > 0 && !aborted) {
            for (int i = 0; i < count; i++) {
                b.samplePixel(*current[i], fine_);
                if (sampling.console.getAbort()) {
                    aborted = true;
                    break;
                }
            }
            if (aborted || !b.multipass)
                break;
            // Test the neighbourhoods of the pixels just refined; marked pixels are skipped.
            int nextCount = 0;
            for (int i = 0; i < count; i++)
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        b.mark(next, nextCount, current[i]->x + dx, current[i]->y + dy);
            std::swap(current, next);
            count = nextCount;
        }

        // Unrefined pixels stand in for their fine positions with their base average.
        for (int y = b.ey0; y < b.ey1; y++) {
            for (int x = b.ex0; x < b.ex1; x++) {
                PixelRecord& p = *b.record(x, y);
                if (p.flags & PixelRecord::kMarked)
                    continue;
                SampleResult s = p.own;
                const float n = static_cast<float>(p.ownCount);
                const float inv = std::fabs(n) > 1e-12f ? 1.0f / n : 0.0f;
                s.colour = p.own.colour * inv;
                s.transparency = p.own.transparency * inv;
                s.unclamped = p.own.unclamped * inv;
                b.accumulate(p, s, fine_.summed(), x + 0.5f, y + 0.5f);
            }
        }
    }
    b.writeRegion(region);
}
