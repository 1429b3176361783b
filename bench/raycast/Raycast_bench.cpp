// Static raycast tree against Embree 3.
//
// Scene: a bumpy sphere of 1000000 triangles (a 708 x 707 latitude-longitude grid, two
// triangles per cell). Rays: 1048576 coherent camera rays (a 1024 x 1024 pinhole camera looking
// at the sphere) and 1048576 incoherent rays (random origins in [-1.5, 1.5]^3, random
// directions). Both libraries build on all cores (the static tree on one builder thread per
// processor, Embree on its own task threads) and trace single rays on one thread per
// processor. Each trace also checks that both libraries agree on which rays hit.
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
#include "bench/common/TraceAll.h"
#include "platform/Processors.h"

#if ORVO_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using bench::threadCount;
using bench::traceAll;

constexpr int kRings = 708;
constexpr int kSegments = 707;
constexpr int kImageSize = 1024;
constexpr int kRandomRays = kImageSize * kImageSize;

struct Mesh {
    std::vector<Point3> vertices;
    std::vector<unsigned> indices; // three per triangle
    std::size_t triangles() const { return indices.size() / 3; }
};

struct Rays {
    std::vector<Point3> origins, directions;
};

Mesh bumpySphere() {
    Mesh m;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i <= kRings; i++) {
        const double theta = pi * i / kRings;
        for (int j = 0; j < kSegments; j++) {
            const double phi = 2 * pi * j / kSegments;
            const double r = 1.0 + 0.05 * std::sin(9 * theta) * std::cos(11 * phi) +
                             0.02 * std::sin(37 * theta + 23 * phi);
            m.vertices.emplace_back(float(r * std::sin(theta) * std::cos(phi)),
                                    float(r * std::cos(theta)),
                                    float(r * std::sin(theta) * std::sin(phi)));
        }
    }
    auto at = [](int i, int j) { return unsigned(i * kSegments + (j % kSegments)); };
    for (int i = 0; i < kRings; i++)
        for (int j = 0; j < kSegments; j++) {
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return m;
}

Rays cameraRays() {
    Rays r;
    const Point3 eye(0.3f, 0.4f, -3.0f);
    for (int y = 0; y < kImageSize; y++)
        for (int x = 0; x < kImageSize; x++) {
            const float sx = (x + 0.5f) / kImageSize * 2 - 1, sy = (y + 0.5f) / kImageSize * 2 - 1;
            r.origins.push_back(eye);
            r.directions.push_back(Normalize(Point3(sx * 0.45f, sy * 0.45f, 1.0f)));
        }
    return r;
}

Rays randomRays() {
    Rays r;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(-1.5f, 1.5f), dir(-1.0f, 1.0f);
    for (int i = 0; i < kRandomRays; i++) {
        r.origins.emplace_back(pos(rng), pos(rng), pos(rng));
        Point3 d;
        do
            d = Point3(dir(rng), dir(rng), dir(rng));
        while (d.LengthSquared() < 1e-4f || d.LengthSquared() > 1.0f);
        r.directions.push_back(Normalize(d));
    }
    return r;
}

struct Results {
    double orvoBuildMs = 0, embreeBuildMs = 0;
    double orvoRate[2] = {0, 0}, embreeRate[2] = {0, 0}; // Mrays/s: camera, random
};

Mesh gMesh;
Rays gRays[2];
Results gResults;
const char* const kKindNames[2] = {"coherent camera rays", "incoherent random rays"};

std::unique_ptr<SDTree> buildOrvo() {
    auto tree = std::make_unique<SDTree>();
    for (std::size_t f = 0; f < gMesh.triangles(); f++)
        tree->addFace(int(f), nullptr, gMesh.vertices[gMesh.indices[3 * f]],
                      gMesh.vertices[gMesh.indices[3 * f + 1]],
                      gMesh.vertices[gMesh.indices[3 * f + 2]]);
    tree->build(nullptr);
    return tree;
}

void BM_OrvoBuild(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = std::make_unique<SDTree>();
        for (std::size_t f = 0; f < gMesh.triangles(); f++)
            tree->addFace(int(f), nullptr, gMesh.vertices[gMesh.indices[3 * f]],
                          gMesh.vertices[gMesh.indices[3 * f + 1]],
                          gMesh.vertices[gMesh.indices[3 * f + 2]]);
        const auto start = std::chrono::steady_clock::now();
        tree->build(nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.SetIterationTime(ms / 1000.0);
        if (gResults.orvoBuildMs == 0 || ms < gResults.orvoBuildMs)
            gResults.orvoBuildMs = ms;
    }
}

std::unique_ptr<SDTree> gTree;
std::vector<char> gOrvoHits[2];

void BM_OrvoTrace(benchmark::State& state) {
    const int kind = int(state.range(0));
    const Rays& rays = gRays[kind];
    gOrvoHits[kind].assign(rays.origins.size(), 0);
    for (auto _ : state) {
        const double s = traceAll(rays.origins.size(), [&](std::size_t i) {
            SDTreeHit hit;
            gOrvoHits[kind][i] = gTree->intersectRay(rays.origins[i], rays.directions[i], 0.0,
                                                     1e18, nullptr, hit);
        });
        state.SetIterationTime(s);
        gResults.orvoRate[kind] = std::max(gResults.orvoRate[kind], rays.origins.size() / s / 1e6);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.origins.size()));
}

#if ORVO_BENCH_EMBREE
RTCDevice gDevice = nullptr;
RTCScene gScene = nullptr;
std::vector<char> gEmbreeHits[2];

RTCScene buildEmbree() {
    RTCScene scene = rtcNewScene(gDevice);
    RTCGeometry geom = rtcNewGeometry(gDevice, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
        gMesh.vertices.size()));
    for (std::size_t i = 0; i < gMesh.vertices.size(); i++) {
        v[3 * i] = gMesh.vertices[i].x;
        v[3 * i + 1] = gMesh.vertices[i].y;
        v[3 * i + 2] = gMesh.vertices[i].z;
    }
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
        gMesh.triangles()));
    std::copy(gMesh.indices.begin(), gMesh.indices.end(), idx);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    return scene;
}

void BM_EmbreeBuild(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        RTCScene scene = buildEmbree();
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
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            RTCRayHit rh;
            rh.ray.org_x = rays.origins[i].x;
            rh.ray.org_y = rays.origins[i].y;
            rh.ray.org_z = rays.origins[i].z;
            rh.ray.dir_x = rays.directions[i].x;
            rh.ray.dir_y = rays.directions[i].y;
            rh.ray.dir_z = rays.directions[i].z;
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = 1e18f;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.flags = 0;
            rh.ray.time = 0.0f;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(gScene, &context, &rh);
            gEmbreeHits[kind][i] = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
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
    gMesh = bumpySphere();
    gRays[0] = cameraRays();
    gRays[1] = randomRays();
    std::printf("scene: %zu triangles, %zu camera rays, %zu random rays, %d threads\n",
                gMesh.triangles(), gRays[0].origins.size(), gRays[1].origins.size(),
                threadCount());
    gTree = buildOrvo();

    benchmark::RegisterBenchmark("OrvoBuild", BM_OrvoBuild)->UseManualTime()->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OrvoTrace", BM_OrvoTrace)->Arg(0)->Arg(1)->UseManualTime()
        ->Iterations(5)->Unit(benchmark::kMillisecond);
#if ORVO_BENCH_EMBREE
    gDevice = rtcNewDevice(nullptr);
    gScene = buildEmbree();
    benchmark::RegisterBenchmark("EmbreeBuild", BM_EmbreeBuild)->UseManualTime()->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmbreeTrace", BM_EmbreeTrace)->Arg(0)->Arg(1)->UseManualTime()
        ->Iterations(5)->Unit(benchmark::kMillisecond);
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

#if ORVO_BENCH_EMBREE
    for (int kind = 0; kind < 2; kind++) {
        std::size_t differ = 0, hits = 0;
        for (std::size_t i = 0; i < gOrvoHits[kind].size() && i < gEmbreeHits[kind].size(); i++) {
            differ += gOrvoHits[kind][i] != gEmbreeHits[kind][i];
            hits += gOrvoHits[kind][i] != 0;
        }
        std::printf("check: %s: %zu hits, %zu rays where the libraries disagree on a hit\n",
                    kKindNames[kind], hits, differ);
    }
    for (int kind = 0; kind < 2; kind++)
        std::printf("raycast: orvo %.2f Mrays/s, embree %.2f Mrays/s, ratio %.3f (%s)\n",
                    gResults.orvoRate[kind], gResults.embreeRate[kind],
                    gResults.embreeRate[kind] > 0
                        ? gResults.orvoRate[kind] / gResults.embreeRate[kind] : 0.0,
                    kKindNames[kind]);
    std::printf("build: orvo %.1f ms, embree %.1f ms, ratio %.3f\n", gResults.orvoBuildMs,
                gResults.embreeBuildMs,
                gResults.embreeBuildMs > 0 ? gResults.orvoBuildMs / gResults.embreeBuildMs : 0.0);
    rtcReleaseScene(gScene);
    rtcReleaseDevice(gDevice);
#else
    for (int kind = 0; kind < 2; kind++)
        std::printf("raycast: orvo %.2f Mrays/s, embree not built (%s)\n",
                    gResults.orvoRate[kind], kKindNames[kind]);
    std::printf("build: orvo %.1f ms, embree not built\n", gResults.orvoBuildMs);
#endif
    return 0;
}
