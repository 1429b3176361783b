// Render-time displacement against the same surfaces tessellated into the static raycast tree.
//
// 2-D: a two-triangle plane displaced in 2-D mapping at Resolution 1024 (1023 x 1023 texel
// cells of a smooth height field) in the primitive tree, against the same height field as
// 2093058 triangles in the static tree. 3-D: a sphere of 4900 faces (a 50 x 50 latitude-
// longitude grid without the poles' degenerate halves) displaced in 3-D mapping with 32 face
// subdivisions and the quadtree cache (warm: every ray traced once before timing), against its
// 5017600 micro-triangles in the static tree.
// Rays: 1048576 camera rays (a 1024 x 1024 pinhole camera) per scene, traced on one thread per
// processor; each trace checks that both sides agree on which rays hit.
//
// Memory: the displaced side counts its sample array, min/max tree, primitive tree and, in
// 3-D, the face caches of every tracing thread; the tessellated side the static tree.
//
// Prints, last, per mapping:
//   displacement: orvo X Mrays/s, tessellated Y Mrays/s, ratio R (2-D|3-D)
//   memory: orvo X MB, tessellated Y MB, ratio R (2-D|3-D)

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/common/TraceAll.h"
#include "common/displacement/DisplacementEvaluator.h"
#include "common/displacement/DisplacementGrid.h"
#include "core/displacement/DisplacedFaceSets.h"
#include "core/geometry/SDTree.h"
#include "core/primitives/SDTree2.h"
#include "core/primitives/TreeRay.h"

namespace {

using bench::traceAll;

constexpr int kImageSize = 1024;
constexpr int kResolution = 1024;
constexpr int kRings = 50;
constexpr int kSegments = 50;
constexpr int kSubdivs = 32;

// Every frequency is a whole number of waves per unit, so the field repeats with period 1 in u and
// v: the value at u = 1 is the value at u = 0. The amplitudes add up to 0.08, which bounds the
// height both ways; at (0, 0) only the last cosine remains and gives 0.01.
float heightAt(float u, float v) {
    const float pi2 = 6.2831853f;
    return 0.05f * std::sin(pi2 * 3 * u) * std::cos(pi2 * 2 * v) +
           0.02f * std::sin(pi2 * 11 * (u + v)) + 0.01f * std::cos(pi2 * 29 * u);
}

// The 3-D map: a smooth function of the point.
class BumpEvaluator final : public DisplacementEvaluator {
public:
    float evalUV(float u, float v) override { return heightAt(u, v); }
    void gradient(float, float, float, float, float& du, float& dv) override { du = dv = 0; }
    // The height depends only on the interpolated flat point, so two faces sharing an edge get
    // matching heights along it and the surface stays closed. The product of sines and cosines
    // lies in [-1, 1], which puts the result in [0, 1].
    float evalAtBary(const DisplacedFace& f, const DisplacementFacePath*, const Point3& b,
                     float) override {
        const Point3 p = f.p[0] * b.x + f.p[1] * b.y + f.p[2] * b.z;
        return 0.5f + 0.5f * std::sin(7 * p.x) * std::cos(5 * p.y) * std::sin(3 * p.z + 1);
    }
    // The cross product of two edges, constant over the face and not normalized; the bumps do not
    // tilt it.
    Point3 normalAtBary(const DisplacedFace& f, const DisplacementFacePath*, const Point3&, float,
                        float, float) override {
        return (f.p[1] - f.p[0]) ^ (f.p[2] - f.p[0]);
    }
};

struct Rays {
    std::vector<Point3> origins, directions;
};

// A pinhole camera with z up. The spread is the tangent of half the field of view: at 0.5 the
// image edge lies about 26.6 degrees off the axis. Rays pass through pixel centres, so pixel 0 has
// sx = (0.5 / 1024 * 2 - 1) * 0.5, about -0.4995.
Rays camera(const Point3& eye, const Point3& target, float spread) {
    Rays r;
    const Point3 w = Normalize(target - eye);
    // The view direction must not be parallel to z, or this cross product is zero and there is no
    // sideways axis to normalize.
    const Point3 u = Normalize(w ^ Point3(0, 0, 1));
    const Point3 v = u ^ w;
    for (int y = 0; y < kImageSize; y++)
        for (int x = 0; x < kImageSize; x++) {
            const float sx = ((x + 0.5f) / kImageSize * 2 - 1) * spread;
            const float sy = ((y + 0.5f) / kImageSize * 2 - 1) * spread;
            r.origins.push_back(eye);
            r.directions.push_back(Normalize(w + u * sx + v * sy));
        }
    return r;
}

// The grid points at the evaluator beside it and the face set is given the grid's address, so a
// scene is filled in place and must not be copied or moved after its setup.
struct Scene {
    DisplacementGrid grid;
    BumpEvaluator evaluator;
    DisplacedFaceSet set;
    SDTree2 displaced;
    SDTree tessellated;
    Rays rays;
    // One char per ray rather than vector<bool>: threads write neighbouring elements at the same
    // time, and packed bits would share a byte and race.
    std::vector<char> orvoHits, meshHits;
    double orvoRate = 0, meshRate = 0;
    double orvoMB = 0, meshMB = 0;
};

// Global because the benchmark functions receive only their State; main fills both before any
// benchmark runs.
Scene g2D, g3D;

DisplacedFace face(const Point3& a, const Point3& b, const Point3& c, const Point3& na,
                   const Point3& nb, const Point3& nc) {
    DisplacedFace f;
    f.p[0] = a;
    f.p[1] = b;
    f.p[2] = c;
    f.n[0] = na;
    f.n[1] = nb;
    f.n[2] = nc;
    return f;
}

void setup2D() {
    Scene& s = g2D;
    DisplacementGrid& g = s.grid;
    g.mapType = 0;
    g.evaluator = &s.evaluator;
    g.amount = 1.0f;
    // 1023 samples per side, one for each texel cell, spaced 1 / 1023 apart.
    const int R = kResolution - 1;
    g.allocateSamples(R);
    for (int y = 0; y < R; y++)
        for (int x = 0; x < R; x++)
            g.samples[std::size_t(y) * R + x] = heightAt(float(x) / R, float(y) / R);
    // The min/max tree summarizes the samples, so they must all be written before it is built.
    g.buildTree(nullptr);
    const float r = float(R);
    const Point3 up(0, 0, 1);
    DisplacedFace a = face({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, up, up, up);
    // Texture coordinates are in texels, not 0 to 1: the plane's corner (1, 1) maps to (1023,
    // 1023), so one side of the plane spans the whole height field.
    a.uv[0] = {0, 0, 0};
    a.uv[1] = {r, 0, 0};
    a.uv[2] = {r, r, 0};
    DisplacedFace b = face({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, up, up, up);
    b.uv[0] = {0, 0, 0};
    b.uv[1] = {r, r, 0};
    b.uv[2] = {0, r, 0};
    s.set.reset(2);
    for (DisplacedFace* f : {&a, &b}) {
        g.computeFaceBounds(*f);
        s.set.add(0, *f, &g);
    }
    PrimitiveSet* sets[1] = {&s.set};
    s.displaced.build(1, sets, ConsoleRef());

    // The normals point straight up and the amount is 1, so the mesh takes each sample unscaled as
    // its z. Corner indices run up to R, one past the last stored index 1022, and sample answers
    // for that border.
    auto at = [&](int x, int y) {
        return Point3(float(x) / r, float(y) / r, g.sample(x, y));
    };
    for (int y = 0; y < R; y++)
        for (int x = 0; x < R; x++) {
            s.tessellated.addFace(0, nullptr, at(x, y), at(x + 1, y), at(x, y + 1));
            s.tessellated.addFace(0, nullptr, at(x + 1, y), at(x + 1, y + 1), at(x, y + 1));
        }
    s.tessellated.build(nullptr);
    s.rays = camera({0.5f, -0.4f, 0.9f}, {0.5f, 0.5f, 0.0f}, 0.5f);
    const double samples = double(R) * R * sizeof(float);
    // Nothing is added here after setup, so the 2-D total is taken now. The samples alone are 1023
    // * 1023 * 4 bytes, about 4.19 MB.
    s.orvoMB = (samples + double(g.nodePool.memoryUsed(sizeof(DisplacementTreeNode))) +
                double(s.displaced.memoryUsed())) / 1e6;
    s.meshMB = double(s.tessellated.memoryUsed()) / 1e6;
}

void setup3D() {
    Scene& s = g3D;
    DisplacementGrid& g = s.grid;
    g.mapType = 1;
    g.evaluator = &s.evaluator;
    g.amount = 0.05f;
    g.shift = 0.0f;
    g.precision = 2;
    g.cacheSize = 5000;
    g.setSubdivisions(kSubdivs, 2);
    const double pi = 3.14159265358979323846;
    std::vector<Point3> v;
    for (int i = 0; i <= kRings; i++)
        for (int j = 0; j < kSegments; j++) {
            const double th = pi * i / kRings, ph = 2 * pi * j / kSegments;
            v.emplace_back(float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)),
                           float(std::cos(th)));
        }
    // The grid stores no duplicate of the seam column; j = 50 wraps to column 0.
    auto at = [&](int i, int j) { return v[std::size_t(i * kSegments + (j % kSegments))]; };
    std::vector<DisplacedFace> faces;
    for (int i = 0; i < kRings; i++)
        for (int j = 0; j < kSegments; j++) {
            const Point3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            // In the last ring b and c are both the south pole, and in the first ring a and d are
            // both the north pole, so one triangle of each such cell has no area and is left out:
            // 2 * 50 * 50 - 2 * 50 = 4900 faces. On a unit sphere around the origin a vertex is
            // also its own normal.
            if (i + 1 < kRings)
                faces.push_back(face(a, b, c, a, b, c));
            if (i > 0)
                faces.push_back(face(a, c, d, a, c, d));
        }
    s.set.reset(int(faces.size()));
    for (DisplacedFace& f : faces) {
        // The bounds are written into the face, so this comes before the face is added to the set.
        g.computeFaceBounds(f);
        s.set.add(0, f, &g);
    }
    PrimitiveSet* sets[1] = {&s.set};
    s.displaced.build(1, sets, ConsoleRef());
    // The micro-triangles of every face, from the same vertex values.
    const int n = g.faceSubdivs;
    for (const DisplacedFace& f : faces) {
        // Moves the flat point along the interpolated normal, which is deliberately left
        // unnormalized: between the corners it is shorter than 1, and normalizing it would shift
        // the micro-vertices.
        auto p = [&](int i, int j) {
            const float h = g.vertexValue(i, j, f, nullptr, nullptr, 0.0f);
            const Point3 b = g.gridBarycentrics(f, float(i), float(j));
            return f.p[0] * b.x + f.p[1] * b.y + f.p[2] * b.z +
                   (f.n[0] * b.x + f.n[1] * b.y + f.n[2] * b.z) * h;
        };
        for (int J = 0; J < n; J++)
            for (int I = 0; I + J < n; I++) {
                s.tessellated.addFace(0, nullptr, p(I, J), p(I + 1, J), p(I, J + 1));
                // The second triangle of a cell exists only where (I + 1, J + 1) is still inside
                // the face. With n = 32 that gives 528 upright and 496 inverted triangles, 1024
                // per face.
                if (I + J + 1 < n)
                    s.tessellated.addFace(0, nullptr, p(I + 1, J), p(I + 1, J + 1), p(I, J + 1));
            }
    }
    s.tessellated.build(nullptr);
    s.rays = camera({0.4f, -3.0f, 0.6f}, {0, 0, 0}, 0.4f);
    // Only the mesh side is counted here; the face caches fill during tracing, so BM_Displaced
    // sets the displaced side's figure.
    s.meshMB = double(s.tessellated.memoryUsed()) / 1e6;
}

bool traceDisplaced(const Scene& s, std::size_t i) {
    TreeHit hit;
    return s.displaced.intersectRay(s.rays.origins[i], s.rays.directions[i], 0.0, 1e18, 0.0f, hit,
                                    0, nullptr);
}

bool traceMesh(const Scene& s, std::size_t i) {
    SDTreeHit hit;
    return s.tessellated.intersectRay(s.rays.origins[i], s.rays.directions[i], 0.0, 1e18, nullptr,
                                      hit);
}

void BM_Displaced(benchmark::State& state) {
    Scene& s = state.range(0) == 0 ? g2D : g3D;
    s.orvoHits.assign(s.rays.origins.size(), 0);
    // Untimed, so that the timed passes do not pay for the first filling of the caches.
    if (state.range(0) == 1) // warm the face caches
        traceAll(s.rays.origins.size(), [&](std::size_t i) { traceDisplaced(s, i); });
    for (auto _ : state) {
        const double t = traceAll(s.rays.origins.size(), [&](std::size_t i) {
            // Each index is handed to exactly one thread, so the writes need no lock.
            s.orvoHits[i] = traceDisplaced(s, i);
        });
        state.SetIterationTime(t);
        // Keeps the fastest pass, which is the rate main prints.
        s.orvoRate = std::max(s.orvoRate, double(s.rays.origins.size()) / t / 1e6);
    }
    // Read after traceAll has joined its threads, so the caches no longer change while they are
    // added up.
    if (state.range(0) == 1) {
        double bytes = double(s.displaced.memoryUsed());
        for (int c = 0; c < s.grid.cachesInUse.load(); c++)
            bytes += double(s.grid.caches[std::size_t(c)].values.memoryUsed(sizeof(float)) +
                            s.grid.caches[std::size_t(c)].entries.memoryUsed(
                                sizeof(TessellationCacheEntry)));
        s.orvoMB = bytes / 1e6;
    }
}

void BM_Tessellated(benchmark::State& state) {
    Scene& s = state.range(0) == 0 ? g2D : g3D;
    s.meshHits.assign(s.rays.origins.size(), 0);
    for (auto _ : state) {
        const double t = traceAll(s.rays.origins.size(), [&](std::size_t i) {
            s.meshHits[i] = traceMesh(s, i);
        });
        state.SetIterationTime(t);
        s.meshRate = std::max(s.meshRate, double(s.rays.origins.size()) / t / 1e6);
    }
}

// The rays run on threads of traceAll, so its own wall time is reported through SetIterationTime
// instead of the calling thread's clock.
BENCHMARK(BM_Displaced)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Tessellated)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    setup2D();
    setup3D();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const char* names[2] = {"2-D", "3-D"};
    Scene* scenes[2] = {&g2D, &g3D};
    for (int k = 0; k < 2; k++) {
        const Scene& s = *scenes[k];
        std::size_t differ = 0;
        // A benchmark filtered out on the command line leaves its hit list empty, and the shorter
        // length then ends the comparison at once.
        for (std::size_t i = 0; i < s.orvoHits.size() && i < s.meshHits.size(); i++)
            differ += s.orvoHits[i] != s.meshHits[i];
        if (differ)
            std::printf("%s: %zu rays disagree on hitting\n", names[k], differ);
    }
    for (int k = 0; k < 2; k++) {
        const Scene& s = *scenes[k];
        // Without a mesh rate the ratio prints as 0 instead of dividing by zero.
        std::printf("displacement: orvo %.2f Mrays/s, tessellated %.2f Mrays/s, ratio %.3f (%s)\n",
                    s.orvoRate, s.meshRate, s.meshRate > 0 ? s.orvoRate / s.meshRate : 0.0,
                    names[k]);
    }
    for (int k = 0; k < 2; k++) {
        const Scene& s = *scenes[k];
        std::printf("memory: orvo %.1f MB, tessellated %.1f MB, ratio %.3f (%s)\n", s.orvoMB,
                    s.meshMB, s.meshMB > 0 ? s.orvoMB / s.meshMB : 0.0, names[k]);
    }
    benchmark::Shutdown();
    return 0;
}
