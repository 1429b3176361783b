// Motion-blur raycasting: the bumpy sphere of the raycast benchmark (1M triangles) moving by
// (0.2, 0.1, 0) and turning by 0.05 radians about y between two time steps; 1M coherent
// camera rays and 1M incoherent random rays, each at its own random time, traced on all
// cores. orvo's face tree (sampled motion blur) and MBTree (analytic motion blur, queried at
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
constexpr int kPasses = 5;

struct Mesh {
    std::vector<Point3> start, end;
    std::vector<unsigned> indices;
    std::size_t triangles() const { return indices.size() / 3; }
};

struct Rays {
    std::vector<Point3> origins, directions;
    std::vector<float> times;
};

Mesh movingBumpySphere() {
    Mesh m;
    const double pi = 3.14159265358979323846;
    const double turn = 0.05, c = std::cos(turn), s = std::sin(turn);
    for (int i = 0; i <= kRings; i++) {
        const double theta = pi * i / kRings;
        for (int j = 0; j < kSegments; j++) {
            const double phi = 2 * pi * j / kSegments;
            const double r = 1.0 + 0.05 * std::sin(9 * theta) * std::cos(11 * phi) +
                             0.02 * std::sin(37 * theta + 23 * phi);
            const double x = r * std::sin(theta) * std::cos(phi), y = r * std::cos(theta),
                         z = r * std::sin(theta) * std::sin(phi);
            m.start.emplace_back(float(x), float(y), float(z));
            m.end.emplace_back(float(c * x + s * z + 0.2), float(y + 0.1), float(-s * x + c * z));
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

Rays cameraRays(std::mt19937& rng) {
    Rays r;
    std::uniform_real_distribution<float> time(0.0f, 1.0f);
    const Point3 eye(0.3f, 0.4f, -3.0f);
    for (int y = 0; y < kImageSize; y++)
        for (int x = 0; x < kImageSize; x++) {
            const float sx = (x + 0.5f) / kImageSize * 2 - 1, sy = (y + 0.5f) / kImageSize * 2 - 1;
            r.origins.push_back(eye);
            r.directions.push_back(Normalize(Point3(sx * 0.45f, sy * 0.45f, 1.0f)));
            r.times.push_back(time(rng));
        }
    return r;
}

Rays randomRays(std::mt19937& rng) {
    Rays r;
    std::uniform_real_distribution<float> pos(-1.5f, 1.5f), dir(-1.0f, 1.0f), time(0.0f, 1.0f);
    for (int i = 0; i < kRandomRays; i++) {
        r.origins.emplace_back(pos(rng), pos(rng), pos(rng));
        Point3 d;
        do
            d = Point3(dir(rng), dir(rng), dir(rng));
        while (d.LengthSquared() < 1e-4f || d.LengthSquared() > 1.0f);
        r.directions.push_back(Normalize(d));
        r.times.push_back(time(rng));
    }
    return r;
}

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

template <class F> double bestRate(const Rays& rays, F trace) {
    double best = 0;
    for (int p = 0; p < kPasses; p++)
        best = std::max(best, rays.origins.size() / traceAll(rays.origins.size(), trace) / 1e6);
    return best;
}

template <class Tree> std::unique_ptr<Tree> buildTree(const Mesh& m) {
    auto tree = std::make_unique<Tree>();
    for (std::size_t f = 0; f < m.triangles(); f++) {
        const unsigned* v = &m.indices[3 * f];
        const Point3 s[3] = {m.start[v[0]], m.start[v[1]], m.start[v[2]]};
        const Point3 e[3] = {m.end[v[0]], m.end[v[1]], m.end[v[2]]};
        tree->addFace(int(f), nullptr, s, e, 0.0f, 1.0f);
    }
    tree->build(nullptr);
    return tree;
}

const char* const kKinds[2] = {"coherent", "incoherent"};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Mesh mesh = movingBumpySphere();
    std::mt19937 rng(1234);
    Rays rays[2];
    rays[0] = cameraRays(rng);
    rays[1] = randomRays(rng);
    std::printf("scene: %zu moving triangles, %zu camera rays, %zu random rays, %d threads\n",
                mesh.triangles(), rays[0].origins.size(), rays[1].origins.size(), threadCount());

    const double faceBuild = bestMs([&] { buildTree<FaceTree>(mesh); });
    const double mbBuild = bestMs([&] { buildTree<MBTree>(mesh); });
    const auto faceTree = buildTree<FaceTree>(mesh);
    const auto mbTree = buildTree<MBTree>(mesh);

    double faceRate[2], mbRate[2];
    std::vector<char> faceHits[2];
    for (int k = 0; k < 2; k++) {
        const Rays& r = rays[k];
        faceHits[k].assign(r.origins.size(), 0);
        faceRate[k] = bestRate(r, [&](std::size_t i) {
            FaceTreeHit hit;
            faceHits[k][i] = faceTree->intersectRay(r.origins[i], r.directions[i], 0.0, 1e18,
                                                    r.times[i], hit);
        });
        mbRate[k] = bestRate(r, [&](std::size_t i) {
            thread_local MotionHitList hits(MotionHitList::kContextBlockSize);
            mbTree->intersectRay(r.origins[i], r.directions[i], 0.0, 1e18, r.times[i],
                                 r.times[i], hits);
        });
    }

#if ORVO_BENCH_EMBREE
    RTCDevice device = rtcNewDevice(nullptr);
    auto buildEmbree = [&] {
        RTCScene scene = rtcNewScene(device);
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryTimeStepCount(geom, 2);
        for (unsigned step = 0; step < 2; step++) {
            const std::vector<Point3>& src = step == 0 ? mesh.start : mesh.end;
            auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
                geom, RTC_BUFFER_TYPE_VERTEX, step, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                src.size()));
            for (std::size_t i = 0; i < src.size(); i++) {
                v[3 * i] = src[i].x;
                v[3 * i + 1] = src[i].y;
                v[3 * i + 2] = src[i].z;
            }
        }
        auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
            mesh.triangles()));
        std::copy(mesh.indices.begin(), mesh.indices.end(), idx);
        rtcCommitGeometry(geom);
        rtcAttachGeometry(scene, geom);
        rtcReleaseGeometry(geom);
        rtcCommitScene(scene);
        return scene;
    };
    const double embreeBuild = bestMs([&] { rtcReleaseScene(buildEmbree()); });
    RTCScene scene = buildEmbree();
    double embreeRate[2];
    std::size_t differ[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        const Rays& r = rays[k];
        std::vector<char> hits(r.origins.size(), 0);
        embreeRate[k] = bestRate(r, [&](std::size_t i) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            RTCRayHit rh;
            rh.ray.org_x = r.origins[i].x;
            rh.ray.org_y = r.origins[i].y;
            rh.ray.org_z = r.origins[i].z;
            rh.ray.dir_x = r.directions[i].x;
            rh.ray.dir_y = r.directions[i].y;
            rh.ray.dir_z = r.directions[i].z;
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = 1e18f;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.flags = 0;
            rh.ray.time = r.times[i];
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            hits[i] = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        });
        for (std::size_t i = 0; i < hits.size(); i++)
            differ[k] += hits[i] != faceHits[k][i];
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    for (int k = 0; k < 2; k++)
        std::printf("check: %s rays: %zu where the face tree and embree disagree on a hit\n",
                    kKinds[k], differ[k]);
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
    std::printf("build: orvo %.1f ms (face tree), %.1f ms (MBTree), embree not built\n",
                faceBuild, mbBuild);
    for (int k = 0; k < 2; k++)
        std::printf("motionblur: orvo %.2f Mrays/s (face tree), %.2f Mrays/s (MBTree), embree not "
                    "built (%s)\n",
                    faceRate[k], mbRate[k], kKinds[k]);
#endif
    benchmark::Shutdown();
    return 0;
}
