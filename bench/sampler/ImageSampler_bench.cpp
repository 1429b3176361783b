// Samples per second of each image sampler, one thread, through the core's render API:
// - scene: a synthetic image answered by the frame's screen-ray hook (a soft gradient crossed
//   by a hard diagonal edge and a grid of bright dots), so that the adaptive samplers refine
//   along a few features and leave the rest coarse;
// - one 64 x 64 bucket of a 256 x 256 frame per iteration, cone filter of size 1.5,
//   pixel-locked seeds;
// - fixed rate 3 x 3; two-level 1 / 3 x 3 at threshold 0.1; adaptive subdivision -1 .. 2 at 0.1.
// The counter "samples" is the rate of hook calls. No reference library does this work; the
// figures are kept to compare against history.

#include <atomic>
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "common/records/FrameData.h"
#include "common/records/OVRegionData.h"
#include "common/records/SequenceData.h"
#include "core/render/Orvo.h"
#include "core/sampling/OrvoSamplerFactory.h"
#include "core/sampling/SampleResult.h"
#include "host/filter/ConeFilter.h"

namespace {

class SyntheticScene : public ScreenRayHook {
public:
    void traceScreenRay(float x, float y, RayContext&, SampleResult& out) override {
        samples.fetch_add(1, std::memory_order_relaxed);
        const float edge = x + 0.7f * y > 150 ? 1.0f : 0.0f;
        const float dot = std::fmod(x, 16) < 1.5f && std::fmod(y, 16) < 1.5f ? 4.0f : 0.0f;
        const float v = 0.2f + 0.001f * x + edge * 0.5f + dot;
        out = SampleResult::empty();
        out.colour = out.unclamped = Color(v, v * 0.5f, 0.25f);
        out.z = -10 - edge;
        out.normal = Point3(0, 0, 1);
    }
    std::atomic<long> samples{0};
};

void run(benchmark::State& state, int type) {
    Orvo core;
    core.setSamplerFactory(std::make_unique<OrvoSamplerFactory>());
    ConeFilter cone;
    cone.SetKernelSz(1.5);
    SequenceData sd;
    OrvoParams& p = sd.params;
    p.imageSampler_type = type;
    p.fixedRate_subdivs = 3;
    p.twoLevel_baseSubdivs = 1;
    p.twoLevel_fineSubdivs = 3;
    p.twoLevel_threshold = 0.1f;
    p.adaptiveSubdivision_minRate = -1;
    p.adaptiveSubdivision_maxRate = 2;
    p.adaptiveSubdivision_threshold = 0.1f;
    p.filtering = 1;
    p.qmc_lockToPixels = 1;
    p.regionChannelFlags = kChannelAll;
    sd.filterKernel = &cone;
    SyntheticScene scene;
    FrameData fd;
    fd.imageWidth = fd.bitmapWidth = 256;
    fd.imageHeight = fd.bitmapHeight = 256;
    fd.windowWidth = fd.windowHeight = 256;
    fd.pixelAspect = 1;
    fd.fov = 1;
    fd.screenRayHook = &scene;
    core.beginSequence(&sd);
    core.beginFrame(&fd);
    OVRegionData rd;
    int bucket = 0;
    for (auto _ : state) {
        const int x0 = (bucket % 4) * 64, y0 = ((bucket / 4) % 4) * 64;
        bucket++;
        rd.x0 = x0;
        rd.y0 = y0;
        rd.x1 = x0 + 64;
        rd.y1 = y0 + 64;
        rd.width = rd.height = 64;
        core.renderRegion(&rd);
        benchmark::DoNotOptimize(rd.color[0]);
    }
    state.counters["samples"] =
        benchmark::Counter(static_cast<double>(scene.samples), benchmark::Counter::kIsRate);
    core.endFrame();
    core.endSequence();
}

void BM_FixedRate(benchmark::State& state) {
    run(state, 0);
}
void BM_TwoLevel(benchmark::State& state) {
    run(state, 1);
}
void BM_AdaptiveSubdivision(benchmark::State& state) {
    run(state, 2);
}

BENCHMARK(BM_FixedRate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdaptiveSubdivision)->Unit(benchmark::kMillisecond);

} // namespace
