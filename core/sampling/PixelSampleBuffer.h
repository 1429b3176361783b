#pragma once
// PixelSampleBuffer: the per-region object of the fixed-rate and two-level image samplers. It
// holds one PixelRecord per pixel of the region grown by the filter's tap radius R, so that the
// samples of the border pixels reach the region through their taps, and the two refinement
// lists of the two-level sampler. It lives in the region record, is reused by every region
// rendered with that record and only ever grows; setup starts every region from freshly
// initialised records.
//
// Each record collects two sums: `filtered` (every sample whose taps reach the pixel, weighted)
// and `own` (the samples inside the pixel, counted). Both keep the G-buffer values of the sample
// nearest to the pixel centre (ties to the later sample). Owned by one region thread; while
// its base pass is shared (BasePassSharing below), helper threads only read its geometry.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/records/OVRegionData.h"
#include "core/sampling/PixelFilterTable.h"
#include "core/sampling/SampleResult.h"

class Orvo;
class RegionSampling;
struct EdgeTest;
class BasePassShare;

struct PixelRecord {
    static constexpr std::uint32_t kMarked = 1; // chosen for refinement

    std::int32_t x = 0, y = 0;
    std::uint32_t flags = 0;
    SampleResult filtered; // distance = nearest squared distance; x, y = pixel centre
    float filteredWeight = 0;
    SampleResult own;
    std::int32_t ownCount = 0;
};

// One traced sample of a pixel as the base pass adds it: the result, where in the pixel it was
// taken and the index of the tap list it spreads through.
struct PlacedSample {
    SampleResult s;
    float sx = 0, sy = 0;
    int list = 0;
};

// The base passes of the regions in progress, open to the region threads that have no region
// of their own left, so that the frame's last buckets do not leave cores idle. A shared pass
// is cut into the rows of its grown area: the region's thread and its helpers each take the
// next untraced row; a helper keeps its row's samples, and the region's thread adds every row
// into its records in row order, a helper's row exactly as if it had traced it itself. So a
// region gives the same pixels, and traces the same rays, however many threads helped it.
// That needs samples that do not depend on what their pool traced before: the samplers share
// a pass only with samples locked to pixels and outside the GI bucket mode (whose map belongs
// to the region). One per image sampler; any thread.
class BasePassSharing {
public:
    // Traces rows of the open pass with the most rows left, on a pool of the calling thread's
    // own, until that pass has none left; false when no open pass had a row left.
    bool help(Orvo& core);

    // Opens a pass to helpers; close takes it back, waiting until its helpers have left.
    void open(BasePassShare& share);
    void close(BasePassShare& share);

private:
    std::mutex lock_;
    std::condition_variable left_;
    std::vector<BasePassShare*> open_;
};

class PixelSampleBuffer : public RegionSampleData {
public:
    PixelSampleBuffer(const FilterTable* base, const FilterTable* fine, int multipass, int rand)
        : baseTable(base), fineTable(fine), multipass(multipass), rand(rand) {}

    // Sizes and initialises the records of the region (x1, y1 exclusive) grown by R.
    void setup(int x0, int y0, int x1, int y1, RegionSampling& sampling, const EdgeTest* edge);
    // Adds one sample taken at (sx, sy) inside the pixel of record p, spreading it through the
    // taps; taps that fall outside the grown area are skipped.
    void accumulate(PixelRecord& p, const SampleResult& s, std::span<const FilterTap> taps,
                    float sx, float sy);
    // Traces sample k of the table's n^2 in pixel (x, y): on the centres of the grid, or of its
    // QMC pattern with rand on.
    void traceSample(RegionSampling& s, int x, int y, int k, const FilterTable& table,
                     PlacedSample& out) const;
    // All n^2 samples of the table in one pixel.
    void samplePixel(PixelRecord& p, const FilterTable& table);
    // Samples every pixel of the grown area with the base table; false when an abort ended it.
    // With sharing, other region threads may trace some of its rows.
    bool basePass(BasePassSharing* sharing = nullptr);
    // The base-table samples of grown row y into out (ewidth x n^2, pixel by pixel), traced
    // with the given sampling; false when an abort or stop ended it early.
    bool traceRow(int y, RegionSampling& s, PlacedSample* out, const BasePassShare* share) const;
    // Writes the region's pixels: the filtered sums normalised by their weight, the G-buffer
    // values of the nearest sample that reached the pixel.
    void writeRegion(OVRegionData& region) const;

    // Marks pixel (x, y) for refinement and appends it to list[count] when it differs from one
    // of its eight neighbours; nothing for pixels outside the area or already marked.
    void mark(PixelRecord** list, int& count, int x, int y);

    PixelRecord* record(int x, int y) {
        return records.get() + static_cast<std::ptrdiff_t>(y - ey0) * ewidth + (x - ex0);
    }
    bool inside(int x, int y) const { return x >= ex0 && x < ex1 && y >= ey0 && y < ey1; }

    std::unique_ptr<PixelRecord[]> records;
    std::unique_ptr<PixelRecord*[]> refineList, nextRefineList;
    std::int64_t capacity = 0;
    int ex0 = 0, ey0 = 0, ex1 = 0, ey1 = 0;
    int ewidth = 0, eheight = 0;
    const FilterTable* baseTable;
    const FilterTable* fineTable;
    RegionSampling* sampling = nullptr;
    const EdgeTest* edgeTest = nullptr;
    int multipass;
    int rand;

private:
    // Samples grown row y and adds it into the records.
    bool sampleRow(int y);
    // Adds a row that traceRow traced.
    void addRow(int y, const PlacedSample* row);
    bool sharedBasePass(BasePassSharing& sharing);
};
