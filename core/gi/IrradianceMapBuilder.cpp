/*
 * Fills an irradiance map by tracing camera rays over successively finer grids, and answers
 * irradiance lookups from it. computePasses covers the whole frame and computeRegion one bucket;
 * both derive the grid, apply the settings to the target map and run one job per pass, coarse to
 * fine. The jobs store no samples themselves: shading a traced ray leads to a lookup, and a point
 * the map can't cover is integrated by the sample computer. Lookups read currentMap_, so it has to
 * point at the target before the first pass starts. The core must be set first, by renderBegin or
 * setRegion.
 */
#include "core/gi/IrradianceMapBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/RunMultithreaded.h"
#include "common/qmc/Random.h"
#include "common/records/OrvoParams.h"
#include "core/geometry/ObjectProperties.h"
#include "core/gi/HemisphereIntegration.h"
#include "core/gi/RayLookupContext.h"
#include "core/render/HemisphereSampleCallbacks.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/sampling/SampleResult.h"
#include "host/core/Interface.h"
#include "host/render/Bitmap.h"

namespace {

constexpr const char* kSource = "IrradianceMapBuilder";

// gi_irradmap_mode values.
constexpr int kSingleFrame = 0;
constexpr int kMultiframeIncremental = 1;
// Applies the settings to the main map and runs no passes, so the samples already in it are used
// as they stand.
constexpr int kFromFile = 2;
// Computes into the second map, which is then merged into the main one.
constexpr int kAddToCurrent = 3;
constexpr int kIncrementalAdd = 4;
constexpr int kBucketMode = 5;
// gi_firstDiffuse_type: the first bounce from the irradiance map.
constexpr int kFirstBounceFromMap = 0;
// Rates beyond this make shifts of 32 and more.
constexpr int kRateLimit = 30;
// Largest grid side and point count of a pass.
constexpr std::int64_t kGridLimit = std::numeric_limits<std::int32_t>::max();

// Whether the clamped-rates warning was given in this render.
std::atomic<bool> gRatesWarned{false};

// Grid of the first pass for a width w at a rate.
std::int64_t firstWidth(std::int64_t w, int rate) {
    // 640 pixels at rate -3 give 640 >> 3 = 80 points; at rate 0 they give 640 and at rate 1 they
    // give 1280. A narrow region whose shift reaches zero still gets one point.
    if (rate < 0) {
        const std::int64_t g = w >> -rate;
        return g <= 0 ? 1 : g;
    }
    return w * (rate + 1);
}

// Whether the last pass of the rates fits in 32 bits (sides and point count, with the ring).
bool gridFits(std::int64_t w, std::int64_t h, int minRate, int passes) {
    const std::int64_t g = firstWidth(w, minRate);
    const std::int64_t gh = std::max<std::int64_t>((h * g) / w, 1);
    if (passes > 31)
        return false;
    // The last pass is the largest, so testing it covers the others. 80 x 60 points and 4 passes
    // end at 640 x 480, or 642 x 482 with the ring.
    const std::int64_t lw = (g << (passes - 1)) + 2, lh = (gh << (passes - 1)) + 2;
    if (lw > kGridLimit || lh > kGridLimit)
        return false;
    // Tests lw * lh against the limit by division, so the product itself is not formed.
    return lw <= kGridLimit / lh;
}

float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Pixel edge of cell i of n over [a, b): i * (b - a) / n + a, truncating toward zero.
int cellEdge(int i, int a, int b, int n) {
    // Neighbouring cells share an edge, so they leave no gap or overlap: three cells over [0, 10)
    // have the edges 0, 3, 6 and 10. The 64-bit product keeps large grids from overflowing.
    return static_cast<int>(static_cast<std::int64_t>(i) * (b - a) / n + a);
}

std::uint16_t channel16(float v) {
    // Clamping comes first because a value outside 0..1 would not fit the 16-bit channel. The cast
    // truncates, so 0.5 becomes 32767.
    return static_cast<std::uint16_t>(clamp01(v) * 65535.0f);
}

} // namespace

IrradianceMapSettings irradianceMapSettings(const OrvoParams& p, int threadCount) {
    IrradianceMapSettings s;
    s.colorThreshold = p.gi_irradmap_colorThreshold;
    s.normalThreshold = p.gi_irradmap_normalThreshold;
    s.distThreshold = p.gi_irradmap_distThreshold;
    s.showSamples = p.gi_irradmap_showAdaptive;
    s.interpSamples = p.gi_imap_interpSamples;
    s.calcInterpSamples = p.gi_irradmap_calcInterpSamples;
    s.insertImmediately = p.gi_irradmap_useCurrentPassSamples;
    // The flag needs both immediate insertion and more than one thread; computeRegion passes a
    // count of 1 and so turns it off.
    s.multithreaded = p.gi_irradmap_useCurrentPassSamples && threadCount > 1 ? 1 : 0;
    s.screenSpace = 0;
    // The setting lists "Nearest quad-balanced", "Nearest", "Precalc'd overlapping"; the map
    // numbers the first two the other way round.
    switch (p.gi_irradmap_simpleLookup) {
    case 0: s.lookupMode = 1; break;
    case 1: s.lookupMode = 0; break;
    default: s.lookupMode = p.gi_irradmap_simpleLookup; break;
    }
    s.interpolationType = p.gi_irradmap_interpolationType;
    return s;
}

std::mutex& outputBitmapLock() {
    // A function-local static is initialised once even when several threads arrive together, and
    // all builders get the same mutex.
    static std::mutex lock;
    return lock;
}

void drawSampleRect(Bitmap* bitmap, const Color& colour, const Color& transparency, int left,
                    int top, int right, int bottom) {
    if (!bitmap)
        return;
    const int w = bitmap->Storage() ? bitmap->Width() : 0;
    const int h = bitmap->Storage() ? bitmap->Height() : 0;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, w);
    bottom = std::min(bottom, h);
    // A rectangle wholly outside the bitmap, or a bitmap without storage, ends here; the row
    // length below would otherwise be zero or negative.
    if (right <= left || bottom <= top)
        return;
    BMM_Color_64 px;
    px.r = channel16(colour.r);
    px.g = channel16(colour.g);
    px.b = channel16(colour.b);
    px.a = channel16(1.0f - (transparency.r + transparency.g + transparency.b) * 0.33333334f);
    // The cell has one colour, so a single row is built and written once for each line.
    const std::vector<BMM_Color_64> row(static_cast<std::size_t>(right - left), px);
    for (int y = top; y < bottom; y++)
        bitmap->PutPixels(left, y, right - left, row.data());
}

// ---------------------------------------------------------------------------------------------
// New samples

Color& GISampleComputer::computeSample(Color& out, RayContext* context, IrradianceMap&,
                                       IrradianceSample& sample) {
    RayContext& rc = *context;
    const OrvoParams& p = rc.core->params();
    const ObjectProperties* props = rc.objectProperties;
    // A point without object properties receives GI at full strength.
    const float m = (props ? props->giReceive : 1.0f) * p.gi_primaryMultiplier;
    Color c1(0, 0, 0), c2(0, 0, 0);
    GradientBlock g1, g2;
    // The plain integral returns without touching its outputs once the GI depth is used up, so the
    // distance needs a valid value beforehand.
    float d = kNoValidDirectionDistance;
    if (props && props->matteSurface && props->giAmount > 0.0f) {
        // Matte surfaces keep two results: the traced colours and the unoccluded background. Both
        // come back with m already applied.
        integrateHemisphereGIMatte(c1, rc, p.gi_irradmap_subdivs, m, c2, &g1, &d, &g2);
    } else {
        // Here m weights the traced paths, while the returned mean is stored without it. There is
        // no separate background, so the second set repeats the first.
        integrateHemisphereGI(c1, rc, p.gi_irradmap_subdivs, m, &g1, &d, weight);
        c2 = c1;
        g2 = g1;
    }
    const float first[3] = {c1.r, c1.g, c1.b}, second[3] = {c2.r, c2.g, c2.b};
    for (int c = 0; c < 3; c++) {
        sample.irradiance[c] = first[c];
        sample.irradiance2[c] = second[c];
        for (int j = 0; j < 3; j++) {
            sample.gradient[c][j] = g1.rows[c][j];
            sample.gradient2[c][j] = g2.rows[c][j];
        }
    }
    sample.hitDistance = d;
    // This has to follow the copy into the sample, because it adds to the values there. It leaves
    // the second irradiance alone, and the returned colour below includes the stored lights.
    addStoredLights(rc, sample);
    out = Color(sample.irradiance[0], sample.irradiance[1], sample.irradiance[2]);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Builder

IrradianceMapBuilder::IrradianceMapBuilder() : currentMap_(&mainMap_) {
    mainMap_.applySettings(IrradianceMapSettings{});
}

void IrradianceMapBuilder::renderBegin(Orvo& core) {
    core_ = &core;
    // The flag is shared by all builders, so this reset allows one warning per render however many
    // regions there are.
    gRatesWarned = false;
    mainMap_.setConsole(core.console());
    secondMap_.setConsole(core.console());
}

void IrradianceMapBuilder::renderEnd(bool keepMainMap) {
    // The main map can outlive the render so that a later frame can add to it or reuse it. The
    // second map is working storage and is dropped either way.
    if (!keepMainMap)
        mainMap_.clear();
    secondMap_.clear();
    currentMap_ = &mainMap_;
    mainMap_.setConsole(ConsoleRef());
    secondMap_.setConsole(ConsoleRef());
}

void IrradianceMapBuilder::setRegion(Orvo& core, int x0, int y0, int x1, int y1) {
    core_ = &core;
    x0_ = x0;
    y0_ = y0;
    x1_ = x1;
    y1_ = y1;
}

void IrradianceMapBuilder::clear() {
    mainMap_.clear();
    secondMap_.clear();
}

void IrradianceMapBuilder::updateGrid(bool withBorder) {
    const OrvoParams& p = core_->params();
    int minRate = p.gi_irradmap_minRate, maxRate = p.gi_irradmap_maxRate;
    // The width is a divisor further down, so it is at least 1 even for an empty region.
    const std::int64_t w = std::max(x1_ - x0_, 1), h = std::max(y1_ - y0_, 0);
    ratesClamped_ = false;
    if (minRate < -kRateLimit || minRate > kRateLimit || maxRate < -kRateLimit ||
        maxRate > kRateLimit) {
        minRate = std::clamp(minRate, -kRateLimit, kRateLimit);
        maxRate = std::clamp(maxRate, -kRateLimit, kRateLimit);
        ratesClamped_ = true;
    }
    // Rates -3 to 0 give 4 passes. A maximum below the minimum still gives one pass.
    int passes = maxRate - minRate + 1;
    if (passes <= 0)
        passes = 1;
    // Fewer passes, then a coarser first grid, until the finest grid fits.
    while (!gridFits(w, h, minRate, passes)) {
        // Dropping a pass gives up the finest grid first. With a single pass left, lowering the
        // minimum rate shrinks the grid itself.
        ratesClamped_ = true;
        if (passes > 1)
            passes--;
        else
            minRate--;
    }
    // Keeps the reported rates in line with the reduced pass count: a minimum of -2 with 3 passes
    // ends at 0.
    if (ratesClamped_)
        maxRate = minRate + passes - 1;
    minRate_ = minRate;
    maxRate_ = maxRate;
    passCount_ = passes;
    firstGridWidth_ = static_cast<int>(firstWidth(w, minRate));
    // Rows follow the region's proportions: 480 * 80 / 640 = 60. A flat 640 x 4 region would get 4
    // * 80 / 640 = 0 rows, which the border case raises to 1.
    firstGridHeight_ = static_cast<int>((h * firstGridWidth_) / w);
    if (withBorder && firstGridHeight_ < 1)
        firstGridHeight_ = 1;
    // Pixels between neighbouring points of the first pass, 640 / 80 = 8; lookupIrradiance hands
    // it to the lookup context.
    firstPassSpacing_ = static_cast<float>(w) * (1.0f / static_cast<float>(firstGridWidth_));
}

void IrradianceMapBuilder::warnClampedRates(ConsoleRef console) {
    // The clamped test comes first, so a builder with valid rates doesn't use up the warning. The
    // atomic exchange lets one thread through when several regions arrive together.
    if (!ratesClamped_ || gRatesWarned.exchange(true))
        return;
    console.log(LOG_GIMAP, 0,
                "Warning: irradiance map rates %i .. %i are out of range; computing %i .. %i\r\n",
                core_->params().gi_irradmap_minRate, core_->params().gi_irradmap_maxRate,
                minRate_, maxRate_);
}

void IrradianceMapBuilder::runPass(int pass, bool withBorder, ConsoleRef console, int threads) {
    IrradianceMapJob job(*this, pass, withBorder);
    // A region's pass runs right here as thread 0, with local counters that no console sees;
    // computeRegion asks the console about an abort between passes.
    if (withBorder) {
        std::atomic<int> abort{0}, progress{0};
        job.run(abort, progress, 0);
        return;
    }
    console.setTotal(static_cast<int>(job.pointCount()));
    runMultithreaded(threads, &job, console.get(), 1);
}

void IrradianceMapBuilder::computePasses(ConsoleRef console) {
    const OrvoParams& p = core_->params();
    if (!p.gi_on)
        return;
    const FrameData& f = core_->frame();
    x0_ = 0;
    y0_ = 0;
    x1_ = f.imageWidth;
    y1_ = f.imageHeight;
    // The grid is derived before the first-bounce test, so its values are current even when no map
    // is computed.
    updateGrid(false);
    if (p.gi_firstDiffuse_type != kFirstBounceFromMap)
        return;
    warnClampedRates(console);

    IrradianceMap* target = currentMap_;
    switch (p.gi_irradmap_mode) {
    case kSingleFrame:
        // A single-frame map starts empty; the incremental modes below keep the samples of earlier
        // frames.
        mainMap_.clear();
        target = &mainMap_;
        break;
    case kMultiframeIncremental:
    case kFromFile:
    case kIncrementalAdd:
        target = &mainMap_;
        break;
    case kAddToCurrent:
        secondMap_.clear();
        target = &secondMap_;
        break;
    case kBucketMode:
        // Bucket mode computes its samples region by region through computeRegion, so there is
        // nothing to do for the whole frame.
        return;
    default:
        break;
    }
    const IrradianceMapSettings settings = irradianceMapSettings(p, threadCount_);
    target->applySettings(settings);
    // Lookups made during the passes go through currentMap_, so this must precede the first
    // runPass.
    currentMap_ = target;
    if (p.gi_irradmap_mode == kFromFile)
        return;

    for (int i = 0; i < passCount_; i++) {
        char text[96];
        std::snprintf(text, sizeof text, "Computing irradiance map (pass %i of %i)", i + 1,
                      passCount_);
        console.setTitle(text);
        console.log(LOG_GIMAP, 20, "%s", text);
        runPass(i, false, console, threadCount_);
        // An abort stops further passes, but the samples found so far are still merged and counted
        // below.
        if (console.getAbort())
            break;
    }
    if (p.gi_irradmap_mode == kAddToCurrent) {
        // The main map renders with the user's settings, not with those it was built with.
        mainMap_.applySettings(settings);
        mergeSecondMap();
    }
    logStatistics(console);
}

void IrradianceMapBuilder::mergeSecondMap() {
    // The records are copied, so the second map can be emptied afterwards. currentMap_ then
    // returns to the main map, where lookups find old and new samples together.
    for (BlockIterator<IrradianceSample> it = secondMap_.recordsBegin();
         const IrradianceSample* s = it.next();)
        *mainMap_.newRecord() = *s;
    secondMap_.clear();
    mainMap_.setPass(IrradianceMap::kRenderPass, true);
    currentMap_ = &mainMap_;
}

void IrradianceMapBuilder::logStatistics(ConsoleRef console) {
    // Called after any merge, so the count includes the samples that were added. The size divides
    // by 1048576 bytes: 3145728 is shown as 3.0.
    console.log(LOG_GIMAP, 20, "Number of irradiance samples: %i\r\n", mainMap_.count());
    const unsigned bytes = mainMap_.bytes();
    console.log(LOG_GIMAP, 20, "Irradiance map takes %u bytes (%.1f MBytes)\r\n", bytes,
                static_cast<double>(bytes) * (1.0 / 1048576.0));
}

void IrradianceMapBuilder::computeRegion() {
    const OrvoParams& p = core_->params();
    if (!p.gi_on || p.gi_firstDiffuse_type != kFirstBounceFromMap)
        return;
    // Relies on the core and bounds from setRegion. The samples stay in the main map for the image
    // samplers until clear is called.
    updateGrid(true);
    warnClampedRates(core_->console());
    currentMap_ = &mainMap_;
    mainMap_.clear();
    mainMap_.applySettings(irradianceMapSettings(p, 1));
    const ConsoleRef console = core_->console();
    for (int i = 0; i < passCount_; i++) {
        runPass(i, true, console, 1);
        if (console.getAbort())
            break;
    }
}

Color& IrradianceMapBuilder::lookupIrradiance(Color& out, RayContext& rc, const Color& weight,
                                              Color* secondOut) {
    RayLookupContext lookup(rc, firstPassSpacing_);
    // The computer lives on the stack for this one lookup and carries the weight into any new
    // integral.
    GISampleComputer computer(weight);
    return currentMap_->getIrradiance(out, lookup, computer, 0.0f, weight, secondOut);
}

// ---------------------------------------------------------------------------------------------
// One pass

IrradianceMapJob::IrradianceMapJob(IrradianceMapBuilder& builder, int pass, bool withBorder)
    : builder_(builder), core_(*builder.core_), gridWidth_(builder.firstGridWidth_ << pass),
      gridHeight_(builder.firstGridHeight_ << pass), pass_(pass), border_(withBorder ? 1 : 0),
      x0_(builder.x0_), y0_(builder.y0_), x1_(builder.x1_), y1_(builder.y1_),
      showCalc_(core_.params().gi_irradmap_showCalc != 0),
      randomize_(core_.params().gi_irradmap_randomize != 0),
      rowTaken_(static_cast<std::size_t>(gridHeight_) + 2, 0) {}

long long IrradianceMapJob::pointCount() const {
    // An 80 x 60 grid with its ring has 82 * 62 = 5084 points. The first factor is widened so that
    // the product is 64-bit.
    return static_cast<long long>(gridWidth_ + 2 * border_) * (gridHeight_ + 2 * border_);
}

bool IrradianceMapJob::takeRow(int row) {
    std::lock_guard l(lock_);
    // Border rows start at -1, so slot 0 belongs to that row. Test and set share one lock, which
    // gives each row to a single thread.
    unsigned char& taken = rowTaken_[static_cast<std::size_t>(row + 1)];
    if (taken)
        return false;
    taken = 1;
    return true;
}

void IrradianceMapJob::run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) {
    // Each thread has its own context pool, and the pool names the builder so that lookups during
    // shading find its map.
    RayServer pool;
    pool.core = &core_;
    pool.irradianceBuilder = &builder_;
    try {
        ContextLease lease(pool);
        RayContext& rc = *lease;
        rc.ray.contextKind = kContextGIPrepass;
        rc.filterMaps = false;
        const int rows = gridHeight_ + 2 * border_;
        for (int r = rows - 1; r >= 0 && !abort.load(); r--) {
            // With 4 rows an even thread tries 0, 1, 2, 3 and an odd one 3, 2, 1, 0. Each walks
            // the full range and skips rows already taken, so uneven rows balance out.
            const int index = (threadIndex & 1) ? r : rows - 1 - r;
            const int row = index - border_;
            if (!takeRow(row))
                continue;
            runRow(rc, row, abort, progress);
        }
    } catch (...) {
        // An exception must not leave the thread function. It ends this thread's share, and the
        // row it was on stays marked as taken.
        core_.console().unhandledException(LOG_GIMAP, "Irradiance map thread");
    }
}

void IrradianceMapJob::runRow(RayContext& rc, int row, std::atomic<int>& abort,
                              std::atomic<int>& progress) {
    const FrameData& f = core_.frame();
    Bitmap* bitmap = f.outputBitmap;
    const bool display = showCalc_ && bitmap && f.fieldMask == 3;
    const double cellW = static_cast<double>(x1_ - x0_) * (1.0 / gridWidth_);
    const double cellH = static_cast<double>(y1_ - y0_) * (1.0 / gridHeight_);
    std::uint64_t& random = *rc.random;
    for (int column = -border_; column < gridWidth_ + border_; column++) {
        // The point's own seed: the same point draws the same values on any thread.
        const std::uint32_t seed =
            (static_cast<std::uint32_t>(row) + static_cast<std::uint32_t>(y0_)) *
                static_cast<std::uint32_t>(gridWidth_) +
            static_cast<std::uint32_t>(x0_) + static_cast<std::uint32_t>(column);
        // The seed wraps in 32 bits and is then sign-extended: in row 0 of a region at the origin,
        // column -1 gives 0xffffffff and so a 64-bit state of -1.
        random = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(static_cast<std::int32_t>(seed)));
        // These draws are discarded; changing their number or the order of the draws below changes
        // the values of every point.
        for (int i = 0; i < 4; i++)
            nextRandom(random);
        QMCState& q = rc.ray.qmc;
        q.qmcOffset = static_cast<std::int32_t>(std::floor(nextRandom(random) * 65536.0));
        q.qmcSampleIndex = 0;
        q.qmcSampleCount = 1;
        const float t = static_cast<float>(nextRandom(random));
        // Start and end are equal, so the ray sees one instant. The context is reused from point
        // to point, so time, weights and sample counters are set anew each time.
        rc.ray.timeStart = rc.ray.timeEnd = t;
        q.qmcDimension = 0;
        q.pathWeight = Color(1, 1, 1);
        q.rayWeight = Color(1, 1, 1);
        q.windowOffset = Color(0, 0, 0);
        rc.ray.passWord = pass_;
        double cx = column, cy = row;
        // The jitter is drawn last, so switching it off leaves the offset and time of a point
        // unchanged.
        if (randomize_) {
            cx += nextRandom(random);
            cy += nextRandom(random);
        }
        const double sx = x0_ + cx * cellW, sy = y0_ + cy * cellH;
        // Without jitter, column 2 of 8-pixel cells lies at 16, where column 1 of the previous
        // pass's 16-pixel cells lay, so even columns in even rows were already traced. Jittered
        // points don't coincide, so none is skipped.
        const bool onPreviousPass =
            pass_ > 0 && (column & 1) == 0 && (row & 1) == 0 && !randomize_;
        if (!onPreviousPass) {
            SampleResult result;
            // The map gains its samples as a side effect of shading this ray; the result itself
            // serves the display.
            core_.traceScreenRay(static_cast<float>(sx), static_cast<float>(sy), rc, result);
            if (display) {
                // Cells are clipped to the region: a border cell never paints a neighbour.
                const int left = std::max(cellEdge(column, x0_, x1_, gridWidth_), x0_);
                const int right = std::min(cellEdge(column + 1, x0_, x1_, gridWidth_), x1_);
                const int top = std::max(cellEdge(row, y0_, y1_, gridHeight_), y0_);
                const int bottom = std::min(cellEdge(row + 1, y0_, y1_, gridHeight_), y1_);
                std::lock_guard l(outputBitmapLock());
                drawSampleRect(bitmap, result.colour, result.transparency, left, top, right,
                               bottom);
            }
        }
        // Skipped points count too, because the progress total is the full pointCount.
        progress.fetch_add(1);
        if (abort.load())
            break;
    }
    if (display) {
        const int top = std::max(y0_, cellEdge(row, y0_, y1_, gridHeight_));
        const int bottom = std::min(y1_, cellEdge(row + 1, y0_, y1_, gridHeight_));
        // Border rows clip to an empty band and need no refresh. The box's far corner is
        // inclusive, hence the - 1.
        if (bottom > top && x1_ > x0_) {
            const Box2 band(x0_, top, x1_ - 1, bottom - 1);
            std::lock_guard l(outputBitmapLock());
            bitmap->RefreshWindow(&band);
        }
    }
}

RegionIrradianceFactory bucketIrradianceFactory() {
    // Each call makes a separate builder owned by the caller, so regions share no map.
    return [] { return std::make_unique<BucketIrradianceBuilder>(); };
}
