// Static raycast tree against Embree 3.
//
// Scene and rays: the still bumpy sphere of bench/common/RayScene.h (1000000 triangles), its
// 1048576 coherent camera rays and 1048576 incoherent random rays. Both libraries build on all
// cores (the static tree on one builder thread per processor, Embree on its own task threads) and
// trace single rays on one thread per processor. Each trace also checks that both libraries agree
// on which rays hit.
//
// Prints, last, one line per ray kind and one for the build:
//   raycast: orvo X Mrays/s, embree Y Mrays/s, ratio X/Y (<kind>)
//   build: orvo X ms, embree Y ms, ratio X/Y

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "core/geometry/SDTree.h"
#include "bench/common/RayScene.h"
#include "bench/common/TraceAll.h"
#include "platform/Processors.h"

namespace {

using bench::Mesh;
using bench::Rays;
using bench::threadCount;
using bench::traceAll;

// Measures a static tree's build and its tracing of two ray kinds as registered benchmarks, with
// Embree counterparts when compiled in. The benchmark functions receive just a state object, so
// mesh, rays, finished trees and results travel through globals. main must therefore fill the mesh
// and rays and build the trees before it runs the benchmarks. They leave their best figures here
// and their hit flags in vectors, which main compares and prints afterwards. A figure of 0 means
// not measured.
struct Results {
    double orvoBuildMs = 0, embreeBuildMs = 0;
    double orvoRate[2] = {0, 0}, embreeRate[2] = {0, 0}; // Mrays/s: camera, random
};

Mesh gMesh;
Rays gRays[2];
Results gResults;
// Indexed by the same kind number as gRays, the rates and the hit vectors: 0 for camera, 1 for
// random.
const char* const kKindNames[2] = {"coherent camera rays", "incoherent random rays"};

void addFaces(SDTree& tree) {
    for (std::size_t f = 0; f < gMesh.triangles(); f++)
        tree.addFace(int(f), nullptr, gMesh.vertex(f, 0), gMesh.vertex(f, 1), gMesh.vertex(f, 2));
}

std::unique_ptr<SDTree> buildOrvo() {
    auto tree = std::make_unique<SDTree>();
    addFaces(*tree);
    tree->build(nullptr);
    return tree;
}

// The clock starts after the faces are added and stops before the tree is destroyed, so the figure
// is the build alone. These trees are thrown away; tracing uses gTree.
void BM_OrvoBuild(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = std::make_unique<SDTree>();
        addFaces(*tree);
        const auto start = std::chrono::steady_clock::now();
        tree->build(nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // Manual time is given in seconds, so 250 ms is passed as 0.25.
        state.SetIterationTime(ms / 1000.0);
        // 0 stands for no figure yet; without that test the minimum would stay at 0.
        if (gResults.orvoBuildMs == 0 || ms < gResults.orvoBuildMs)
            gResults.orvoBuildMs = ms;
    }
}

std::unique_ptr<SDTree> gTree;
std::vector<char> gOrvoHits[2];

void BM_OrvoTrace(benchmark::State& state) {
    const int kind = int(state.range(0));
    const Rays& rays = gRays[kind];
    // Sized before tracing because workers write by ray index at the same time. Separate char
    // elements allow that without a race, which the packed bits of vector<bool> would not.
    gOrvoHits[kind].assign(rays.origins.size(), 0);
    for (auto _ : state) {
        const double s = traceAll(rays.origins.size(), [&](std::size_t i) {
            SDTreeHit hit;
            gOrvoHits[kind][i] =
                gTree->intersectRay(rays.origins[i], rays.directions[i], 0.0, 1e18, nullptr, hit);
        });
        state.SetIterationTime(s);
        // s is in seconds, so 1048576 rays in 0.1 s give about 10.5 Mrays/s. The best pass is
        // kept.
        gResults.orvoRate[kind] = std::max(gResults.orvoRate[kind], rays.origins.size() / s / 1e6);
    }
    // Counts the rays of all passes together: 5 passes of 1048576 rays make 5242880 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.origins.size()));
}

#if ORVO_BENCH_EMBREE
RTCDevice gDevice = nullptr;
RTCScene gScene = nullptr;
std::vector<char> gEmbreeHits[2];

void BM_EmbreeBuild(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Whatever embreeScene does with the mesh counts as build time here; the release comes
        // after the clock has stopped.
        RTCScene scene = bench::embreeScene(gDevice, gMesh);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.SetIterationTime(ms / 1000.0);
        rtcReleaseScene(scene);
        if (gResults.embreeBuildMs == 0 || ms < gResults.embreeBuildMs)
            gResults.embreeBuildMs = ms;
    }
}

void BM_EmbreeTrace(benchmark::State& state) {
    const int kind = int(state.range(0));
    const Rays& rays = gRays[kind];
    gEmbreeHits[kind].assign(rays.origins.size(), 0);
    for (auto _ : state) {
        const double s = traceAll(rays.origins.size(), [&](std::size_t i) {
            gEmbreeHits[kind][i] = bench::embreeHit(gScene, rays, i);
        });
        state.SetIterationTime(s);
        gResults.embreeRate[kind] =
            std::max(gResults.embreeRate[kind], rays.origins.size() / s / 1e6);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.origins.size()));
}
#endif

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gMesh = bench::bumpySphere(false);
    std::mt19937 rng(1234);
    gRays[0] = bench::cameraRays();
    gRays[1] = bench::randomRays(rng, false);
    std::printf("scene: %zu triangles, %zu camera rays, %zu random rays, %d threads\n",
                gMesh.triangles(), gRays[0].origins.size(), gRays[1].origins.size(), threadCount());
    // Built apart from the build benchmark, so tracing has its tree even when a command-line
    // filter leaves that benchmark out.
    gTree = buildOrvo();

    // Manual time makes the library report what the function sets, which keeps the face filling
    // out of the figure. The fixed 5 iterations stop it from choosing its own count.
    benchmark::RegisterBenchmark("OrvoBuild", BM_OrvoBuild)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OrvoTrace", BM_OrvoTrace)
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
#if ORVO_BENCH_EMBREE
    gDevice = rtcNewDevice(nullptr);
    gScene = bench::embreeScene(gDevice, gMesh);
    benchmark::RegisterBenchmark("EmbreeBuild", BM_EmbreeBuild)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmbreeTrace", BM_EmbreeTrace)
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

#if ORVO_BENCH_EMBREE
    for (int kind = 0; kind < 2; kind++)
        bench::printHitCheck(kKindNames[kind], gOrvoHits[kind], gEmbreeHits[kind]);
    // An Embree trace left out by a filter keeps its rate at 0; the ratio then prints as 0 instead
    // of dividing by zero.
    for (int kind = 0; kind < 2; kind++)
        std::printf("raycast: orvo %.2f Mrays/s, embree %.2f Mrays/s, ratio %.3f (%s)\n",
                    gResults.orvoRate[kind], gResults.embreeRate[kind],
                    gResults.embreeRate[kind] > 0
                        ? gResults.orvoRate[kind] / gResults.embreeRate[kind]
                        : 0.0,
                    kKindNames[kind]);
    // This ratio compares times, not rates, so below 1 favours orvo: 200 ms against 250 ms gives
    // 0.8.
    std::printf("build: orvo %.1f ms, embree %.1f ms, ratio %.3f\n", gResults.orvoBuildMs,
                gResults.embreeBuildMs,
                gResults.embreeBuildMs > 0 ? gResults.orvoBuildMs / gResults.embreeBuildMs : 0.0);
    rtcReleaseScene(gScene);
    rtcReleaseDevice(gDevice);
#else
    for (int kind = 0; kind < 2; kind++)
        std::printf("raycast: orvo %.2f Mrays/s, embree not built (%s)\n", gResults.orvoRate[kind],
                    kKindNames[kind]);
    std::printf("build: orvo %.1f ms, embree not built\n", gResults.orvoBuildMs);
#endif
    return 0;
}
