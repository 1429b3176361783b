#pragma once
// FixedRateImageSampler (imageSampler_type 0): n x n samples in every pixel, n =
// fixedRate_subdivs, on the centres of an n x n grid or, with fixedRate_rand on, at stratified
// positions across and radical-inverse positions down the pixel. Every sample is spread over its
// neighbours through the filter table.

#include "core/sampling/ImageSamplerBase.h"
#include "core/sampling/PixelFilterTable.h"

class FixedRateImageSampler : public ImageSamplerBase {
public:
    void clear() override { table_.clear(); }
    const FilterTable& table() const { return table_; }

protected:
    void configure(const OrvoParams& params, const PixelFilter& filter) override;
    float edgeThreshold(const OrvoParams&) const override { return -1; }
    std::unique_ptr<RegionSampleData> makeRegionData() const override;
    bool ownsRegionData(RegionSampleData& data) const override;
    void sampleRegion(OVRegionData& region, RegionSampleData& data, RegionSampling& sampling,
                      const EdgeTest* edgeTest) override;

private:
    FilterTable table_;
    int rand_ = 0;
};
