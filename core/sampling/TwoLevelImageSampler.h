#pragma once
// TwoLevelImageSampler (imageSampler_type 1): n_b x n_b base samples in every pixel, then
// n_f x n_f fine samples in the pixels that differ from one of their eight neighbours by more
// than the edge test allows (twoLevel_threshold on colour and transparency, optionally object
// outline, material ID, normal and Z). With twoLevel_multipass the neighbourhood of every
// refined pixel is tested again until nothing more is marked. Unrefined pixels stand in for
// their fine positions with their base average, so that refined and unrefined neighbours weigh
// alike in the filtered sums.

#include "core/sampling/ImageSamplerBase.h"
#include "core/sampling/PixelFilterTable.h"

class TwoLevelImageSampler : public ImageSamplerBase {
public:
    void clear() override {
        base_.clear();
        fine_.clear();
    }
    const FilterTable& baseTable() const { return base_; }
    const FilterTable& fineTable() const { return fine_; }

protected:
    void configure(const OrvoParams& params, const PixelFilter& filter) override;
    float edgeThreshold(const OrvoParams& params) const override;
    std::unique_ptr<RegionSampleData> makeRegionData() const override;
    bool ownsRegionData(RegionSampleData& data) const override;
    void sampleRegion(OVRegionData& region, RegionSampleData& data, RegionSampling& sampling,
                      const EdgeTest* edgeTest) override;

private:
    FilterTable base_;
    FilterTable fine_;
    int rand_ = 0;
    int multipass_ = 0;
};
