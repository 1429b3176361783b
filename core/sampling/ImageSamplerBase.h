#pragma once
// ImageSamplerBase: the frame that the three image samplers share. init stores the core, reads
// the sampler's settings and builds its filter tables with the chosen pixel filter (the
// sequence's filter kernel when filtering is on and there is one, else the box filter); the
// filter object itself is not kept. renderRegion builds the region's RegionSampling, creates
// the sampler's per-region object in the region record the first time the record arrives, and
// runs the sampler's region loop.
//
// After init a sampler is only read, but for the base passes it shares: any number of region
// threads render at once, each with its own region record, per-region object and sampling
// context, and threads without a region help the base passes of the others (helpRegion).

#include <memory>

#include "core/sampling/ImageSampler.h"
#include "core/sampling/PixelSampleBuffer.h"
#include "core/sampling/RegionSampling.h"

class PixelFilter;
class RegionSampleData;
struct OrvoParams;
struct SampleResult;
struct Color;

class ImageSamplerBase : public ImageSampler {
public:
    void init(Orvo& core, FilterKernel* kernel) final;
    void renderRegion(OVRegionData& region) final;
    // Helps the shared base passes of the regions in progress.
    bool helpRegion() final { return core_ && basePasses_.help(*core_); }

    // Makes the region's irradiance map in the GI bucket mode; without one, bucket-mode regions
    // shade with the pool's builder unset.
    void setBucketFactory(RegionIrradianceFactory factory) { bucketFactory_ = std::move(factory); }

protected:
    // Reads the settings and builds the filter structures.
    virtual void configure(const OrvoParams& params, const PixelFilter& filter) = 0;
    // The colour threshold of the sampler's edge test, or a negative value for none.
    virtual float edgeThreshold(const OrvoParams& params) const = 0;
    virtual std::unique_ptr<RegionSampleData> makeRegionData() const = 0;
    // Whether a per-region object found in a region record is one this sampler made.
    virtual bool ownsRegionData(RegionSampleData& data) const = 0;
    // Samples and filters the region and writes its channel buffers.
    virtual void sampleRegion(OVRegionData& region, RegionSampleData& data,
                              RegionSampling& sampling, const EdgeTest* edgeTest) = 0;

    // Where a region's base pass may be shared with helper threads; null when its samples
    // cannot be traced apart from its pool.
    BasePassSharing* basePassSharing(const RegionSampling& s) {
        return s.shareable() ? &basePasses_ : nullptr;
    }

    Orvo* core_ = nullptr;

private:
    BasePassSharing basePasses_;
    RegionIrradianceFactory bucketFactory_;
};

// Writes one pixel of every channel the region has: colour, transparency and unclamped colour
// as given, the other channels from the sample's G-buffer values.
void writeRegionPixel(OVRegionData& region, int x, int y, const SampleResult& s,
                      const Color& colour, const Color& transparency, const Color& unclamped);
