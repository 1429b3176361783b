// The GI point tree against nanoflann.
//
// Points: 1000000 irradiance samples on surfaces (the six faces of a unit box and a sphere
// inside it, with their normals). Queries: 1000000 points jittered off random sample
// positions, k = 20 and k = 30, flattenFactor 0 (plain distances, so both libraries answer
// the same question), unbounded radius. The point tree is bulk-filled and rebuilt once;
// nanoflann builds its index over the same positions (leaf size 10). Queries run on one thread
// per processor for both. Each run checks that both find the same k-th distance.
//
// Prints, last:
//   pointtree: orvo X Mqueries/s, nanoflann Y Mqueries/s, ratio X/Y (k = K)
//   build: orvo X ms, nanoflann Y ms, ratio X/Y

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "common/gi/IrradianceSample.h"
#include "common/gi/PointTree.h"

#if ORVO_BENCH_NANOFLANN
#include <nanoflann.hpp>
#endif

namespace {

// Builds a point tree and, when nanoflann is compiled in, its index over the same samples, then
// asks both for the nearest neighbours of the same query points. surfaceSamples feeds queryPoints,
// and fixed seeds keep the input equal from run to run. main builds first, then sends the queries
// through runParallel, whose workers share the finished trees and write results by query index.
// The distances stored there are compared after the timed passes for each k.
constexpr int kPoints = 1000000;
constexpr int kQueries = 1000000;
constexpr int kRepeats = 3;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<IrradianceSample> surfaceSamples(int n) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<IrradianceSample> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        IrradianceSample& s = out[static_cast<size_t>(i)];
        if (i % 4 == 0) {
            // Uniform z and uniform angle spread the points evenly over the sphere's area. Every
            // fourth sample lands here, 250000 of 1000000, at radius 0.3 about the box centre.
            const float z = 2 * u(rng) - 1, phi = 6.2831853f * u(rng);
            const float r = std::sqrt(std::max(0.0f, 1 - z * z));
            const float nrm[3] = {r * std::cos(phi), r * std::sin(phi), z};
            for (int a = 0; a < 3; a++) {
                s.normal[a] = nrm[a];
                s.position[a] = 0.5f + 0.3f * nrm[a];
            }
        } else {
            // Faces pair up by axis: face 5 gives axis 2 and side 1, so z = 1 with normal z = -1,
            // pointing into the box. The % 6 folds a draw that rounds up to 1.0 back to face 0;
            // face 6 would give axis 3, outside the arrays.
            const int face = static_cast<int>(u(rng) * 6) % 6, axis = face / 2;
            for (int a = 0; a < 3; a++)
                s.position[a] = u(rng);
            s.position[axis] = static_cast<float>(face % 2);
            s.normal[axis] = face % 2 ? -1.0f : 1.0f;
        }
    }
    return out;
}

struct QueryPoint {
    float p[3];
    float n[3];
};

// pick's upper bound is inclusive, hence size() - 1, and s must not be empty or that bound wraps
// round. Jitter moves the position off the surface, while the normal is copied unchanged.
std::vector<QueryPoint> queryPoints(const std::vector<IrradianceSample>& s, int n) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<size_t> pick(0, s.size() - 1);
    std::normal_distribution<float> jitter(0.0f, 0.002f);
    std::vector<QueryPoint> out(static_cast<size_t>(n));
    for (QueryPoint& q : out) {
        const IrradianceSample& at = s[pick(rng)];
        for (int a = 0; a < 3; a++) {
            q.p[a] = at.position[a] + jitter(rng);
            q.n[a] = at.normal[a];
        }
    }
    return out;
}

// Runs body(i, scratch) for every query i on one thread per processor; answers Mqueries/s.
template <class Body> double runParallel(int queries, Body body) {
    // hardware_concurrency may return 0 when the count is unknown; without at least one worker no
    // query would run.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<int> next{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&] {
            for (;;) {
                // Claiming 1024 queries at a time keeps contention on the counter low. For 1000000
                // queries the last block starts at 999424 and is cut to 576; a thread whose claim
                // starts at or past the end stops.
                const int start = next.fetch_add(1024);
                if (start >= queries)
                    break;
                const int end = std::min(queries, start + 1024);
                for (int i = start; i < end; i++)
                    body(i);
            }
        });
    for (std::thread& th : pool)
        th.join();
    // Queries per microsecond are Mqueries/s: 1000000 in 500 ms give 2. Starting and joining the
    // threads is inside the time.
    return queries / (msSince(t0) * 1000.0);
}

#if ORVO_BENCH_NANOFLANN
struct Cloud {
    std::vector<float> xyz;
    size_t kdtree_get_point_count() const { return xyz.size() / 3; }
    float kdtree_get_pt(size_t i, size_t d) const { return xyz[3 * i + d]; }
    // Returning false tells nanoflann to work out the bounding box from the points itself.
    template <class Box> bool kdtree_get_bbox(Box&) const { return false; }
};
using Flann = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>,
                                                  Cloud, 3, std::uint32_t>;
#endif

} // namespace

int main() {
    const auto samples = surfaceSamples(kPoints);
    const auto queries = queryPoints(samples, kQueries);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%d points, %d queries, %u threads, best of %d runs\n", kPoints, kQueries,
                threads, kRepeats);

    PointTree<IrradianceSample> tree;
    double orvoBuild = 1e30;
    for (int r = 0; r < kRepeats; r++) {
        // Without this a second pass would hold the points twice. Filling stays outside the clock,
        // and the last pass's tree is the one queried below.
        tree.clear();
        for (const IrradianceSample& s : samples)
            *tree.newRecord() = s;
        const auto t0 = Clock::now();
        tree.rebuild(false);
        orvoBuild = std::min(orvoBuild, msSince(t0));
    }

#if ORVO_BENCH_NANOFLANN
    Cloud cloud;
    cloud.xyz.reserve(3 * samples.size());
    for (const IrradianceSample& s : samples)
        cloud.xyz.insert(cloud.xyz.end(), s.position, s.position + 3);
    double flannBuild = 1e30;
    // The index refers to cloud rather than copying it, so cloud must outlive it and stay
    // unchanged.
    std::unique_ptr<Flann> flann;
    for (int r = 0; r < kRepeats; r++) {
        const auto t0 = Clock::now();
        flann = std::make_unique<Flann>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        flann->buildIndex();
        flannBuild = std::min(flannBuild, msSince(t0));
    }
#endif

    std::vector<float> orvoKth(queries.size()), flannKth(queries.size());
    double orvoRate[2] = {0, 0}, flannRate[2] = {0, 0};
    const int ks[2] = {20, 30};
    for (int ki = 0; ki < 2; ki++) {
        const int k = ks[ki];
        for (int r = 0; r < kRepeats; r++) {
            orvoRate[ki] = std::max(orvoRate[ki], runParallel(kQueries, [&](int i) {
                // 32 entries cover both k values; a k above 32 needs larger arrays here and in the
                // nanoflann query.
                NearestEntry<IrradianceSample> entries[32];
                const QueryPoint& qp = queries[static_cast<size_t>(i)];
                NearestQuery<IrradianceSample> q{};
                std::copy(qp.p, qp.p + 3, q.position);
                std::copy(qp.n, qp.n + 3, q.normal);
                q.maxCount = k;
                q.flattenFactor = 0.0f;
                q.radiusSq = 1e18f;
                q.entries = entries;
                tree.findNearest(q);
                // Read as the k-th distance, so the check relies on findNearest leaving the
                // farthest kept neighbour in front. nanoflann sorts ascending, so its k-th is the
                // last one found.
                orvoKth[static_cast<size_t>(i)] = entries[0].distSq;
            }));
#if ORVO_BENCH_NANOFLANN
            flannRate[ki] = std::max(flannRate[ki], runParallel(kQueries, [&](int i) {
                std::uint32_t idx[32];
                float d2[32];
                const QueryPoint& qp = queries[static_cast<size_t>(i)];
                const size_t n = flann->knnSearch(qp.p, static_cast<size_t>(k), idx, d2);
                flannKth[static_cast<size_t>(i)] = n ? d2[n - 1] : 0.0f;
            }));
#endif
        }
#if ORVO_BENCH_NANOFLANN
        size_t differ = 0;
        // The tolerance has an absolute and a relative part: 1e-6 at a squared distance of 0, 2e-6
        // at 1.
        for (size_t i = 0; i < queries.size(); i++)
            differ += std::fabs(orvoKth[i] - flannKth[i]) > 1e-6f * (1 + flannKth[i]);
        std::printf("check: k = %d: %zu queries where the k-th distances differ\n", k, differ);
#endif
    }
    for (int ki = 0; ki < 2; ki++) {
#if ORVO_BENCH_NANOFLANN
        std::printf("pointtree: orvo %.2f Mqueries/s, nanoflann %.2f Mqueries/s, ratio %.3f "
                    "(k = %d)\n",
                    orvoRate[ki], flannRate[ki], orvoRate[ki] / flannRate[ki], ks[ki]);
#else
        std::printf("pointtree: orvo %.2f Mqueries/s, nanoflann not built (k = %d)\n",
                    orvoRate[ki], ks[ki]);
#endif
    }
#if ORVO_BENCH_NANOFLANN
    std::printf("build: orvo %.1f ms, nanoflann %.1f ms, ratio %.3f\n", orvoBuild, flannBuild,
                orvoBuild / flannBuild);
#else
    std::printf("build: orvo %.1f ms, nanoflann not built\n", orvoBuild);
#endif
    return 0;
}
