/*
 * Carries a region from settings to samples: init picks the pixel filter for the derived sampler's
 * configure, and renderRegion assembles the sampling context, the edge test and the per-region
 * object before it calls sampleRegion. The per-region object stays in the region record, so a
 * later call with the same record can reuse it. writeRegionPixel stores one finished pixel.
 */
#include "core/sampling/ImageSamplerBase.h"

#include "common/records/OVRegionData.h"
#include "core/render/Orvo.h"
#include "core/sampling/PixelFilter.h"
#include "core/sampling/SampleResult.h"

void ImageSamplerBase::init(Orvo& core, FilterKernel* kernel) {
    core_ = &core;
    const OrvoParams& p = core.params();
    if (p.filtering && kernel) {
        // The filter lives only for this block, so configure must read its weights now and keep no
        // reference to it.
        FilterKernelAdaptor filter(*kernel);
        configure(p, filter);
    } else {
        BoxFilter filter;
        configure(p, filter);
    }
}

void ImageSamplerBase::renderRegion(OVRegionData& region) {
    if (!core_)
        return; // never initialised: nothing to sample with
    RegionSampling sampling(*core_, region, bucketFactory_);
    // A threshold of zero still builds an edge test; only a negative one passes null to
    // sampleRegion.
    const float threshold = edgeThreshold(core_->params());
    EdgeTest edgeTest;
    if (threshold >= 0)
        edgeTest = EdgeTest::fromSettings(core_->params(), threshold);
    // A record that comes with another sampler's per-region object gets a fresh one rather than
    // being misread.
    if (!region.samplerData || !ownsRegionData(*region.samplerData))
        region.samplerData = makeRegionData();
    sampleRegion(region, *region.samplerData, sampling, threshold >= 0 ? &edgeTest : nullptr);
}

void writeRegionPixel(OVRegionData& region, int x, int y, const SampleResult& s,
                      const Color& colour, const Color& transparency, const Color& unclamped) {
    // Row-major index from the region's corner: with x0 = 64, y0 = 32 and width 48, pixel (70, 34)
    // goes to 6 + 2 * 48 = 102. The caller must pass a pixel inside the region.
    const int i = (x - region.x0) + (y - region.y0) * region.width;
    if (region.color)
        region.color[i] = colour;
    if (region.transparency)
        region.transparency[i] = transparency;
    if (region.z)
        region.z[i] = s.z;
    if (region.nodeId)
        region.nodeId[i] = s.nodeID;
    if (region.renderId)
        region.renderId[i] = s.renderID;
    if (region.mtlId)
        region.mtlId[i] = s.mtlID;
    if (region.mtlColor)
        region.mtlColor[i] = s.mtlColour;
    if (region.mtlTransparency)
        region.mtlTransparency[i] = s.mtlTransparency;
    if (region.normal)
        region.normal[i] = s.normal;
    if (region.unclampedColor)
        region.unclampedColor[i] = unclamped;
    if (region.velocity)
        region.velocity[i] = s.velocity;
}
