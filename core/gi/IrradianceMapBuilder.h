#pragma once
// IrradianceMapBuilder: fills the irradiance map before the image is sampled, in passes over a
// screen-space grid whose resolution doubles from pass to pass. Every grid point traces one
// camera ray; shading its hit reaches the map's lookup, which decides there whether the
// samples around the point cover it or whether GISampleComputer computes a new sample. The
// passes only choose where the rays go, in which order and on how many threads, and keep the
// map's pass bookkeeping, the merge of "Add to current map", the statistics and the display
// of the calculation in the output bitmap.
//
// The GI manager owns one builder for the whole-frame modes (computePasses once per frame); in
// bucket mode every region gets a builder of its own (BucketIrradianceBuilder: setRegion,
// computeRegion, the region's samples, clear). The region threads' context pools name the
// builder whose currentMap their lookups read.
//
// Grid: with w the region's width, the first pass has w >> -minRate points per row (at least
// one) for a negative rate, w * (minRate + 1) otherwise, and height * width / w rows; pass i
// doubles both i times. Rates are clamped so that every grid and its point count fit in 32
// bits (one warning per render); a bucket region gets at least one row.
//
// Threads: computePasses and computeRegion run on the caller's thread; a whole-frame pass runs
// on the manager's prepass threads, which share the job's row flags (under its lock) and the
// output bitmap (under one lock for every builder, so that the regions of bucket mode draw one
// at a time). Lookups run on every render thread and only read the builder.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ConsoleRef.h"
#include "common/MultithreadJob.h"
#include "common/gi/IrradianceMap.h"
#include "common/gi/SampleComputer.h"
#include "core/sampling/RegionSampling.h"
#include "host/core/Color.h"

class Orvo;
class Bitmap;
class RayContext;
struct OrvoParams;

// The user's settings as the map stores them (before the map's own transforms).
IrradianceMapSettings irradianceMapSettings(const OrvoParams& p, int threadCount);

// Paints the cell [left, right) x [top, bottom) of the bitmap (clipped to it) in the colour,
// with the alpha 1 - mean transparency, both clamped to 0..1, in 16-bit channels.
void drawSampleRect(Bitmap* bitmap, const Color& colour, const Color& transparency, int left,
                    int top, int right, int bottom);

// The lock every calculation display into the output bitmap takes.
std::mutex& outputBitmapLock();

// Computes a new irradiance sample by integrating the hemisphere at the lookup's point.
class GISampleComputer final : public SampleComputer {
public:
    explicit GISampleComputer(const Color& weight) : weight(weight) {}
    Color& computeSample(Color& out, RayContext* context, IrradianceMap& map,
                         IrradianceSample& sample) override;

    Color weight;
};

class IrradianceMapBuilder {
public:
    IrradianceMapBuilder();
    IrradianceMapBuilder(const IrradianceMapBuilder&) = delete;
    IrradianceMapBuilder& operator=(const IrradianceMapBuilder&) = delete;

    // --- sequence hooks (the manager's) ----------------------------------------------------
    void renderBegin(Orvo& core);
    void renderEnd(bool keepMainMap);

    // --- passes -----------------------------------------------------------------------------
    // The whole frame's passes by gi_irradmap_mode; console may be null.
    void computePasses(ConsoleRef console);
    void setRegion(Orvo& core, int x0, int y0, int x1, int y1);
    // The passes of one bucket-mode region into mainMap, with a ring of points around it.
    void computeRegion();
    // Empties both maps.
    void clear();
    // The grid of the region; withBorder gives a region at least one row.
    void updateGrid(bool withBorder = false);

    // The irradiance at the context's point from currentMap; secondOut (may be null) gets the
    // second colour.
    Color& lookupIrradiance(Color& out, RayContext& rc, const Color& weight, Color* secondOut);

    // Prepass threads of the frame (the manager's threadCount).
    void setThreadCount(int n) { threadCount_ = n < 1 ? 1 : n; }

    Orvo* core() const { return core_; }
    IrradianceMap& mainMap() { return mainMap_; }
    IrradianceMap& secondMap() { return secondMap_; }
    IrradianceMap& currentMap() { return *currentMap_; }
    int minRate() const { return minRate_; }
    int maxRate() const { return maxRate_; }
    int passCount() const { return passCount_; }
    int firstGridWidth() const { return firstGridWidth_; }
    int firstGridHeight() const { return firstGridHeight_; }
    float firstPassSpacing() const { return firstPassSpacing_; }
    int threadCount() const { return threadCount_; }

    // Whether the rates of the last updateGrid were clamped.
    bool ratesClamped() const { return ratesClamped_; }

private:
    friend class IrradianceMapJob;
    // Runs pass i on the grid; false when an abort ended it.
    void runPass(int pass, bool withBorder, ConsoleRef console, int threads);
    void mergeSecondMap();
    void logStatistics(ConsoleRef console);
    void warnClampedRates(ConsoleRef console);

    Orvo* core_ = nullptr;
    IrradianceMap mainMap_;
    IrradianceMap secondMap_;
    IrradianceMap* currentMap_;
    int minRate_ = 0, maxRate_ = 0;
    int firstGridWidth_ = 1, firstGridHeight_ = 1;
    int passCount_ = 1;
    float firstPassSpacing_ = 1.0f;
    int x0_ = 0, y0_ = 0, x1_ = 1, y1_ = 1;
    int threadCount_ = 1;
    bool ratesClamped_ = false;
};

// One pass of a builder over its region: the threads take whole rows (even thread indices from
// the top, odd ones from the bottom), seed the random state from the grid point, trace its
// camera ray and show what it saw.
class IrradianceMapJob final : public MultithreadJob {
public:
    IrradianceMapJob(IrradianceMapBuilder& builder, int pass, bool withBorder);
    void run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) override;

    int gridWidth() const { return gridWidth_; }
    int gridHeight() const { return gridHeight_; }
    // Points of the grid, the border ring included.
    long long pointCount() const;

private:
    bool takeRow(int row);
    void runRow(RayContext& rc, int row, std::atomic<int>& abort, std::atomic<int>& progress);

    IrradianceMapBuilder& builder_;
    Orvo& core_;
    int gridWidth_, gridHeight_;
    int pass_;
    int border_;
    int x0_, y0_, x1_, y1_;
    bool showCalc_;
    bool randomize_;
    std::vector<unsigned char> rowTaken_;
    std::mutex lock_;
};

// The irradiance map of one bucket-mode region, for the image samplers.
class BucketIrradianceBuilder final : public RegionIrradianceBuilder {
public:
    IrradianceMapBuilder* builder() override { return &builder_; }
    void setRegion(Orvo& core, int x0, int y0, int x1, int y1) override {
        builder_.setRegion(core, x0, y0, x1, y1);
    }
    void computeRegion() override { builder_.computeRegion(); }
    void clear() override { builder_.clear(); }

private:
    IrradianceMapBuilder builder_;
};

// What the render API hands to the image samplers.
RegionIrradianceFactory bucketIrradianceFactory();
