#pragma once
// Fixtures of the motion-blur tree tests: moving triangle soups (translation, random motion,
// rotation), rays at random times, and brute-force answers computed on all cores.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../geometry/TreeFixtures.h"
#include "core/motion/MovingFace.h"
#include "platform/Processors.h"

namespace motiontest {

using treetest::RecordingConsole;
using treetest::TestRay;
using treetest::Triangle;

enum class Motion { Translation, Random, Rotation };

inline std::string motionName(Motion m) {
    switch (m) {
    case Motion::Translation:
        return "Translation";
    case Motion::Random:
        return "Random";
    default:
        return "Rotation";
    }
}

struct MovingTriangle {
    Triangle start, end;
    float t0 = 0.0f, t1 = 1.0f;
};

// Triangles of treetest::randomTriangles moving from time 0 to 1: all by one velocity (with a
// little of their own), every vertex by its own random step, or turning about the z axis by
// 0.4 radians.
inline std::vector<MovingTriangle> movingTriangles(int count, float size, Motion motion,
                                                   unsigned seed) {
    const std::vector<Triangle> base = treetest::randomTriangles(count, size, seed);
    std::mt19937 rng(seed + 1);
    std::uniform_real_distribution<float> step(-0.15f, 0.15f), jitter(-0.02f, 0.02f);
    const Point3 common(0.4f, -0.25f, 0.1f);
    std::vector<MovingTriangle> out;
    out.reserve(base.size());
    const float angle = 0.4f;
    const float c = std::cos(angle), s = std::sin(angle);
    auto turn = [&](const Point3& p) { return Point3(c * p.x - s * p.y, s * p.x + c * p.y, p.z); };
    for (const Triangle& t : base) {
        MovingTriangle m;
        m.start = t;
        switch (motion) {
        case Motion::Translation: {
            const Point3 d = common + Point3(jitter(rng), jitter(rng), jitter(rng));
            m.end = {t.a + d, t.b + d, t.c + d};
            break;
        }
        case Motion::Random: {
            auto move = [&](const Point3& p) {
                return p + Point3(step(rng), step(rng), step(rng));
            };
            m.end = {move(t.a), move(t.b), move(t.c)};
            break;
        }
        case Motion::Rotation:
            m.end = {turn(t.a), turn(t.b), turn(t.c)};
            break;
        }
        out.push_back(m);
    }
    return out;
}

struct TimedRay {
    TestRay ray;
    float time = 0.0f;
};

// The rays of treetest::randomRays at random times in [0, 1] (every tenth exactly at 0 or 1),
// with directions of random length.
inline std::vector<TimedRay> timedRays(int count, unsigned seed) {
    const std::vector<TestRay> rays = treetest::randomRays(count, seed);
    std::mt19937 rng(seed + 7);
    std::uniform_real_distribution<float> time(0.0f, 1.0f), scale(0.5f, 3.0f);
    std::vector<TimedRay> out;
    out.reserve(rays.size());
    for (std::size_t i = 0; i < rays.size(); i++) {
        TimedRay r;
        r.ray = rays[i];
        const float k = scale(rng);
        r.ray.direction = r.ray.direction * k;
        r.ray.tmax = r.ray.tmax >= 1e17 ? r.ray.tmax : r.ray.tmax / k;
        r.time = i % 10 == 3 ? 0.0f : i % 10 == 7 ? 1.0f : time(rng);
        out.push_back(r);
    }
    return out;
}

// Runs work(i) for every i below n on all cores.
template <class Work> void parallelFor(std::size_t n, const Work& work) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; k++)
        pool.emplace_back([&, k] {
            for (std::size_t i = k; i < n; i += threads)
                work(i);
        });
    for (std::thread& t : pool)
        t.join();
}

// Adds every triangle to a motion-blur tree (FaceTree or MBTree); answers the faces stored.
template <class Tree>
std::vector<const MovingFace*> addAll(Tree& tree, const std::vector<MovingTriangle>& tris) {
    std::vector<const MovingFace*> faces;
    for (std::size_t i = 0; i < tris.size(); i++) {
        const Point3 s[3] = {tris[i].start.a, tris[i].start.b, tris[i].start.c};
        const Point3 e[3] = {tris[i].end.a, tris[i].end.b, tris[i].end.c};
        if (const MovingFace* f =
                tree.addFace(static_cast<int>(i), nullptr, s, e, tris[i].t0, tris[i].t1))
            faces.push_back(f);
    }
    return faces;
}

struct Nearest {
    const MovingFace* face = nullptr;
    double t = 1e30; // along the ray's own direction
};

// Every face tested with the face test of one moment (`test` is FaceTree::intersectFace).
template <class FaceTest>
Nearest bruteForce(const std::vector<const MovingFace*>& faces, const TimedRay& r, double time,
                   FaceTest test) {
    const double length = r.ray.direction.Length();
    const double o[3] = {r.ray.origin.x, r.ray.origin.y, r.ray.origin.z};
    const double d[3] = {r.ray.direction.x / length, r.ray.direction.y / length,
                         r.ray.direction.z / length};
    Nearest n;
    for (const MovingFace* f : faces) {
        double t, u, v;
        if (test(*f, o, d, time, r.ray.tmin * length, r.ray.tmax * length, n.t, t, u, v)) {
            n.t = t;
            n.face = f;
        }
    }
    if (n.face)
        n.t /= length;
    return n;
}

// Sets the processor count that a build sees for one test.
class ProcessorCount {
public:
    explicit ProcessorCount(int count) { platform::setProcessorCountOverride(count); }
    ~ProcessorCount() { platform::setProcessorCountOverride(0); }
};

} // namespace motiontest
