// The irradiance-map passes: the grids, the row order and the random values of grid points,
// the modes, titles, log and abort, the calculation display, and bucket-mode regions. Camera
// rays go to a screen-ray hook that records them instead of tracing.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "common/RunMultithreaded.h"
#include "core/gi/IrradianceMapBuilder.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/sampling/SampleResult.h"
#include "host/render/Bitmap.h"
#include "tests/core/render/CoreTestSupport.h"

namespace {

// Records every camera ray of the passes and answers a fixed colour.
class RecordingHook final : public ScreenRayHook {
public:
    // One camera ray as the hook saw it. Both comparisons leave out kind and thread, so runs on
    // different numbers of threads can be compared ray by ray.
    struct Ray {
        float x, y;
        int offset;
        float time;
        int pass, kind;
        std::thread::id thread;
        bool operator<(const Ray& o) const {
            return std::tie(pass, y, x, offset, time) < std::tie(o.pass, o.y, o.x, o.offset, o.time);
        }
        bool operator==(const Ray& o) const {
            return pass == o.pass && x == o.x && y == o.y && offset == o.offset && time == o.time;
        }
    };
    void traceScreenRay(float x, float y, RayContext& rc, SampleResult& out) override {
        {
            // Several threads trace at once and share the vector. The inner block drops the lock
            // before the meeting below takes the same mutex again, which would otherwise deadlock.
            std::lock_guard l(lock);
            rays.push_back({x, y, rc.ray.qmc.qmcOffset, rc.ray.timeStart, rc.ray.passWord,
                            rc.ray.contextKind, std::this_thread::get_id()});
        }
        if (abortAtPass >= 0 && rc.ray.passWord == abortAtPass && console)
            console->setAbort(1);
        if (meetAt > 0) {
            // Each thread's first ray waits until meetAt threads have traced one, so that all
            // of them are at work however late the system starts them.
            std::unique_lock l(lock);
            if (std::find(met.begin(), met.end(), std::this_thread::get_id()) == met.end())
                met.push_back(std::this_thread::get_id());
            if (static_cast<int>(met.size()) >= meetAt)
                allMet.notify_all();
            // The thread that completes the count passes at once; with fewer than meetAt tracing
            // threads the others would wait forever.
            allMet.wait(l, [&] { return static_cast<int>(met.size()) >= meetAt; });
        }
        out = SampleResult::empty();
        out.colour = Color(1, 0.5f, 0.25f);
        out.transparency = Color(0, 0, 0);
    }
    std::vector<Ray> sorted() const {
        // Copies without taking the lock, so call it only after the tracing threads have finished.
        std::vector<Ray> r = rays;
        std::sort(r.begin(), r.end());
        return r;
    }

    std::mutex lock;
    std::vector<Ray> rays;
    int abortAtPass = -1;
    Console* console = nullptr;
    int meetAt = 0;
    std::vector<std::thread::id> met;
    std::condition_variable allMet;
};

// A core whose frame traces through the hook; GI on with the map for the first bounce.
struct Rig {
    // Rates -2 to 0 give three passes, for the default 32 x 24 image grids of 8 x 6, 16 x 12 and
    // 32 x 24 points. Tests change sd and fd before begin or region, which hand both to the core.
    explicit Rig(int w = 32, int h = 24) {
        sd.console = &console;
        OrvoParams& p = sd.params;
        p.gi_on = 1;
        p.gi_firstDiffuse_type = 0;
        p.gi_irradmap_minRate = -2;
        p.gi_irradmap_maxRate = 0;
        p.gi_irradmap_mode = 0;
        fd.imageWidth = fd.bitmapWidth = w;
        fd.imageHeight = fd.bitmapHeight = h;
        fd.fieldMask = 3;
        fd.screenRayHook = &hook;
    }
    void begin() {
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        builder.renderBegin(core);
    }
    // Sets the region and grid directly instead of through renderBegin, so that a test can build
    // one IrradianceMapJob and run a chosen pass by itself.
    void region(int x0, int y0, int x1, int y1) {
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        builder.setRegion(core, x0, y0, x1, y1);
        builder.updateGrid();
    }

    // Members are destroyed in reverse order, so the builder and the core go before the settings,
    // the hook and the console that they were given pointers to.
    RecordingConsole console;
    RecordingHook hook;
    SequenceData sd;
    FrameData fd;
    Orvo core;
    IrradianceMapBuilder builder;
};

struct GridCase {
    int w, h, minRate, maxRate;
    bool border;
    int passes, firstW, firstH;
    float spacing;
    int lastW, lastH;
};

TEST(IrradianceGrid, FollowsTheRatesAndTheRegion) {
    // The minimum rate sets the first grid: 640 pixels give 640 / 8 = 80 columns at -3 and three
    // points a pixel, 1920, at 2. A maximum below the minimum leaves one pass at the minimum. A
    // region narrower than the spacing still gets one column, and the rows follow the resulting
    // spacing: 5 x 40 at -3 has spacing 5 and 40 / 5 = 8 rows.
    const GridCase cases[] = {
        {640, 480, -3, 0, false, 4, 80, 60, 8.0f, 640, 480},
        {640, 480, -1, 1, false, 3, 320, 240, 2.0f, 1280, 960},
        {640, 480, 2, 3, false, 2, 1920, 1440, 1.0f / 3.0f, 3840, 2880},
        {640, 480, 0, -2, false, 1, 640, 480, 1.0f, 640, 480},
        {5, 40, -3, -3, false, 1, 1, 8, 5.0f, 1, 8},
        {64, 4, -3, -3, false, 1, 8, 0, 8.0f, 8, 0},
        // A bucket region always gets a row.
        {64, 4, -3, -3, true, 1, 8, 1, 8.0f, 8, 1},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.minRate << ".." << c.maxRate);
        Rig r(c.w, c.h);
        r.sd.params.gi_irradmap_minRate = c.minRate;
        r.sd.params.gi_irradmap_maxRate = c.maxRate;
        r.region(0, 0, c.w, c.h);
        r.builder.updateGrid(c.border);
        EXPECT_EQ(r.builder.passCount(), c.passes);
        EXPECT_EQ(r.builder.firstGridWidth(), c.firstW);
        EXPECT_EQ(r.builder.firstGridHeight(), c.firstH);
        EXPECT_FLOAT_EQ(r.builder.firstPassSpacing(), c.spacing);
        EXPECT_FALSE(r.builder.ratesClamped());
        // Later passes double the grid of the one before: 1920 columns at rate 2 become 3840 at
        // rate 3.
        const IrradianceMapJob last(r.builder, c.passes - 1, c.border);
        EXPECT_EQ(last.gridWidth(), c.lastW);
        EXPECT_EQ(last.gridHeight(), c.lastH);
    }
}

TEST(IrradianceGrid, RatesFarOutOfRangeAreClampedSoEveryGridFitsWithOneWarning) {
    for (auto [lo, hi] : {std::pair{-100, 100}, std::pair{40, 45}, std::pair{-60, -50}}) {
        SCOPED_TRACE(testing::Message() << lo << ".." << hi);
        Rig r(640, 480);
        r.sd.params.gi_irradmap_minRate = lo;
        r.sd.params.gi_irradmap_maxRate = hi;
        r.sd.params.gi_irradmap_mode = 2; // settings only: no passes
        r.begin();
        r.builder.computePasses(&r.console);
        r.builder.computePasses(&r.console);
        EXPECT_TRUE(r.builder.ratesClamped());
        EXPECT_GE(r.builder.passCount(), 1);
        const IrradianceMapJob last(r.builder, r.builder.passCount() - 1, true);
        EXPECT_GT(last.gridWidth(), 0);
        EXPECT_GE(last.gridHeight(), 0);
        EXPECT_LE(last.pointCount(), static_cast<long long>(INT_MAX));
        int warnings = 0;
        for (const std::string& l : r.console.lines)
            warnings += l.find("rates") != std::string::npos;
        EXPECT_EQ(warnings, 1);
    }
}

// Rows of the rays in the order one thread traced them.
std::vector<float> rowsOf(const std::vector<RecordingHook::Ray>& rays, std::thread::id t) {
    // A new entry starts whenever y changes from the thread's last one, so a row taken up twice
    // would appear twice and fail the comparisons.
    std::vector<float> rows;
    for (const auto& r : rays)
        if (r.thread == t && (rows.empty() || rows.back() != r.y))
            rows.push_back(r.y);
    return rows;
}

TEST(IrradiancePass, OneThreadGoesDownTwoMeetInTheMiddleAndEveryRowIsTracedOnce) {
    Rig r(32, 24);
    r.sd.params.gi_irradmap_minRate = r.sd.params.gi_irradmap_maxRate = -2; // 8 x 6
    r.region(0, 0, 32, 24);

    {
        IrradianceMapJob job(r.builder, 0, false);
        std::atomic<int> abort{0}, progress{0};
        // Points lie 32 / 8 = 4 pixels apart, which gives 6 rows at y 0 to 20 and 8 * 6 = 48
        // points. The last argument is the thread index; 0 starts at the first row.
        job.run(abort, progress, 0);
        EXPECT_EQ(progress.load(), 48);
        EXPECT_EQ(rowsOf(r.hook.rays, std::this_thread::get_id()),
                  (std::vector<float>{0, 4, 8, 12, 16, 20}));
        for (const auto& ray : r.hook.rays)
            EXPECT_EQ(ray.kind, kContextGIPrepass);
    }

    r.hook.rays.clear();
    // Without the meeting one thread could finish all six rows before the other starts, and the
    // other's list would be empty.
    r.hook.meetAt = 2;
    {
        IrradianceMapJob job(r.builder, 0, false);
        std::atomic<int> abort{0}, progress{0};
        std::thread down([&] { job.run(abort, progress, 0); });
        std::thread up([&] { job.run(abort, progress, 1); });
        // The ids are read before the joins, since a joined std::thread returns an empty id.
        const std::thread::id downId = down.get_id(), upId = up.get_id();
        down.join();
        up.join();
        const std::vector<float> a = rowsOf(r.hook.rays, downId), b = rowsOf(r.hook.rays, upId);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(a.front(), 0.0f);
        EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
        EXPECT_EQ(b.front(), 20.0f);
        EXPECT_TRUE(std::is_sorted(b.rbegin(), b.rend()));
        EXPECT_EQ(a.size() + b.size(), 6u);
        EXPECT_EQ(r.hook.rays.size(), 48u);
    }

    r.hook.rays.clear();
    r.hook.meetAt = 0;
    {
        IrradianceMapJob job(r.builder, 0, false);
        runMultithreaded(15, &job, nullptr, 1);
        const auto rays = r.hook.sorted();
        ASSERT_EQ(rays.size(), 48u);
        // Equal rays are neighbours after sorting, so finding no equal pair proves that no point
        // was traced twice.
        EXPECT_EQ(std::adjacent_find(rays.begin(), rays.end()), rays.end());
    }
}

TEST(IrradiancePass, LaterPassesSkipThePreviousPointsUnlessRandomizedButCountThem) {
    // Pass 1 has 16 * 12 = 192 points, of which 48 sit on a point of pass 0. Without random
    // offsets those would only repeat a ray, so they are skipped; randomized, all 192 are traced.
    for (int randomize : {0, 1}) {
        SCOPED_TRACE(randomize);
        Rig r(32, 24);
        r.sd.params.gi_irradmap_minRate = -2;
        r.sd.params.gi_irradmap_maxRate = -1; // 8 x 6, then 16 x 12
        r.sd.params.gi_irradmap_randomize = randomize;
        r.region(0, 0, 32, 24);
        IrradianceMapJob job(r.builder, 1, false);
        std::atomic<int> abort{0}, progress{0};
        job.run(abort, progress, 0);
        EXPECT_EQ(progress.load(), 16 * 12);
        EXPECT_EQ(r.hook.rays.size(), randomize ? 192u : 192u - 48u);
        for (const auto& ray : r.hook.rays) {
            EXPECT_EQ(ray.pass, 1);
            const float cx = ray.x / 2.0f, cy = ray.y / 2.0f; // cells of 2 x 2 pixels
            if (randomize)
                continue;
            EXPECT_EQ(cx, std::floor(cx));
            // Even column and even row is a pass 0 point: cell (2, 2) is pixel (4, 4), where the
            // grid of spacing 4 has its point (1, 1).
            EXPECT_FALSE(int(cx) % 2 == 0 && int(cy) % 2 == 0) << ray.x << "," << ray.y;
        }
    }
}

TEST(IrradiancePass, AGridPointDrawsTheSameValuesOnAnyNumberOfThreads) {
    std::vector<RecordingHook::Ray> seen[2];
    int k = 0;
    for (int threads : {1, 15}) {
        Rig r(40, 30);
        r.sd.params.gi_irradmap_randomize = 1;
        r.begin();
        r.builder.setThreadCount(threads);
        r.builder.computePasses(nullptr);
        // Sorting removes the order in which the threads delivered the rays, so only places and
        // drawn values are compared.
        seen[k++] = r.hook.sorted();
    }
    // 10 x 7 points, then the rows double with the columns.
    ASSERT_EQ(seen[0].size(), 10u * 7u + 20u * 14u + 40u * 28u);
    EXPECT_EQ(seen[0], seen[1]);
    // The values differ from point to point.
    EXPECT_NE(seen[0][0].offset, seen[0][1].offset);
    EXPECT_NE(seen[0][0].time, seen[0][1].time);
}

TEST(IrradiancePasses, TitlesLogAndAnAbortInTheSecondPass) {
    Rig r(64, 48);
    r.sd.params.gi_irradmap_minRate = -3;
    r.sd.params.gi_irradmap_mode = 1; // keeps what is there
    // Passes count from 0 in the rays and from 1 in the titles, so this aborts in pass 2 of 4.
    r.hook.abortAtPass = 1;
    r.hook.console = &r.console;
    r.begin();
    // The hook stores nothing in the map, so these two samples, set apart by their position, are
    // what the log must count.
    IrradianceSample a, b;
    a.normal[2] = b.normal[2] = 1;
    b.position[0] = 1;
    r.builder.mainMap().addSample(a);
    r.builder.mainMap().addSample(b);
    r.builder.computePasses(&r.console);
    std::vector<std::string> passTitles;
    for (const std::string& t : r.console.titles)
        if (t.rfind("Computing irradiance map (pass", 0) == 0)
            passTitles.push_back(t);
    EXPECT_EQ(passTitles, (std::vector<std::string>{"Computing irradiance map (pass 1 of 4)",
                                                     "Computing irradiance map (pass 2 of 4)"}));
    for (const auto& ray : r.hook.rays)
        EXPECT_LE(ray.pass, 1);
    EXPECT_TRUE(r.console.logged("Computing irradiance map (pass 2 of 4)"));
    EXPECT_FALSE(r.console.logged("Computing irradiance map (pass 3 of 4)"));
    EXPECT_TRUE(r.console.logged("Number of irradiance samples: 2\r\n"));
    // One block of 20000 records and one of 20000 nodes.
    EXPECT_TRUE(r.console.logged("Irradiance map takes 3760040 bytes (3.6 MBytes)\r\n"));
}

TEST(IrradiancePasses, ModesChooseTheTargetMapAndWhetherPassesRun) {
    struct Case {
        int mode;
        bool passes;
        int mainAfter; // samples left of the one put in before
        bool settingsWritten;
    };
    // Mode 0 empties the main map first; modes 1, 3 and 4 keep the sample and run passes. Modes 2
    // and 5 run none: 2 still writes the settings, while 5 leaves the map as it is because each
    // bucket region has a builder of its own.
    const Case cases[] = {
        {0, true, 0, true},  {1, true, 1, true}, {2, false, 1, true},
        {3, true, 1, true},  {4, true, 1, true}, {5, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig r(16, 12);
        r.sd.params.gi_irradmap_mode = c.mode;
        r.sd.params.gi_irradmap_colorThreshold = 0.3f;
        r.begin();
        IrradianceSample s;
        s.normal[2] = 1;
        r.builder.mainMap().addSample(s);
        r.builder.computePasses(&r.console);
        EXPECT_EQ(!r.hook.rays.empty(), c.passes);
        EXPECT_EQ(r.builder.mainMap().count(), c.mainAfter);
        // Whichever map the passes wrote to, the main map is current again at the end and the
        // second one is empty.
        EXPECT_EQ(&r.builder.currentMap(), &r.builder.mainMap());
        // The main map renders with the user's threshold, also after a merge.
        EXPECT_EQ(r.builder.mainMap().settings().colorThreshold == 0.3f, c.settingsWritten);
        EXPECT_EQ(r.builder.secondMap().count(), 0);
        if (c.mode == 3) {
            EXPECT_EQ(r.builder.mainMap().currentPass(), IrradianceMap::kRenderPass);
        }
    }
}

TEST(IrradiancePasses, SettingsOfTheMapFollowTheRendererSettings) {
    OrvoParams p;
    p.gi_irradmap_colorThreshold = 0.4f;
    p.gi_irradmap_normalThreshold = 0.2f;
    p.gi_irradmap_distThreshold = 0.3f;
    p.gi_irradmap_useCurrentPassSamples = 1;
    p.gi_irradmap_interpolationType = 3;
    // Pairs of simpleLookup and the expected lookupMode: 0 and 1 swap, 2 stays.
    const int lookups[3][2] = {{0, 1}, {1, 0}, {2, 2}};
    for (const auto& l : lookups) {
        p.gi_irradmap_simpleLookup = l[0];
        EXPECT_EQ(irradianceMapSettings(p, 4).lookupMode, l[1]);
    }
    // The flag needs both more than one thread and the use of current-pass samples; dropping
    // either one clears it.
    EXPECT_EQ(irradianceMapSettings(p, 4).multithreaded, 1);
    EXPECT_EQ(irradianceMapSettings(p, 1).multithreaded, 0);
    p.gi_irradmap_useCurrentPassSamples = 0;
    EXPECT_EQ(irradianceMapSettings(p, 4).multithreaded, 0);
    IrradianceMap map;
    map.applySettings(irradianceMapSettings(p, 4));
    // The map stores derived thresholds: 0.4 becomes 0.4^1.7 squared, about 0.044, and the normal
    // threshold 0.2 becomes 1 - 0.2 = 0.8. The exponents are floats widened to double, because
    // plain double literals would give slightly different values.
    EXPECT_FLOAT_EQ(map.colorThreshold(),
                    float(std::pow(std::pow(0.4, double(1.7f)), 2.0)));
    EXPECT_FLOAT_EQ(map.normalThreshold(), 0.8f);
    EXPECT_FLOAT_EQ(map.distThreshold(), float(std::pow(0.3, double(0.09f))));
    EXPECT_EQ(map.settings().screenSpace, 0);
    EXPECT_EQ(map.settings().interpolationType, 3);
    EXPECT_EQ(map.lockReads(), 0);
}

BMM_Color_64 pixel(Bitmap& b, int x, int y) {
    BMM_Color_64 c;
    b.GetLinearPixels(x, y, 1, &c);
    return c;
}

TEST(IrradianceDisplay, SampleRectsAreClippedToTheBitmapIn16BitChannels) {
    Bitmap b(10, 8);
    // The far corner is exclusive: x stops before 4 and y before 5, so (3, 4) is the last pixel
    // painted. 0.5 * 65535 = 32767.5 is cut to 32767, 2 is clamped to 65535 and -1 to 0.
    drawSampleRect(&b, Color(0.5f, 2.0f, -1.0f), Color(0.25f, 0.25f, 0.25f), -2, -3, 4, 5);
    const BMM_Color_64 in = pixel(b, 3, 4);
    EXPECT_EQ(in.r, 32767);
    EXPECT_EQ(in.g, 65535);
    EXPECT_EQ(in.b, 0);
    // Alpha is one minus the mean transparency: 1 - 0.75 / 3 = 0.75, or 49151.
    EXPECT_EQ(in.a, static_cast<std::uint16_t>((1.0f - 0.75f * 0.33333334f) * 65535.0f));
    EXPECT_EQ(pixel(b, 0, 0), in);
    EXPECT_EQ(pixel(b, 4, 4), BMM_Color_64{});
    EXPECT_EQ(pixel(b, 3, 5), BMM_Color_64{});
    // Off the bitmap or empty: nothing, no crash.
    drawSampleRect(&b, Color(1, 1, 1), Color(0, 0, 0), 8, 6, 30, 30);
    EXPECT_EQ(pixel(b, 9, 7).a, 65535);
    drawSampleRect(&b, Color(1, 1, 1), Color(0, 0, 0), 20, 20, 30, 30);
    drawSampleRect(&b, Color(1, 1, 1), Color(0, 0, 0), 5, 5, 5, 9);
    drawSampleRect(nullptr, Color(1, 1, 1), Color(0, 0, 0), 0, 0, 4, 4);
}

TEST(IrradianceDisplay, BucketRegionsPaintOnlyThemselvesAndFieldsNothing) {
    for (int fieldMask : {3, 1}) {
        SCOPED_TRACE(fieldMask);
        Rig r(64, 64);
        Bitmap bitmap(64, 64);
        r.fd.outputBitmap = &bitmap;
        r.fd.fieldMask = fieldMask;
        r.sd.params.gi_irradmap_showCalc = 1;
        r.sd.params.gi_irradmap_mode = 5;
        r.sd.params.gi_irradmap_minRate = -3;
        r.sd.params.gi_irradmap_maxRate = -2;
        r.core.beginSequence(&r.sd);
        r.core.beginFrame(&r.fd);
        BucketIrradianceBuilder bucket;
        bucket.setRegion(r.core, 16, 16, 32, 32);
        // With the ring the passes have 4 x 4 and 6 x 6 points. In the second, columns and rows
        // run from -1 to 4, and the even ones 0, 2 and 4 fall on first-pass points, so 3 * 3 = 9
        // are skipped.
        bucket.computeRegion();
        // 2 x 2 then 4 x 4 points with a ring of one around each grid.
        ASSERT_EQ(r.hook.rays.size(), 16u + (36u - 9u));
        // The ring of the first pass reaches one spacing of 8 pixels out, to x = 16 - 8 = 8 and y
        // = 16 + 2 * 8 = 32.
        bool left = false, bottom = false;
        for (const auto& ray : r.hook.rays) {
            left |= ray.x < 16.0f;
            bottom |= ray.y == 32.0f;
        }
        EXPECT_TRUE(left);
        EXPECT_TRUE(bottom);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Ring points are traced but must not be painted over neighbouring buckets; with
                // field mask 1 not even the region itself is painted.
                const bool inside = x >= 16 && x < 32 && y >= 16 && y < 32;
                EXPECT_EQ(pixel(bitmap, x, y).a, inside && fieldMask == 3 ? 65535 : 0)
                    << x << "," << y;
            }
        bucket.clear();
        EXPECT_EQ(bucket.builder()->mainMap().count(), 0);
    }
}

TEST(IrradianceBucket, AFlatRegionGetsOneRowAndTheManagerMapStaysEmpty) {
    Rig r(64, 4);
    r.sd.params.gi_irradmap_mode = 5;
    r.sd.params.gi_irradmap_minRate = r.sd.params.gi_irradmap_maxRate = -3;
    r.begin();
    r.builder.computePasses(&r.console);
    EXPECT_TRUE(r.hook.rays.empty());
    BucketIrradianceBuilder bucket;
    bucket.setRegion(r.core, 0, 0, 64, 4);
    // 4 / 8 rows rounds down to 0, which a bucket raises to 1; without that the region would get
    // no points of its own.
    bucket.computeRegion();
    // 8 x 1 points and the ring: 10 x 3.
    EXPECT_EQ(r.hook.rays.size(), 30u);
    EXPECT_EQ(r.builder.mainMap().count(), 0);
}

} // namespace
