/*
 * Runs one uniform sampling pass over a region through a PixelSampleBuffer that points at the
 * filter table built by configure, then writes the channels from that buffer.
 */
#include "core/sampling/FixedRateImageSampler.h"

#include "common/records/OrvoParams.h"
#include "core/sampling/PixelSampleBuffer.h"

void FixedRateImageSampler::configure(const OrvoParams& params, const PixelFilter& filter) {
    rand_ = params.fixedRate_rand;
    table_.build(filter, params.fixedRate_subdivs, false);
}

std::unique_ptr<RegionSampleData> FixedRateImageSampler::makeRegionData() const {
    return std::make_unique<PixelSampleBuffer>(&table_, nullptr, 0, rand_);
}

bool FixedRateImageSampler::ownsRegionData(RegionSampleData& data) const {
    auto* buffer = dynamic_cast<PixelSampleBuffer*>(&data);
    // The table's address identifies the maker, since each sampler object holds its own table.
    return buffer && buffer->baseTable == &table_ && !buffer->fineTable;
}

void FixedRateImageSampler::sampleRegion(OVRegionData& region, RegionSampleData& data,
                                         RegionSampling& sampling, const EdgeTest*) {
    // The unchecked cast relies on renderRegion having asked ownsRegionData first.
    auto& buffer = static_cast<PixelSampleBuffer&>(data);
    buffer.setup(region.x0, region.y0, region.x1, region.y1, sampling, nullptr);
    buffer.basePass(basePassSharing(sampling));
    buffer.writeRegion(region);
}
