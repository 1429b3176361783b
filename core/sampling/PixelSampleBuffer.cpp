#include "core/sampling/PixelSampleBuffer.h"

#include <algorithm>
#include <cmath>

#include "common/qmc/RadicalInverse.h"
#include "core/sampling/ImageSamplerBase.h"
#include "core/render/RayContext.h"
#include "core/sampling/RegionSampling.h"

namespace {

// Where a sample's G-buffer values go when it is the nearest one seen so far.
void takeIfNearer(SampleResult& acc, const SampleResult& s, float sx, float sy) {
    const float dx = acc.x - sx, dy = acc.y - sy;
    const float d2 = dx * dx + dy * dy;
    if (d2 <= acc.distance) {
        acc.distance = d2;
        acc.takeNearestValues(s);
    }
}

SampleResult freshAccumulator(int x, int y) {
    SampleResult a = SampleResult::empty();
    a.x = x + 0.5f;
    a.y = y + 0.5f;
    return a;
}

// The relative offsets of the neighbours an edge test compares, edge neighbours first.
constexpr int kNeighbours[8][2] = {{0, -1},  {0, 1},  {-1, 0}, {1, 0},
                                   {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

} // namespace

void PixelSampleBuffer::setup(int x0, int y0, int x1, int y1, RegionSampling& s,
                              const EdgeTest* edge) {
    sampling = &s;
    edgeTest = edge;
    const int r = baseTable->R;
    ex0 = x0 - r;
    ey0 = y0 - r;
    ex1 = x1 + r;
    ey1 = y1 + r;
    ewidth = ex1 - ex0;
    eheight = ey1 - ey0;
    const std::int64_t needed = static_cast<std::int64_t>(ewidth) * eheight;
    if (needed > capacity) {
        records.reset();
        refineList.reset();
        nextRefineList.reset();
        capacity = needed;
        records = std::make_unique<PixelRecord[]>(capacity);
        if (fineTable) {
            refineList = std::make_unique<PixelRecord*[]>(capacity);
            nextRefineList = std::make_unique<PixelRecord*[]>(capacity);
        }
    }
    PixelRecord* p = records.get();
    for (int y = ey0; y < ey1; y++) {
        for (int x = ex0; x < ex1; x++, p++) {
            p->x = x;
            p->y = y;
            p->flags = 0;
            p->filtered = freshAccumulator(x, y);
            p->filteredWeight = 0;
            p->own = freshAccumulator(x, y);
            p->ownCount = 0;
        }
    }
}

void PixelSampleBuffer::accumulate(PixelRecord& p, const SampleResult& s,
                                   std::span<const FilterTap> taps, float sx, float sy) {
    p.own.colour += s.colour;
    p.own.transparency += s.transparency;
    p.own.unclamped += s.unclamped;
    takeIfNearer(p.own, s, sx, sy);
    p.ownCount++;
    for (const FilterTap& tap : taps) {
        const int tx = p.x + tap.dx, ty = p.y + tap.dy;
        if (!inside(tx, ty))
            continue;
        PixelRecord& t = *record(tx, ty);
        t.filtered.colour += s.colour * tap.weight;
        t.filtered.transparency += s.transparency * tap.weight;
        t.filtered.unclamped += s.unclamped * tap.weight;
        // A zero-weight tap still hands on the G-buffer values of a nearer sample.
        takeIfNearer(t.filtered, s, sx, sy);
        t.filteredWeight += tap.weight;
    }
}

void PixelSampleBuffer::samplePixel(PixelRecord& p, const FilterTable& table) {
    const int n = table.n;
    const int count = n * n;
    RayContext& rc = *sampling->context;
    for (int k = 0; k < count; k++) {
        sampling->prepare(p.x, p.y, k, count);
        float su, sv;
        int list;
        if (!rand) {
            su = (k % n + 0.5f) / n;
            sv = (k / n + 0.5f) / n;
            list = k;
        } else {
            su = (k + 0.5f) / count;
            sv = static_cast<float>(radicalInverse(
                static_cast<std::uint32_t>(rc.ray.qmc.qmcOffset) + static_cast<std::uint32_t>(k),
                0));
            rc.ray.qmc.qmcDimension = 1;
            const int col = std::min(n - 1, static_cast<int>(n * su));
            const int row = std::min(n - 1, static_cast<int>(n * sv));
            list = col + n * row;
        }
        const float sx = p.x + su, sy = p.y + sv;
        SampleResult s;
        sampling->trace(sx, sy, s);
        accumulate(p, s, table.list(list), sx, sy);
    }
}

bool PixelSampleBuffer::basePass() {
    for (int y = ey0; y < ey1; y++) {
        for (int x = ex0; x < ex1; x++) {
            samplePixel(*record(x, y), *baseTable);
            if (sampling->console.getAbort())
                return false;
        }
        if (sampling->console.getAbort())
            return false;
    }
    return true;
}

void PixelSampleBuffer::writeRegion(OVRegionData& region) const {
    for (int y = region.y0; y < region.y1; y++) {
        for (int x = region.x0; x < region.x1; x++) {
            const PixelRecord& r =
                records[static_cast<std::ptrdiff_t>(y - ey0) * ewidth + (x - ex0)];
            const float w = r.filteredWeight;
            Color c, t, u;
            if (std::fabs(w) > 1e-12f) {
                const float inv = 1.0f / w;
                c = r.filtered.colour * inv;
                t = r.filtered.transparency * inv;
                u = r.filtered.unclamped * inv;
            }
            writeRegionPixel(region, x, y, r.filtered, c, t, u);
        }
    }
}

void PixelSampleBuffer::mark(PixelRecord** list, int& count, int x, int y) {
    if (!inside(x, y))
        return;
    PixelRecord& p = *record(x, y);
    if (p.flags & PixelRecord::kMarked)
        return;
    const float inv = p.ownCount ? 1.0f / p.ownCount : 0.0f;
    const Color pc = p.own.colour * inv, pt = p.own.transparency * inv;
    for (const auto& d : kNeighbours) {
        const int nx = x + d[0], ny = y + d[1];
        if (!inside(nx, ny))
            continue;
        const PixelRecord& q = *record(nx, ny);
        const float qinv = q.ownCount ? 1.0f / q.ownCount : 0.0f;
        const float g = static_cast<float>(d[0] * d[0] + d[1] * d[1]);
        if (edgeTest->differ(p.own, pc, pt, q.own, q.own.colour * qinv, q.own.transparency * qinv,
                             g)) {
            p.flags |= PixelRecord::kMarked;
            list[count++] = &p;
            return;
        }
    }
}
