// How the renderer scales from one thread to every core.
//
// Scene: the Cornell box with the area light (examples/cornell-box-area.json), fixed-rate
// sampler at 4 x 4 samples per pixel, rendered by the program `orvo` with the renderer plug-in.
// The image size is chosen so that the render takes about 20 s on one thread: a calibration
// render of 128 x 128 on one thread sets it. Each render's time is the program's wall time
// less the same program's time for a 4 x 4 image on as many threads (loading, scene set-up,
// tree build and thread start-up), so that what is compared is the region rendering.
//
// The processor time of the same renders (user and system, all threads, less the small
// image's) tells the two causes of a low efficiency apart: more processor time for the same
// work on N threads (the cores are slower together, or contend), or cores left idle.
//
// Prints, last:
//   scaling: orvo 1 thread X s, N threads Y s, efficiency E
// with E = X / (N * Y).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/RunOrvo.h"
#include "platform/Processors.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTargetSeconds = 20.0;
constexpr int kCalibrationSize = 128;
constexpr int kOverheadSize = 4;

fs::path gDir;
int gSize = 0;

// What a render took: wall time and processor time.
struct Times {
    double seconds = 0;
    double cpuSeconds = 0;
};
Times gTimes[2]; // one thread, every core

// `orvo render` of the area Cornell box at size x size on `threads` threads.
Times renderTimes(int size, int threads) {
    const std::string scene = fs::path(ORVO_EXAMPLES).append("cornell-box-area.json").string();
    const std::string sizeArg = std::to_string(size) + "x" + std::to_string(size);
    const std::string out = (gDir / "scaling.exr").string();
    std::vector<std::string> args = {"render", scene, "--size", sizeArg,
                                     "--threads", std::to_string(threads), "--set",
                                     "imageSampler_type=0", "--set", "fixedRate_subdivs=4",
                                     "--out", out};
    const bench::OrvoRun run = bench::runOrvo(ORVO_PROGRAM, args, gDir.string());
    if (run.status != 0) {
        std::fprintf(stderr, "scaling: %s failed with status %d\n", ORVO_PROGRAM, run.status);
        std::exit(1);
    }
    return {run.seconds, run.cpuSeconds};
}

// The render's times less the program's fixed costs, those of the fastest of a few runs.
Times regionTimes(int size, int threads) {
    const Times total = renderTimes(size, threads);
    Times overhead = renderTimes(kOverheadSize, threads);
    for (int i = 0; i < 2; i++) {
        const Times t = renderTimes(kOverheadSize, threads);
        if (t.seconds < overhead.seconds)
            overhead = t;
    }
    return {std::max(total.seconds - overhead.seconds, 1e-3),
            std::max(total.cpuSeconds - overhead.cpuSeconds, 1e-3)};
}

void BM_Render(benchmark::State& state) {
    const int slot = static_cast<int>(state.range(0));
    const int threads = slot == 0 ? 1 : platform::processorCount();
    for (auto _ : state) {
        const Times t = regionTimes(gSize, threads);
        state.SetIterationTime(t.seconds);
        gTimes[slot] = t;
    }
    state.counters["cpu_s"] = gTimes[slot].cpuSeconds;
    state.counters["threads"] = threads;
    state.counters["size"] = gSize;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char tmpl[] = "/tmp/orvo-scaling-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("scaling: mkdtemp");
        return 1;
    }
    gDir = tmpl;

    // Pixels grow the work in proportion; the side is rounded to whole 16-pixel steps.
    const double calibration = regionTimes(kCalibrationSize, 1).seconds;
    const double scale = std::sqrt(kTargetSeconds / calibration);
    gSize = std::max(16, static_cast<int>(std::lround(kCalibrationSize * scale / 16.0)) * 16);
    std::printf("scene: cornell-box-area.json, fixed rate 4 x 4, %d x %d (%.2f s for %d x %d on "
                "one thread), %d threads\n",
                gSize, gSize, calibration, kCalibrationSize, kCalibrationSize,
                platform::processorCount());

    benchmark::RegisterBenchmark("Render", BM_Render)->Arg(0)->Arg(1)->UseManualTime()
        ->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(gDir);

    const int n = platform::processorCount();
    const double x = gTimes[0].seconds, y = gTimes[1].seconds;
    const double a = gTimes[0].cpuSeconds, b = gTimes[1].cpuSeconds;
    // E = (X / A) (A / B) (B / (N Y)): the last two are the processor time the same work
    // takes on one thread against N, and the share of the N cores kept busy.
    std::printf("scaling cpu: 1 thread %.2f s, %d threads %.2f s, ratio %.3f, cores busy %.3f\n",
                a, n, b, a > 0 ? b / a : 0.0, y > 0 ? b / (n * y) : 0.0);
    std::printf("scaling: orvo 1 thread %.2f s, %d threads %.2f s, efficiency %.3f\n", x, n, y,
                y > 0 ? x / (n * y) : 0.0);
    return 0;
}
