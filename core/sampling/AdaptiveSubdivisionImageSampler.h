#pragma once
// AdaptiveSubdivisionImageSampler (imageSampler_type 2): samples the vertices of a triangle mesh
// over the region (SampleMesh), bisects where neighbouring vertices differ by more than the
// edge test allows, down to the maximum rate, and filters every pixel from the vertex samples,
// the image inside a triangle being the linear interpolation of its vertices.
//
// The filter is integrated once per sequence over the triangles of fixed template meshes
// (AdaptiveFilter, one template per pixel position within a starting cell). A pixel then walks
// the region triangles of its window together with the template triangles in the same place and
// hands each template integral to the vertices of the region leaf that covers it.

#include <memory>
#include <vector>

#include "common/BlockList.h"
#include "common/records/OVRegionData.h"
#include "core/sampling/AdaptiveSampleMesh.h"
#include "core/sampling/ImageSamplerBase.h"
#include "host/core/Point.h"

class PixelFilter;

// A triangle of a filter template: the filter's integral over it, relative to the template's
// pixel centre, and its halves where the filter reaches it.
struct TemplateTriangle {
    TemplateTriangle* child0 = nullptr; // (c, a, mid)
    TemplateTriangle* child1 = nullptr; // (b, c, mid)
    Point2 a, b, c;
    float weight = 0;
};

// The filter integrated over template meshes; built by init, read by every region thread.
class AdaptiveFilter {
public:
    void build(const PixelFilter& filter, int minRate, int maxRate);
    void clear();

    // Filters pixel (px, py) of a region mesh whose starting grid begins at integer pixel
    // (originX, originY).
    SampleResult filterPixel(const SampleMesh& mesh, int originX, int originY, int px,
                             int py) const;

    int minRate = 0;
    int templateCount = 0;
    int cellPixels = 0;  // 2^-m for m < 0, else 0
    int border = 0;      // pixels around a region
    int borderCells = 0; // starting cells in the border (m < 0), or R
    int tapRadius = 0;
    float support = 0;
    int templateQuads = 0; // starting quads per template side
    std::vector<float> totals;

private:
    TemplateTriangle* startTriangle(int t, int row, int column, int which) const {
        return starts_[((static_cast<std::size_t>(t) * templateQuads + row) * templateQuads +
                        column) *
                           2 +
                       which];
    }
    float integrate(TemplateTriangle* t, const PixelFilter& filter, Point2 centre, int depth);

    BlockList<TemplateTriangle> triangles_;
    std::vector<TemplateTriangle*> starts_; // per template, its grid of starting triangles
};

// The per-region object: the region's mesh, reused from region to region.
class AdaptiveRegionData : public RegionSampleData {
public:
    SampleMesh mesh;
};

class AdaptiveSubdivisionImageSampler : public ImageSamplerBase {
public:
    void clear() override { filter_.clear(); }
    const AdaptiveFilter& filter() const { return filter_; }

protected:
    void configure(const OrvoParams& params, const PixelFilter& filter) override;
    float edgeThreshold(const OrvoParams& params) const override;
    std::unique_ptr<RegionSampleData> makeRegionData() const override;
    bool ownsRegionData(RegionSampleData& data) const override;
    void sampleRegion(OVRegionData& region, RegionSampleData& data, RegionSampling& sampling,
                      const EdgeTest* edgeTest) override;

private:
    AdaptiveFilter filter_;
    int minRate_ = 0, maxRate_ = 0;
    int multipass_ = 0, rand_ = 0;
};
