/*
 * Filters a region's image from an adaptively bisected triangle mesh, using filter integrals
 * computed beforehand over template meshes. configure checks the rates and builds the templates;
 * sampleRegion then sets up, samples and refines the region's mesh before it filters a single
 * pixel. For a pixel, filterPixel lays a window of template quads over the mesh, and distribute
 * descends both triangle trees in step until the mesh stops bisecting. spread then shares the
 * remaining template weight among the vertices of that mesh leaf. The walk works only while both
 * trees list their children and vertices in the same order.
 */
#include "core/sampling/AdaptiveSubdivisionImageSampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common/records/OrvoParams.h"
#include "core/sampling/PixelFilter.h"
#include "core/sampling/RegionSampling.h"

namespace {

// The template meshes of extreme rate pairs (a coarse minimum and a fine maximum) would not fit
// in memory; past this many triangles the filter is refused with a clear message.
constexpr std::int32_t kMaxTemplateTriangles = 4 << 20;

// Compared with absolute values, since a kernel may go negative; it serves both to skip template
// triangles and to guard the final division.
constexpr float kNegligibleWeight = 1e-12f;

// What one pixel gathers from the mesh while its filter is distributed.
struct PixelGather {
    SampleResult result = SampleResult::empty();
    float cx = 0, cy = 0; // pixel centre

    // Colours, transparency and unclamped values are weighted sums, while the nearest vertex alone
    // supplies the values that cannot be blended. Nearness is squared distance from the vertex
    // position, not from its jittered sample position, and ignores w; on a tie the later vertex
    // wins.
    void add(const VertexSample& v, float w) {
        result.colour += v.sample.colour * w;
        result.transparency += v.sample.transparency * w;
        result.unclamped += v.sample.unclamped * w;
        const float dx = v.x - cx, dy = v.y - cy;
        const float d2 = dx * dx + dy * dy;
        if (d2 <= result.distance) {
            result.distance = d2;
            result.takeNearestValues(v.sample);
        }
    }
};

// Resolves template triangle q inside the region leaf t, carrying the barycentric coordinates
// (relative to t) of q's vertices; at the end each of t's vertices receives its share of q's
// integral by t's linear interpolation.
void spread(PixelGather& g, const MeshTriangle* t, const TemplateTriangle* q, const Point3& ba,
            const Point3& bb, const Point3& bc, int levels) {
    if (!q || std::fabs(q->weight) < kNegligibleWeight)
        return;
    // Going below the leaf makes the split of the weight finer: each piece is shared by its own
    // centroid instead of the leaf's.
    if (levels > 0 && q->child0) {
        const Point3 mid = (ba + bb) * 0.5f;
        // The child corners (c, a, mid) and (b, c, mid) must follow the order used in integrate,
        // or weights would go to the wrong vertices.
        spread(g, t, q->child0, bc, ba, mid, levels - 1);
        spread(g, t, q->child1, bb, bc, mid, levels - 1);
        return;
    }
    // The mean of the three barycentrics is q's centroid in t. If q is t itself, each vertex gets
    // a third; if q is t's first half, the shares of a, b and c are 1/2, 1/6 and 1/3. They sum to
    // one, so no weight is lost.
    const Point3 w = (ba + bb + bc) * (q->weight / 3.0f);
    g.add(*t->a, w.x);
    g.add(*t->b, w.y);
    g.add(*t->c, w.z);
}

// Walks mesh triangle t and template triangle q, which cover the same place relative to the pixel.
// levels counts the bisections left before the template is fine enough, and may go negative where
// the mesh is refined further, which spread treats like zero.
void distribute(PixelGather& g, const MeshTriangle* t, const TemplateTriangle* q, int levels) {
    if (!q || std::fabs(q->weight) < kNegligibleWeight)
        return;
    if (t->isBisected() && q->child0) {
        distribute(g, t->child0, q->child0, levels - 1);
        distribute(g, t->child1, q->child1, levels - 1);
        return;
    }
    // At this point q and t coincide, so q's corners are t's own corners and start with unit
    // barycentrics.
    spread(g, t, q, Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), levels);
}

} // namespace

// --- AdaptiveFilter ---------------------------------------------------------------------------

void AdaptiveFilter::clear() {
    triangles_.clear();
    starts_.clear();
    totals.clear();
    // Zero marks the filter as absent; sampleRegion tests for it before it touches the mesh.
    templateCount = 0;
}

// Stores the filter's integral in t and in all triangles made below it. A parent's weight is the
// sum of its halves, so distribute can stop at whatever depth the mesh stops and still hold the
// right integral.
float AdaptiveFilter::integrate(TemplateTriangle* t, const PixelFilter& filter, Point2 centre,
                                int depth) {
    const float minX = std::min({t->a.x, t->b.x, t->c.x}) - centre.x;
    const float maxX = std::max({t->a.x, t->b.x, t->c.x}) - centre.x;
    const float minY = std::min({t->a.y, t->b.y, t->c.y}) - centre.y;
    const float maxY = std::max({t->a.y, t->b.y, t->c.y}) - centre.y;
    // The bounding box lies wholly outside the support square, so the triangle stays childless
    // with weight zero. This pruning keeps deep templates from growing where the filter has no
    // effect.
    if (minX > support || maxX < -support || minY > support || maxY < -support) {
        t->weight = 0;
        return 0;
    }
    if (depth > 0) {
        if (triangles_.count() > kMaxTemplateTriangles)
            throw std::length_error("adaptive subdivision rates " + std::to_string(minRate) +
                                    " .. " + std::to_string(minRate + depth) +
                                    " need a filter template too large to build");
        const Point2 mid = (t->a + t->b) * 0.5f;
        TemplateTriangle* h0 = triangles_.newElement();
        TemplateTriangle* h1 = triangles_.newElement();
        *h0 = TemplateTriangle{nullptr, nullptr, t->c, t->a, mid, 0};
        *h1 = TemplateTriangle{nullptr, nullptr, t->b, t->c, mid, 0};
        t->child0 = h0;
        t->child1 = h1;
        t->weight =
            integrate(h0, filter, centre, depth - 1) + integrate(h1, filter, centre, depth - 1);
        return t->weight;
    }
    // 25 points spread over the triangle (the unit square's grid folded onto it).
    float sum = 0;
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 5; j++) {
            float g = 0.2f * (j + 0.5f), h = 0.2f * (i + 0.5f);
            // Points past the diagonal are mirrored back inside: g = 0.9, h = 0.7 becomes 0.1 and
            // 0.3. They land on points already in the grid, so inner points count twice and the
            // five on the hypotenuse count once.
            if (g + h > 1) {
                g = 1 - g;
                h = 1 - h;
            }
            const Point2 p = t->a * g + t->b * h + t->c * (1 - g - h) - centre;
            sum += filter.weight(p.x, p.y);
        }
    }
    const Point2 e1 = t->b - t->a, e2 = t->c - t->a;
    const float area = 0.5f * std::fabs(e1.x * e2.y - e1.y * e2.x);
    // Area times the mean of the 25 values, 0.04 being 1/25.
    t->weight = area * 0.04f * sum;
    return t->weight;
}

// Lays out one template per pixel position within a starting cell, or a single one when cells are
// no larger than a pixel. With m = -2 and a tap radius of 5, cells are 4 pixels wide, the border
// is 2 cells or 8 pixels, and 16 templates of 5 by 5 quads span -8 to 12.
void AdaptiveFilter::build(const PixelFilter& filter, int m, int M) {
    clear();
    minRate = m;
    // Templates reach at least one-pixel spacing even if the mesh stops coarser: rates -2 .. -1
    // still give depth 4, matching the levels that filterPixel asks for.
    const int mt = std::max(M, 0);
    support = filter.support();
    // The :: is needed because the member of the same name hides the free function.
    tapRadius = ::tapRadius(support);
    const int r = tapRadius;
    float lo, hi;
    int cells;
    if (m < 0) {
        const int c = 1 << -m;
        cellPixels = c;
        // The extra cell makes the border wider than r, whether or not r is a multiple of c.
        borderCells = r / c + 1;
        border = c * borderCells;
        templateCount = c * c;
        cells = c;
        lo = static_cast<float>(-border);
        hi = static_cast<float>(c + border);
    } else {
        cellPixels = 0;
        border = borderCells = r;
        templateCount = 1;
        cells = 1;
        lo = static_cast<float>(-r);
        hi = static_cast<float>(r + 1);
    }
    const MeshSetup grid = MeshSetup::make(lo, lo, hi, hi, m, mt, false);
    templateQuads = grid.quadsX;
    const int depth = 2 * (mt - m);
    const float step = (grid.x1 - grid.x0) / grid.quadsX;
    starts_.assign(static_cast<std::size_t>(templateCount) * templateQuads * templateQuads * 2,
                   nullptr);
    totals.assign(templateCount, 0.0f);
    for (int l = 0; l < cells; l++) {
        for (int k = 0; k < cells; k++) {
            const int index = l * cells + k;
            const Point2 centre(k + 0.5f, l + 0.5f);
            for (int i = 0; i < templateQuads; i++) {
                for (int j = 0; j < templateQuads; j++) {
                    const Point2 v00(grid.x0 + j * step, grid.y0 + i * step);
                    const Point2 v01(v00.x + step, v00.y), v10(v00.x, v00.y + step);
                    const Point2 v11(v00.x + step, v00.y + step);
                    // Both triangles share the diagonal v10-v01 as hypotenuse. filterPixel pairs
                    // them with the mesh's by index, so first and second must mean the same in
                    // both grids.
                    TemplateTriangle* first = triangles_.newElement();
                    TemplateTriangle* second = triangles_.newElement();
                    *first = TemplateTriangle{nullptr, nullptr, v10, v01, v00, 0};
                    *second = TemplateTriangle{nullptr, nullptr, v01, v10, v11, 0};
                    const std::size_t at =
                        ((static_cast<std::size_t>(index) * templateQuads + i) * templateQuads +
                         j) *
                        2;
                    starts_[at] = first;
                    starts_[at + 1] = second;
                    totals[index] += integrate(first, filter, centre, depth);
                    totals[index] += integrate(second, filter, centre, depth);
                }
            }
        }
    }
}

SampleResult AdaptiveFilter::filterPixel(const SampleMesh& mesh, int originX, int originY, int px,
                                         int py) const {
    PixelGather g;
    g.cx = px + 0.5f;
    g.cy = py + 0.5f;
    int index, qx0, qy0, levels;
    if (minRate < 0) {
        const int c = cellPixels;
        // The pixel's position within its cell picks the template, in the row-by-row order of
        // build. The remainders need a pixel at or past the origin, which the border ensures.
        index = (px - originX) % c + c * ((py - originY) % c);
        // With a border of 8 pixels and cells of 4, the region's first pixel gives 8 / 4 - 2 = 0,
        // so its window starts at the mesh's first quad.
        qx0 = (px - originX) / c - borderCells;
        qy0 = (py - originY) / c - borderCells;
        levels = -2 * minRate;
    } else {
        const int f = minRate + 1;
        index = 0;
        qx0 = f * (px - originX - tapRadius);
        qy0 = f * (py - originY - tapRadius);
        levels = 0;
    }
    for (int i = 0; i < templateQuads; i++) {
        const int row = qy0 + i;
        // Skipped quads still count in the total, so callers must give the mesh enough border for
        // a full window.
        if (row < 0 || row >= mesh.grid.quadsY)
            continue;
        for (int j = 0; j < templateQuads; j++) {
            const int col = qx0 + j;
            if (col < 0 || col >= mesh.grid.quadsX)
                continue;
            for (int which = 0; which < 2; which++)
                distribute(g, mesh.startTriangle(row, col, which),
                           startTriangle(index, i, j, which), levels);
        }
    }
    // A filter whose integral vanishes (a kernel with cancelling lobes) leaves the pixel black
    // rather than dividing by zero.
    const float total = totals[index];
    const float inv = std::fabs(total) > kNegligibleWeight ? 1.0f / total : 0.0f;
    // Only the weighted sums are normalised; the distance and the nearest vertex's values are not
    // sums.
    g.result.colour = g.result.colour * inv;
    g.result.transparency = g.result.transparency * inv;
    g.result.unclamped = g.result.unclamped * inv;
    return g.result;
}

// --- AdaptiveSubdivisionImageSampler ----------------------------------------------------------

void AdaptiveSubdivisionImageSampler::configure(const OrvoParams& params,
                                                const PixelFilter& filter) {
    minRate_ = params.adaptiveSubdivision_minRate;
    // A maximum below the minimum is raised to it, which leaves a uniform mesh without bisection.
    maxRate_ = std::max(params.adaptiveSubdivision_maxRate, minRate_);
    multipass_ = params.adaptiveSubdivision_multipass;
    rand_ = params.adaptiveSubdivision_rand;
    constexpr int kRateLimit = 16;
    if (minRate_ < -kRateLimit || maxRate_ > kRateLimit)
        throw std::invalid_argument("adaptive subdivision rates " + std::to_string(minRate_) +
                                    " .. " + std::to_string(maxRate_) + " outside -16 .. 16");
    filter_.build(filter, minRate_, maxRate_);
}

float AdaptiveSubdivisionImageSampler::edgeThreshold(const OrvoParams& params) const {
    return std::fabs(params.adaptiveSubdivision_threshold);
}

std::unique_ptr<RegionSampleData> AdaptiveSubdivisionImageSampler::makeRegionData() const {
    return std::make_unique<AdaptiveRegionData>();
}

// sampleRegion casts its data without a check, so only objects accepted here may be passed to it.
bool AdaptiveSubdivisionImageSampler::ownsRegionData(RegionSampleData& data) const {
    return dynamic_cast<AdaptiveRegionData*>(&data) != nullptr;
}

void AdaptiveSubdivisionImageSampler::sampleRegion(OVRegionData& region, RegionSampleData& data,
                                                   RegionSampling& sampling,
                                                   const EdgeTest* edgeTest) {
    if (filter_.templateCount == 0) {
        // No filter (its build was refused): the region stays empty.
        const SampleResult empty = SampleResult::empty();
        for (int y = region.y0; y < region.y1; y++)
            for (int x = region.x0; x < region.x1; x++)
                writeRegionPixel(region, x, y, empty, empty.colour, empty.transparency,
                                 empty.unclamped);
        return;
    }
    SampleMesh& mesh = static_cast<AdaptiveRegionData&>(data).mesh;
    const int b = filter_.border;
    // The mesh origin must also be the one handed to filterPixel, which derives cells and template
    // indices from it.
    const int ox = region.x0 - b, oy = region.y0 - b;
    mesh.setup(MeshSetup::make(static_cast<float>(ox), static_cast<float>(oy),
                               static_cast<float>(region.x1 + b), static_cast<float>(region.y1 + b),
                               minRate_, maxRate_, rand_ != 0),
               &sampling, edgeTest, multipass_);
    // Filtering waits for refine to return, because a pixel's window also covers triangles beyond
    // the pixel itself.
    mesh.build();
    mesh.refine();
    for (int y = region.y0; y < region.y1; y++) {
        for (int x = region.x0; x < region.x1; x++) {
            const SampleResult s = filter_.filterPixel(mesh, ox, oy, x, y);
            writeRegionPixel(region, x, y, s, s.colour, s.transparency, s.unclamped);
        }
    }
}
