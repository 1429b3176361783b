// The three image samplers driven through the core's render API, with a frame whose screen-ray
// hook answers every sample from a synthetic image.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/qmc/Random.h"

#include "common/records/FrameData.h"
#include "common/records/OVRegionData.h"
#include "common/records/SequenceData.h"
#include "common/SilentConsole.h"
#include "core/render/Orvo.h"
#include "core/sampling/OrvoSamplerFactory.h"
#include "core/render/RayContext.h"
#include "core/sampling/SampleResult.h"
#include "host/filter/ConeFilter.h"

namespace {

using Image = std::function<SampleResult(float, float)>;

// What the image sampler asked for one sample.
struct SampleCall {
    float x, y;
    std::int32_t qmcOffset;
    std::uint64_t randomState;
};

class SyntheticImage : public ScreenRayHook {
public:
    void traceScreenRay(float x, float y, RayContext& rc, SampleResult& out) override {
        if (before)
            before();
        out = image(x, y);
        if (record) {
            std::lock_guard lock(mutex);
            calls.push_back({x, y, rc.ray.qmc.qmcOffset, rc.pool->randomState});
        }
    }

    Image image;
    std::function<void()> before; // called first for every sample, on the sampling thread
    bool record = false;
    std::mutex mutex;
    std::vector<SampleCall> calls;
};

SampleResult colourSample(float r, float g, float b) {
    SampleResult s;
    s.colour = s.unclamped = Color(r, g, b);
    s.transparency = Color(0, 0, 0);
    s.z = -5;
    s.normal = Point3(0, 0, 1);
    return s;
}

// A zero kernel: every filter weight vanishes.
class ZeroKernel : public ConeFilter {
public:
    double KernelFn(double, double) override { return 0.0; }
};

struct Settings {
    const char* name;
    int type;
    int subdivs = 2;     // fixed rate: n; two-level: base
    int fine = 2;        // two-level
    float threshold = 1; // two-level and adaptive
    int minRate = -1, maxRate = 1;
    int rand = 0;
    int multipass = 0;
    bool filter = true; // cone filter of size 1.5 (R = 1), else the box
};

// One sequence and frame of the core with the samplers and the synthetic image installed.
class Rig {
public:
    Rig(const Settings& s, int w, int h, FilterKernel* kernel = nullptr) {
        auto factory = std::make_unique<OrvoSamplerFactory>();
        factoryView = factory.get();
        core.setSamplerFactory(std::move(factory));
        cone.SetKernelSz(1.5);
        OrvoParams& p = sd.params;
        p.imageSampler_type = s.type;
        p.fixedRate_subdivs = s.subdivs;
        p.fixedRate_rand = s.rand;
        p.twoLevel_baseSubdivs = s.subdivs;
        p.twoLevel_fineSubdivs = s.fine;
        p.twoLevel_threshold = s.threshold;
        p.twoLevel_multipass = s.multipass;
        p.twoLevel_rand = s.rand;
        p.adaptiveSubdivision_minRate = s.minRate;
        p.adaptiveSubdivision_maxRate = s.maxRate;
        p.adaptiveSubdivision_threshold = s.threshold;
        p.adaptiveSubdivision_multipass = s.multipass;
        p.adaptiveSubdivision_rand = s.rand;
        p.aaNormal_threshold = 0.1f;
        p.filtering = s.filter;
        p.qmc_lockToPixels = 1;
        p.regionChannelFlags = kChannelAll;
        sd.filterKernel = kernel ? kernel : &cone;
        fd.imageWidth = fd.bitmapWidth = w;
        fd.imageHeight = fd.bitmapHeight = h;
        fd.windowWidth = static_cast<float>(w);
        fd.windowHeight = static_cast<float>(h);
        fd.pixelAspect = 1;
        fd.fov = 1;
        fd.screenRayHook = &image;
    }
    void start() {
        core.beginSequence(&sd);
        core.beginFrame(&fd);
    }
    ~Rig() {
        core.endFrame();
        core.endSequence();
    }

    void render(OVRegionData& rd, int x0, int y0, int x1, int y1) {
        rd.x0 = x0;
        rd.y0 = y0;
        rd.x1 = x1;
        rd.y1 = y1;
        rd.width = x1 - x0;
        rd.height = y1 - y0;
        core.renderRegion(&rd);
    }

    Orvo core;
    OrvoSamplerFactory* factoryView = nullptr;
    SequenceData sd;
    FrameData fd;
    ConeFilter cone;
    SyntheticImage image;
};

Color pixel(const OVRegionData& rd, int x, int y) {
    return rd.color[(x - rd.x0) + (y - rd.y0) * rd.width];
}

std::string settingsName(const testing::TestParamInfo<Settings>& info) {
    return info.param.name;
}

// --- every sampler ----------------------------------------------------------------------------

const Settings kAllSamplers[] = {
    {"FixedGrid", 0, 3},
    {"FixedRand", 0, 3, 2, 1, -1, 1, 1},
    {"TwoLevelNoRefine", 1, 2, 3, 10},
    {"TwoLevelRefineAll", 1, 2, 3, 0, -1, 1, 0, 1},
    {"AdaptiveCoarse", 2, 2, 2, 0.0f, -1, 1},
    {"AdaptiveFine", 2, 2, 2, 0.0f, 0, 2, 0, 1},
    {"AdaptiveBox", 2, 2, 2, 0.0f, 1, 2, 0, 0, false},
};

class EverySampler : public testing::TestWithParam<Settings> {};

TEST_P(EverySampler, ConstantBackgroundGivesExactPixelsInEveryChannel) {
    Rig rig(GetParam(), 20, 14);
    SampleResult bg;
    bg.colour = Color(0.2f, 0.4f, 0.6f);
    bg.transparency = Color(0.1f, 0.2f, 0.3f);
    bg.mtlColour = Color(0.7f, 0.8f, 0.9f);
    bg.mtlTransparency = Color(0.3f, 0.2f, 0.1f);
    bg.unclamped = Color(2, 3, 4);
    bg.z = -7;
    bg.nodeID = 3;
    bg.renderID = 5;
    bg.mtlID = 9;
    bg.normal = Point3(0, 0.6f, 0.8f);
    bg.velocity = Point2(0.5f, -0.25f);
    rig.image.image = [&](float, float) { return bg; };
    rig.start();
    OVRegionData rd;
    rig.render(rd, 3, 2, 17, 11);
    for (int i = 0; i < rd.width * rd.height; i++) {
        for (int c = 0; c < 3; c++) {
            ASSERT_NEAR(rd.color[i][c], bg.colour[c], 2e-6f) << "pixel " << i;
            ASSERT_NEAR(rd.transparency[i][c], bg.transparency[c], 2e-6f) << "pixel " << i;
            ASSERT_NEAR(rd.unclampedColor[i][c], bg.unclamped[c], 1e-5f) << "pixel " << i;
            ASSERT_EQ(rd.mtlColor[i][c], bg.mtlColour[c]);
            ASSERT_EQ(rd.mtlTransparency[i][c], bg.mtlTransparency[c]);
        }
        ASSERT_EQ(rd.z[i], bg.z);
        ASSERT_EQ(rd.nodeId[i], bg.nodeID);
        ASSERT_EQ(rd.renderId[i], bg.renderID);
        ASSERT_EQ(rd.mtlId[i], bg.mtlID);
        ASSERT_EQ(rd.normal[i], bg.normal);
        ASSERT_EQ(rd.velocity[i], bg.velocity);
    }
}

// A symmetric filter over a linear image gives each pixel the image's value at its centre:
// this holds only when samples land where they should and their weights go to the right pixels.
TEST_P(EverySampler, LinearImageGivesEachPixelItsCentreValue) {
    Settings s = GetParam();
    if (s.rand)
        GTEST_SKIP() << "random positions are not symmetric within a pixel";
    Rig rig(s, 20, 14);
    rig.image.image = [](float x, float y) { return colourSample(x / 32, y / 16, 0.5f); };
    rig.start();
    OVRegionData rd;
    rig.render(rd, 2, 3, 18, 13);
    for (int y = rd.y0; y < rd.y1; y++)
        for (int x = rd.x0; x < rd.x1; x++) {
            const Color c = pixel(rd, x, y);
            ASSERT_NEAR(c.r, (x + 0.5f) / 32, 2e-5f) << x << "," << y;
            ASSERT_NEAR(c.g, (y + 0.5f) / 16, 2e-5f) << x << "," << y;
        }
}

// With pixel-locked seeds a pixel's samples get the same QMC offsets and random states however
// the image is cut, also on an image taller than wide.
TEST_P(EverySampler, PixelLockedSeedsDoNotDependOnTheRegions) {
    Settings s = GetParam();
    s.rand = 1;
    auto seedsOf = [&](const std::vector<std::array<int, 4>>& regions) {
        Rig rig(s, 12, 16);
        rig.image.image = [](float x, float y) {
            return colourSample(0.5f + 0.5f * std::sin(x * 1.3f), 0.5f + 0.5f * std::cos(y), 0);
        };
        rig.image.record = true;
        rig.start();
        for (const auto& r : regions) {
            OVRegionData rd;
            rig.render(rd, r[0], r[1], r[2], r[3]);
        }
        std::map<std::pair<float, float>, std::pair<std::int32_t, std::uint64_t>> seeds;
        for (const SampleCall& c : rig.image.calls)
            seeds[{c.x, c.y}] = {c.qmcOffset, c.randomState};
        return seeds;
    };
    const auto whole = seedsOf({{0, 0, 12, 16}});
    const auto cut = seedsOf({{0, 0, 6, 8}, {6, 0, 12, 8}, {0, 8, 6, 16}, {6, 8, 12, 16}});
    int common = 0;
    for (const auto& [pos, seed] : cut) {
        auto it = whole.find(pos);
        if (it == whole.end())
            continue;
        common++;
        ASSERT_EQ(seed, it->second) << "sample at " << pos.first << "," << pos.second;
    }
    EXPECT_GT(common, 40);
}

// The same buckets on one thread or on fifteen give the same image.
TEST_P(EverySampler, ThreadCountDoesNotChangeTheImage) {
    Settings s = GetParam();
    s.rand = 1;
    constexpr int kW = 32, kH = 24, kBucket = 8;
    auto renderOn = [&](int threads) {
        Rig rig(s, kW, kH);
        rig.image.image = [](float x, float y) {
            return colourSample(0.5f + 0.5f * std::sin(x * 0.9f + y * 0.4f), x > 13.3f ? 1.0f : 0,
                                0.25f);
        };
        rig.start();
        std::vector<Color> image(kW * kH);
        std::atomic<int> next{0};
        auto worker = [&] {
            OVRegionData rd;
            for (int b; (b = next++) < (kW / kBucket) * (kH / kBucket);) {
                const int x0 = (b % (kW / kBucket)) * kBucket, y0 = (b / (kW / kBucket)) * kBucket;
                rig.render(rd, x0, y0, x0 + kBucket, y0 + kBucket);
                for (int y = y0; y < y0 + kBucket; y++)
                    for (int x = x0; x < x0 + kBucket; x++)
                        image[y * kW + x] = pixel(rd, x, y);
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back(worker);
        for (auto& t : pool)
            t.join();
        return image;
    };
    const auto one = renderOn(1);
    const auto fifteen = renderOn(15);
    for (int i = 0; i < kW * kH; i++)
        ASSERT_EQ(one[i], fifteen[i]) << "pixel " << i % kW << "," << i / kW;
}

// A thread without a region of its own helps the base pass of the region in progress: the
// region's thread waits in its first sample until the helper has traced part of a row, so the
// helper takes rows and the region's thread traces rows ahead of the helper's. The region still
// gives the same pixels in every channel, from the same samples, each traced exactly once.
TEST(ImageSampler, HelpedBasePassGivesTheSameRegionFromTheSameSamples) {
    const Settings cases[] = {
        {"FixedGrid", 0, 3},
        {"FixedRandBox", 0, 2, 2, 1, -1, 1, 1, 0, false},
        {"TwoLevelRefineAll", 1, 2, 3, 0, -1, 1, 1, 1},
    };
    struct Result {
        std::vector<float> values;
        std::vector<std::tuple<float, float, std::int32_t, std::uint64_t>> samples;
        int helperSamples = 0;
    };
    for (const Settings& s : cases) {
        SCOPED_TRACE(s.name);
        auto renderRegion = [&](bool helped) {
            Rig rig(s, 16, 12);
            rig.image.image = [](float x, float y) {
                SampleResult r = colourSample(0.5f + 0.5f * std::sin(x * 0.9f + y * 0.4f),
                                              x > 7.3f ? 1.0f : 0, 0.25f);
                r.z = -x - 2 * y;
                r.nodeID = static_cast<int>(x) % 3;
                return r;
            };
            rig.image.record = true;
            Result result;
            std::mutex lock;
            std::condition_variable traced;
            const std::thread::id owner = std::this_thread::get_id();
            bool first = true;
            rig.image.before = [&] {
                std::unique_lock<std::mutex> hold(lock);
                if (std::this_thread::get_id() != owner) {
                    result.helperSamples++;
                    traced.notify_all();
                } else if (helped && first) {
                    first = false;
                    traced.wait_for(hold, std::chrono::seconds(20),
                                    [&] { return result.helperSamples >= 20; });
                }
            };
            rig.start();
            std::atomic<bool> finished{false};
            std::thread helper;
            if (helped)
                helper = std::thread([&] {
                    while (!finished.load()) {
                        EXPECT_GE(rig.core.helpRegions(), 0);
                        std::this_thread::yield();
                    }
                });
            OVRegionData rd;
            rig.render(rd, 2, 1, 14, 11);
            finished.store(true);
            if (helper.joinable())
                helper.join();
            for (int i = 0; i < rd.width * rd.height; i++) {
                for (int c = 0; c < 3; c++)
                    result.values.insert(result.values.end(),
                                         {rd.color[i][c], rd.transparency[i][c],
                                          rd.unclampedColor[i][c], rd.normal[i][c]});
                result.values.insert(result.values.end(),
                                     {rd.z[i], static_cast<float>(rd.nodeId[i])});
            }
            for (const SampleCall& c : rig.image.calls)
                result.samples.emplace_back(c.x, c.y, c.qmcOffset, c.randomState);
            std::sort(result.samples.begin(), result.samples.end());
            return result;
        };
        const Result alone = renderRegion(false);
        const Result helped = renderRegion(true);
        EXPECT_EQ(alone.helperSamples, 0);
        EXPECT_GE(helped.helperSamples, 20);
        EXPECT_LT(helped.helperSamples, static_cast<int>(helped.samples.size()));
        EXPECT_EQ(alone.samples, helped.samples);
        ASSERT_EQ(alone.values.size(), helped.values.size());
        for (std::size_t i = 0; i < alone.values.size(); i++)
            ASSERT_EQ(alone.values[i], helped.values[i]) << "value " << i;
    }
}

// A filter whose weights all vanish leaves the pixels black instead of dividing by zero.
TEST_P(EverySampler, VanishingFilterGivesBlackPixels) {
    ZeroKernel kernel;
    Rig rig(GetParam(), 10, 10, &kernel);
    if (!GetParam().filter)
        GTEST_SKIP() << "box filter";
    rig.image.image = [](float, float) { return colourSample(1, 1, 1); };
    rig.start();
    OVRegionData rd;
    rig.render(rd, 0, 0, 10, 10);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(rd.color[i], Color(0, 0, 0)) << "pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(Samplers, EverySampler, testing::ValuesIn(kAllSamplers), settingsName);

// --- fixed rate and two-level -----------------------------------------------------------------

TEST(FixedRateImageSampler, OneSampleAtEveryPixelCentre) {
    Rig rig(Settings{"", 0, 1, 1, 1, 0, 0, 0, 0, false}, 9, 7);
    rig.image.image = [](float x, float y) { return colourSample(x * x, y * x, 1); };
    rig.image.record = true;
    rig.start();
    OVRegionData rd;
    rig.render(rd, 1, 2, 8, 6);
    ASSERT_EQ(rig.image.calls.size(), 7u * 4u);
    for (int y = 2; y < 6; y++)
        for (int x = 1; x < 8; x++)
            EXPECT_EQ(pixel(rd, x, y), Color((x + 0.5f) * (x + 0.5f), (y + 0.5f) * (x + 0.5f), 1));
}

TEST(FixedRateImageSampler, RandomPositionsFollowTheRadicalInverse) {
    Rig rig(Settings{"", 0, 2, 1, 1, 0, 0, 1, 0, false}, 4, 4);
    rig.image.image = [](float, float) { return colourSample(0, 0, 0); };
    rig.image.record = true;
    rig.start();
    OVRegionData rd;
    rig.render(rd, 1, 1, 2, 2);
    ASSERT_EQ(rig.image.calls.size(), 4u);
    const std::uint32_t offset = static_cast<std::uint32_t>(rig.image.calls[0].qmcOffset);
    // Across: stratified by sample; down: consecutive base-2 radical inverses of the offset.
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(rig.image.calls[k].qmcOffset, rig.image.calls[0].qmcOffset);
        EXPECT_FLOAT_EQ(rig.image.calls[k].x, 1 + (k + 0.5f) / 4);
        double v = 0, f = 0.5;
        for (std::uint32_t i = offset + k; i; i >>= 1, f *= 0.5)
            v += (i & 1) * f;
        EXPECT_FLOAT_EQ(rig.image.calls[k].y, 1 + static_cast<float>(v));
    }
}

// Locked to pixels, sample k of N in pixel (x, y) of a W-wide image starts from h = x * W + y:
// the QMC offset from five generator steps on h, the pool's state four steps on k + N * h.
TEST(FixedRateImageSampler, PixelLockedSeedsFollowColumnTimesWidthPlusRow) {
    constexpr int kW = 5, kH = 3, kN = 4;
    Rig rig(Settings{"", 0, 2, 1, 1, 0, 0, 0, 0, false}, kW, kH);
    rig.image.image = [](float, float) { return colourSample(0, 0, 0); };
    rig.image.record = true;
    rig.start();
    OVRegionData rd;
    rig.render(rd, 0, 0, kW, kH);
    ASSERT_EQ(rig.image.calls.size(), size_t(kW * kH * kN));
    std::map<std::pair<int, int>, int> k;
    for (const SampleCall& c : rig.image.calls) {
        const int x = static_cast<int>(c.x), y = static_cast<int>(c.y);
        const std::int64_t h = std::int64_t(x) * kW + y;
        std::uint64_t s = static_cast<std::uint64_t>(h);
        double u = 0;
        for (int i = 0; i < 5; i++)
            u = nextRandom(s);
        std::uint64_t state = static_cast<std::uint64_t>(k[{x, y}]++ + kN * h);
        for (int i = 0; i < 4; i++)
            nextRandom(state);
        SCOPED_TRACE(::testing::Message() << "sample at " << c.x << "," << c.y);
        EXPECT_EQ(c.qmcOffset, static_cast<std::int32_t>(std::floor(65536.0 * u)));
        EXPECT_EQ(c.randomState, state);
    }
}

TEST(FixedRateImageSampler, TallImageSeedsDoNotCollide) {
    // Column times width plus row would give pixels (1, 0) and (0, 12) the same seed.
    Rig rig(Settings{"", 0, 1, 1, 1, 0, 0, 0, 0, false}, 12, 16);
    rig.image.image = [](float, float) { return colourSample(0, 0, 0); };
    rig.image.record = true;
    rig.start();
    OVRegionData rd;
    rig.render(rd, 0, 0, 12, 16);
    std::map<std::uint64_t, std::pair<float, float>> byState;
    for (const SampleCall& c : rig.image.calls) {
        auto [it, fresh] = byState.emplace(c.randomState, std::pair{c.x, c.y});
        EXPECT_TRUE(fresh) << "pixels " << c.x << "," << c.y << " and " << it->second.first << ","
                           << it->second.second << " share a seed";
    }
}

// Samples per pixel of a two-level render of a black image with one bright pixel at (5, 5).
std::map<std::pair<int, int>, int> twoLevelCounts(int multipass) {
    Rig rig(Settings{"", 1, 1, 2, 0.1f, 0, 0, 0, multipass, false}, 12, 12);
    rig.image.image = [](float x, float y) {
        const bool bright = x >= 5 && x < 6 && y >= 5 && y < 6;
        return colourSample(bright, bright, bright);
    };
    rig.image.record = true;
    rig.start();
    OVRegionData rd;
    rig.render(rd, 0, 0, 12, 12);
    std::map<std::pair<int, int>, int> counts;
    for (const SampleCall& c : rig.image.calls)
        counts[{static_cast<int>(c.x), static_cast<int>(c.y)}]++;
    return counts;
}

TEST(TwoLevelImageSampler, BrightPixelRefinesItselfAndItsEightNeighbours) {
    for (int multipass : {0, 1}) {
        const auto counts = twoLevelCounts(multipass);
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 12; x++) {
                const bool near = std::abs(x - 5) <= 1 && std::abs(y - 5) <= 1;
                EXPECT_EQ(counts.at({x, y}), near ? 5 : 1)
                    << "pixel " << x << "," << y << " multipass " << multipass;
            }
    }
}

// Columns: x in [6, 7) is bright, and so is a thin line at x in [5.7, 5.8) that the base sample
// of column 5 (at its centre) misses. The first pass marks columns 5 to 7; refining column 5
// finds the line, so with multipass its neighbour column 4 is tested again and refined too.
TEST(TwoLevelImageSampler, MultipassTestsTheNeighboursOfRefinedPixelsAgain) {
    for (int multipass : {0, 1}) {
        Rig rig(Settings{"", 1, 1, 2, 0.1f, 0, 0, 0, multipass, false}, 12, 4);
        rig.image.image = [](float x, float) {
            const bool bright = (x >= 6 && x < 7) || (x >= 5.7f && x < 5.8f);
            return colourSample(bright, bright, bright);
        };
        rig.image.record = true;
        rig.start();
        OVRegionData rd;
        rig.render(rd, 0, 0, 12, 4);
        std::map<int, int> perColumn;
        for (const SampleCall& c : rig.image.calls)
            perColumn[static_cast<int>(c.x)]++;
        for (int x = 0; x < 12; x++) {
            const bool refined = (x >= 5 && x <= 7) || (multipass && x == 4);
            EXPECT_EQ(perColumn[x], 4 * (refined ? 5 : 1))
                << "column " << x << " multipass " << multipass;
        }
    }
}

TEST(TwoLevelImageSampler, ReusedRecordStartsAFreshRegion) {
    Rig rig(Settings{"", 1, 1, 2, 0.1f, 0, 0, 0, 0, true}, 30, 30);
    float level = 1;
    rig.image.image = [&](float, float) { return colourSample(level, level, level); };
    rig.start();
    OVRegionData rd;
    rig.render(rd, 0, 0, 4, 4);
    level = 0.25f;
    rig.render(rd, 10, 10, 22, 19); // larger: the buffer regrows
    for (int i = 0; i < rd.width * rd.height; i++)
        ASSERT_NEAR(rd.color[i].r, 0.25f, 1e-6f);
    level = 0.5f;
    rig.render(rd, 1, 1, 3, 3); // smaller: the buffer is reused
    for (int i = 0; i < 4; i++)
        ASSERT_NEAR(rd.color[i].r, 0.5f, 1e-6f);
}

// --- adaptive subdivision ---------------------------------------------------------------------

TEST(AdaptiveSubdivisionImageSampler, RefinesOnlyAlongAStepEdge) {
    Rig rig(Settings{"", 2, 1, 1, 0.1f, 0, 2, 0, 1, true}, 24, 16);
    rig.image.image = [](float x, float) {
        const float v = x < 10.3f ? 0.0f : 1.0f;
        return colourSample(v, v, v);
    };
    rig.image.record = true;
    rig.start();
    OVRegionData rd;
    rig.render(rd, 0, 0, 24, 16);
    int added = 0;
    for (const SampleCall& c : rig.image.calls) {
        if (c.x == std::floor(c.x) && c.y == std::floor(c.y))
            continue; // a starting vertex
        added++;
        EXPECT_LT(std::fabs(c.x - 10.3f), 1.5f) << "refined at " << c.x << "," << c.y;
    }
    EXPECT_GT(added, 16);
    // Far from the edge the pixels are exact.
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(pixel(rd, 2, y).r, 0.0f);
        EXPECT_NEAR(pixel(rd, 20, y).r, 1.0f, 1e-6f);
    }
}

// The GI bucket mode computes a region's irradiance map before its first sample and clears it
// after its last.
TEST(ImageSampler, BucketModeMapBracketsTheRegion) {
    std::vector<std::string> events;
    struct Builder : RegionIrradianceBuilder {
        explicit Builder(std::vector<std::string>& e) : events(e) {}
        IrradianceMapBuilder* builder() override { return nullptr; }
        void setRegion(Orvo&, int x0, int y0, int x1, int y1) override {
            events.push_back("region " + std::to_string(x0) + "," + std::to_string(y0) + "," +
                             std::to_string(x1) + "," + std::to_string(y1));
        }
        void computeRegion() override { events.push_back("compute"); }
        void clear() override { events.push_back("clear"); }
        std::vector<std::string>& events;
    };
    Rig rig(Settings{"", 0, 1, 1, 1, 0, 0, 0, 0, false}, 4, 4);
    rig.sd.params.gi_irradmap_mode = 5;
    rig.factoryView->setBucketFactory([&] { return std::make_unique<Builder>(events); });
    rig.image.image = [&](float, float) {
        if (events.back() != "sample")
            events.push_back("sample");
        return colourSample(0, 0, 0);
    };
    rig.start();
    OVRegionData rd;
    rig.render(rd, 1, 1, 3, 2);
    EXPECT_EQ(events, (std::vector<std::string>{"region 1,1,3,2", "compute", "sample", "clear"}));
}

} // namespace

namespace {

// Renders a 6 x 4 region whose third sample sets the abort flag; `samples` counts them.
void renderAbortedAtTheThirdSample(const Settings& s, OVRegionData& rd, int& samples) {
    SilentConsole console;
    Rig rig(s, 6, 4);
    rig.sd.console = &console;
    samples = 0;
    rig.image.image = [&](float, float) {
        if (++samples == 3)
            console.setAbort(1);
        return colourSample(1, 1, 1);
    };
    rig.start();
    rig.render(rd, 0, 0, 6, 4);
}

// An abort seen during the base pass ends it; the region is still written, and pixels no sample
// reached are empty.
TEST(ImageSampler, AbortEndsSamplingAndLeavesEmptyPixels) {
    OVRegionData rd;
    int samples = 0;
    renderAbortedAtTheThirdSample(Settings{"", 0, 1, 1, 1, 0, 0, 0, 0, false}, rd, samples);
    EXPECT_EQ(samples, 3);
    for (int i = 0; i < 24; i++) {
        const bool sampled = i < 3;
        EXPECT_EQ(rd.color[i], sampled ? Color(1, 1, 1) : Color(0, 0, 0)) << "pixel " << i;
        EXPECT_EQ(rd.z[i], sampled ? -5.0f : -1e32f) << "pixel " << i;
        EXPECT_EQ(rd.normal[i], sampled ? Point3(0, 0, 1) : Point3(-1, -1, -1)) << "pixel " << i;
    }
}

// The two-level sampler aborted in its base pass still writes the region from what it has:
// the refinement sees the abort at once, and every pixel it did not mark gets its fill (its
// own base average at its centre). With the cone filter the first samples, in the border row
// above the region, reach the top row; the fills of the top row's own empty pixels weigh in
// there as black. A threshold no pixel exceeds leaves every pixel unmarked.
TEST(TwoLevelImageSampler, AbortInTheBasePassStillFillsTheUnmarkedPixels) {
    OVRegionData rd;
    int samples = 0;
    renderAbortedAtTheThirdSample(Settings{"", 1, 1, 2, 1000, 0, 0, 0, 0, true}, rd, samples);
    EXPECT_EQ(samples, 3);
    const float reached = pixel(rd, 0, 0).r;
    EXPECT_GT(reached, 0.0f);
    EXPECT_LT(reached, 1.0f) << "the pixel's own fill is missing";
    EXPECT_EQ(pixel(rd, 5, 3), Color(0, 0, 0));
}

// A region record that held another sampler's per-region object is given a fresh one.
TEST(ImageSampler, RecordOfAnotherSamplerGetsItsOwnRegionObject) {
    OVRegionData rd;
    {
        Rig adaptive(Settings{"", 2, 1, 1, 1, 0, 1}, 8, 8);
        adaptive.image.image = [](float, float) { return colourSample(0.5f, 0.5f, 0.5f); };
        adaptive.start();
        adaptive.render(rd, 0, 0, 8, 8);
    }
    Rig fixed(Settings{"", 0, 2}, 8, 8);
    fixed.image.image = [](float, float) { return colourSample(0.25f, 0.25f, 0.25f); };
    fixed.start();
    fixed.render(rd, 0, 0, 8, 8);
    for (int i = 0; i < 64; i++)
        ASSERT_NEAR(rd.color[i].r, 0.25f, 1e-6f);
}

} // namespace
