// Motion-blur raycasting: the moving bumpy sphere of bench/common/RayScene.h (1M triangles,
// moving by (0.2, 0.1, 0) and turning by 0.05 radians about y between two time steps); 1M
// coherent camera rays and 1M incoherent random rays, each at its own random time, traced on
// all cores. orvo's face tree (sampled motion blur) and MBTree (analytic motion blur, queried at
// one moment per ray) against Embree 3 with two time steps on the same triangles and times.
// Each figure is the best of five passes; the last lines compare the rates and the builds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/motion/FaceTree.h"
#include "core/motion/MBTree.h"
#include "core/render/MotionHitList.h"
#include "bench/common/RayScene.h"
#include "bench/common/TraceAll.h"
#include "platform/Processors.h"

namespace {

using bench::Mesh;
using bench::Rays;
using bench::threadCount;
using bench::traceAll;

// Times builds and traces of two motion trees over one moving mesh, with Embree beside them when
// it is compiled in. main times throwaway builds through bestMs, then builds the trees it keeps
// and traces both ray sets through bestRate. The face tree's hit flags outlive the tracing loop,
// because the Embree section compares its own flags with them. The benchmark library does no
// timing here; its calls just bracket the run.
constexpr int kPasses = 5;

// Keeps the smallest time, starting from a value no real pass reaches. The clock covers the whole
// of f, so setup and teardown inside f count too.
template <class F> double bestMs(F f) {
    double best = 1e30;
    for (int p = 0; p < kPasses; p++) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

// traceAll's result is used as seconds: 1000000 rays in 0.05 s give 20 Mrays/s. trace runs on
// several threads at once, so it may write only to places owned by its ray or its thread.
template <class F> double bestRate(const Rays& rays, F trace) {
    double best = 0;
    for (int p = 0; p < kPasses; p++)
        best = std::max(best, rays.origins.size() / traceAll(rays.origins.size(), trace) / 1e6);
    return best;
}

// s holds a triangle's corners at time 0 and e the same corners at time 1, in matching order. All
// faces go in before the one build call.
template <class Tree> std::unique_ptr<Tree> buildTree(const Mesh& m) {
    auto tree = std::make_unique<Tree>();
    for (std::size_t f = 0; f < m.triangles(); f++) {
        const Point3 s[3] = {m.vertex(f, 0), m.vertex(f, 1), m.vertex(f, 2)};
        const Point3 e[3] = {m.vertex(f, 0, true), m.vertex(f, 1, true), m.vertex(f, 2, true)};
        tree->addFace(int(f), nullptr, s, e, 0.0f, 1.0f);
    }
    tree->build(nullptr);
    return tree;
}

const char* const kKinds[2] = {"coherent", "incoherent"};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Mesh mesh = bench::bumpySphere(true);
    std::mt19937 rng(1234);
    Rays rays[2];
    rays[0] = bench::cameraRays(&rng);
    rays[1] = bench::randomRays(rng, true);
    std::printf("scene: %zu moving triangles, %zu camera rays, %zu random rays, %d threads\n",
                mesh.triangles(), rays[0].origins.size(), rays[1].origins.size(), threadCount());

    // The returned tree is a temporary that dies inside the lambda, so a pass counts adding the
    // faces, building and destroying. The Embree figure likewise includes releasing the scene.
    const double faceBuild = bestMs([&] { buildTree<FaceTree>(mesh); });
    const double mbBuild = bestMs([&] { buildTree<MBTree>(mesh); });
    const auto faceTree = buildTree<FaceTree>(mesh);
    const auto mbTree = buildTree<MBTree>(mesh);

    double faceRate[2], mbRate[2];
    // char rather than bool, because workers write neighbouring flags at the same time and the
    // packed bits of vector<bool> would make that a data race.
    std::vector<char> faceHits[2];
    for (int k = 0; k < 2; k++) {
        const Rays& r = rays[k];
        faceHits[k].assign(r.origins.size(), 0);
        faceRate[k] = bestRate(r, [&](std::size_t i) {
            FaceTreeHit hit;
            faceHits[k][i] =
                faceTree->intersectRay(r.origins[i], r.directions[i], 0.0, 1e18, r.times[i], hit);
        });
        mbRate[k] = bestRate(r, [&](std::size_t i) {
            // One list per worker thread, built on its first ray, so threads share no list and
            // construction is not repeated per ray.
            thread_local MotionHitList hits(MotionHitList::kContextBlockSize);
            // The ray's time as both ends narrows the interval to a single moment. The return
            // value is dropped, so the hit check covers the face tree alone.
            mbTree->intersectRay(r.origins[i], r.directions[i], 0.0, 1e18, r.times[i], r.times[i],
                                 hits);
        });
    }

#if ORVO_BENCH_EMBREE
    RTCDevice device = rtcNewDevice(nullptr);
    const double embreeBuild = bestMs([&] { rtcReleaseScene(bench::embreeScene(device, mesh)); });
    RTCScene scene = bench::embreeScene(device, mesh);
    double embreeRate[2];
    std::size_t differ[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        const Rays& r = rays[k];
        std::vector<char> hits(r.origins.size(), 0);
        embreeRate[k] =
            bestRate(r, [&](std::size_t i) { hits[i] = bench::embreeHit(scene, r, i); });
        for (std::size_t i = 0; i < hits.size(); i++)
            differ[k] += hits[i] != faceHits[k][i];
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    for (int k = 0; k < 2; k++)
        std::printf("check: %s rays: %zu where the face tree and embree disagree on a hit\n",
                    kKinds[k], differ[k]);
    // This ratio compares times, so below 1 favours orvo (300 ms against 400 ms gives 0.75); the
    // rate ratios that follow read the other way round.
    std::printf("build: orvo %.1f ms (face tree), %.1f ms (MBTree), embree %.1f ms, ratio %.3f "
                "(face tree)\n",
                faceBuild, mbBuild, embreeBuild, faceBuild / embreeBuild);
    for (int k = 0; k < 2; k++) {
        std::printf("motionblur: orvo %.2f Mrays/s, embree %.2f Mrays/s, ratio %.3f (MBTree, %s)\n",
                    mbRate[k], embreeRate[k], mbRate[k] / embreeRate[k], kKinds[k]);
        std::printf("motionblur: orvo %.2f Mrays/s, embree %.2f Mrays/s, ratio %.3f (face tree, "
                    "%s)\n",
                    faceRate[k], embreeRate[k], faceRate[k] / embreeRate[k], kKinds[k]);
    }
#else
    std::printf("build: orvo %.1f ms (face tree), %.1f ms (MBTree), embree not built\n", faceBuild,
                mbBuild);
    for (int k = 0; k < 2; k++)
        std::printf("motionblur: orvo %.2f Mrays/s (face tree), %.2f Mrays/s (MBTree), embree not "
                    "built (%s)\n",
                    faceRate[k], mbRate[k], kKinds[k]);
#endif
    benchmark::Shutdown();
    return 0;
}
