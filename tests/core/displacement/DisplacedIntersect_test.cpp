/*
 * Compares the ray test for displaced faces with slow reference searches over the explicit cells
 * or micro-triangles. Rays from a seeded generator go through traceFace and a brute-force search,
 * and expectSameHit judges the two distances, a negative one meaning a miss. Further tests compare
 * the acceleration modes with each other on several thread counts, and check flat maps with known
 * answers, the water level, the skipping of the element a ray leaves from, and how often the
 * height function is called. In every test the grid is set up first, then the face bounds are
 * computed, then rays are traced.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/core/displacement/DisplacementFixtures.h"

namespace {

// The direction need not have unit length, so tMin, tMax and the hit distances count in multiples
// of d.
struct TestRay {
    Point3 o, d;
    float tMin, tMax;
};

// Rays at a flat face over [0, size]² in z = 0 with heights in [lo, hi]: from above, from
// inside the prism, grazing and from below.
std::vector<TestRay> raysAt(float size, float lo, float hi, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<TestRay> rays;
    for (int i = 0; i < count; i++) {
        // The four kinds take turns, so 400 rays give 100 of each.
        const int kind = i % 4;
        // Targets lie between 0.05 and 0.65 of the size on both axes. With both near 0.65 they
        // fall beyond the slanted edge, so the set contains misses as well as hits.
        const Point3 target(u(rng) * size * 0.6f + size * 0.05f, u(rng) * size * 0.6f + size * 0.05f,
                            lo + (hi - lo) * u(rng));
        Point3 dir;
        if (kind == 0) // steep from above
            dir = Point3(u(rng) - 0.5f, u(rng) - 0.5f, -1.0f);
        else if (kind == 1) // inside the prism, any direction
            dir = Point3(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f);
        else if (kind == 2) // grazing
            dir = Point3(u(rng) - 0.5f, u(rng) - 0.5f, -0.02f * u(rng));
        else // from below
            dir = Point3(u(rng) - 0.5f, u(rng) - 0.5f, 1.0f);
        if (kind == 1) {
            rays.push_back({target, dir, 0.0f, 1000.0f});
        } else {
            // Stepping back by five directions puts the target at t = 5. A grazing ray drops at
            // most 0.02 per step, so it starts no more than 0.1 above its target.
            const Point3 o = target - dir * 5.0f;
            rays.push_back({o, dir, 0.0f, 1000.0f});
        }
    }
    return rays;
}

void expectSameHit(double got, double want, const char* what, int i) {
    if (want < 0) {
        EXPECT_LT(got, 0) << what << " ray " << i << " found " << got;
        return;
    }
    EXPECT_GE(got, 0) << what << " ray " << i << " missed, reference " << want;
    // A miss has been reported by now; comparing -1 with a distance would only add a second
    // failure for the same ray.
    if (got < 0)
        return;
    // The tolerance is absolute up to a distance of 1 and relative beyond it: 1e-5 for a hit at
    // 0.5, 5e-4 for one at 50.
    EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, want)) << what << " ray " << i;
}

// Stays within 0 and 1, so amount and shift alone decide the height range of a grid that uses it.
float bumpy(const Point3& p) {
    return 0.5f + 0.5f * std::sin(p.x * 1.7f) * std::cos(p.y * 2.3f + 0.4f);
}

// The map coordinates are all zero, which suits the grids that take their heights from the surface
// point.
DisplacedFace bigFace(float size) {
    return flatFace({0, 0, 0}, {size, 0, 0}, {0, size, 0}, {}, {}, {});
}

TEST(DisplacedIntersect, TwoDHitsMatchTheExplicitCells) {
    DisplacementGrid g;
    const int R = 8;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> h(0.0f, 0.8f);
    fill2D(g, R, [&](int, int) { return h(rng); });
    struct Case {
        const char* name;
        Point3 uvOrigin;
        float texelsPerUnit;
        int tight;
    };
    // The map repeats every 8 texels. With 2.5 texels per unit the face spans 10 of them, from 5.5
    // to 15.5, and crosses the seam at 8. The negative row runs from -13.5 to -7.5 across -8,
    // where rounding toward zero instead of down would pick a wrong cell.
    const Case cases[] = {
        {"inside one tile", {0.5f, 0.25f, 0}, 1.0f, 0},
        {"across tiles", {5.5f, 3.25f, 0}, 2.5f, 0},
        {"across tiles, tight bounds", {5.5f, 3.25f, 0}, 2.5f, 1},
        {"negative tiles", {-13.5f, -9.75f, 0}, 1.5f, 0},
    };
    const float size = 4.0f;
    for (const Case& c : cases) {
        // One grid serves all rows, so the switch is written for each of them, and before the
        // bounds are computed.
        g.tightBounds = std::uint8_t(c.tight);
        const float s = c.texelsPerUnit * size;
        DisplacedFace f = flatFace({0, 0, 0}, {size, 0, 0}, {0, size, 0}, c.uvOrigin,
                                   c.uvOrigin + Point3(s, 0, 0), c.uvOrigin + Point3(0, s, 0));
        g.computeFaceBounds(f);
        const auto rays = raysAt(size, 0.0f, 0.8f, 400, 11);
        for (int i = 0; i < int(rays.size()); i++) {
            const TestRay& r = rays[std::size_t(i)];
            expectSameHit(traceFace(g, f, r.o, r.d, r.tMin, r.tMax),
                          bruteForce2D(g, f, r.o, r.d, r.tMin, r.tMax), c.name, i);
        }
    }
}

TEST(DisplacedIntersect, ThreeDHitsMatchTheExplicitMicroTriangles) {
    struct Case {
        const char* name;
        int accel, subdivs, precision;
    };
    // Each row pairs an acceleration mode with a subdivision count and a precision, so the
    // reference search is compared with every mode and with more than one step size.
    const Case cases[] = {
        {"none", 0, 12, 1},          {"linear cache", 1, 12, 1},  {"quadtree", 2, 16, 8},
        {"quadtree p1", 2, 16, 1},   {"none p8", 0, 9, 8},        {"quadtree P0", 2, 8, 4},
    };
    FunctionEvaluator ev;
    ev.atPoint = bumpy;
    const float size = 4.0f;
    for (const Case& c : cases) {
        // A new grid per row keeps cached heights of one mode from reaching the next.
        DisplacementGrid g;
        g.mapType = 1;
        g.evaluator = &ev;
        g.amount = 0.6f;
        g.shift = 0.1f;
        g.precision = c.precision;
        g.setSubdivisions(c.subdivs, c.accel);
        // Comes after setSubdivisions, so that call cannot replace the level set here.
        if (std::string(c.name) == "quadtree P0")
            g.precalcLevel = 0;
        DisplacedFace f = bigFace(size);
        g.computeFaceBounds(f);
        // Heights run from the shift, 0.1, to shift plus amount, 0.7, and the ray targets are
        // spread over the same range.
        const auto rays = raysAt(size, 0.1f, 0.7f, 400, 3);
        for (int i = 0; i < int(rays.size()); i++) {
            const TestRay& r = rays[std::size_t(i)];
            expectSameHit(traceFace(g, f, r.o, r.d, r.tMin, r.tMax),
                          bruteForce3D(g, f, r.o, r.d, r.tMin, r.tMax), c.name, i);
        }
    }
}

TEST(DisplacedIntersect, AccelerationsAgreeOnAnyNumberOfThreads) {
    FunctionEvaluator ev;
    ev.atPoint = bumpy;
    const float size = 4.0f;
    const auto rays = raysAt(size, 0.0f, 0.6f, 330, 17);
    // Traces all rays with the given mode and thread count on a grid of its own. The grid and the
    // faces are shared by the threads, so caches filled on demand are used by several of them at
    // once.
    auto run = [&](int accel, int threads) {
        DisplacementGrid g;
        g.mapType = 1;
        g.evaluator = &ev;
        g.amount = 0.6f;
        g.cacheSize = 100;
        g.setSubdivisions(16, accel);
        // Four equal faces in separate records: spreading the rays over them cannot change a
        // distance, but makes the threads work on different faces at the same time.
        std::vector<DisplacedFace> faces(4, bigFace(size));
        for (DisplacedFace& f : faces)
            g.computeFaceBounds(f);
        std::vector<double> t(rays.size());
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; k++)
            pool.emplace_back([&, k] {
                // Thread k takes rays k, k + threads and so on, so no two threads write the same
                // result and the vector needs no lock. With 330 rays and 33 threads each gets 10.
                for (std::size_t i = std::size_t(k); i < rays.size(); i += std::size_t(threads))
                    t[i] = traceFace(g, faces[i % faces.size()], rays[i].o, rays[i].d,
                                     rays[i].tMin, rays[i].tMax);
            });
        // The threads refer to locals of this function, so all must have ended before it returns.
        for (std::thread& th : pool)
            th.join();
        return t;
    };
    // One thread without acceleration gives the values that the nine combinations below must
    // reproduce.
    const std::vector<double> reference = run(0, 1);
    for (int accel : {0, 1, 2})
        for (int threads : {1, 15, 33}) {
            const std::vector<double> got = run(accel, threads);
            for (std::size_t i = 0; i < rays.size(); i++)
                expectSameHit(got[i], reference[i],
                              ("accel " + std::to_string(accel) + " threads " +
                               std::to_string(threads)).c_str(),
                              int(i));
        }
}

TEST(DisplacedIntersect, ConstantMapRaisesTheSurface) {
    // 2-D: samples c·A; 3-D: c·A + shift.
    const float c = 0.4f, A = 2.0f, shift = 0.25f;
    DisplacementGrid g2;
    fill2D(g2, 16, [&](int, int) { return c * A; });
    DisplacedFace f2 = flatFace({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0.5f, 0.5f, 0}, {8.5f, 0.5f, 0},
                                {0.5f, 8.5f, 0});
    g2.computeFaceBounds(f2);
    DisplacedHit hit;
    // The surface lies at 0.4 * 2 = 0.8, so the falling ray meets it after 9.2.
    EXPECT_NEAR(traceFace(g2, f2, {1, 1, 10}, {0, 0, -1}, 0, 100, &hit), 10 - c * A, 1e-5);
    // The point (1, 1) is a quarter of the way along both edges of length 4, hence a weight of
    // 0.25 for the second and the third vertex.
    EXPECT_NEAR(hit.b[1], 0.25f, 1e-5f);
    EXPECT_NEAR(hit.b[2], 0.25f, 1e-5f);

    FunctionEvaluator ev;
    ev.atPoint = [&](const Point3&) { return c; };
    DisplacementGrid g3;
    g3.mapType = 1;
    g3.evaluator = &ev;
    g3.amount = A;
    g3.shift = shift;
    g3.setSubdivisions(8, 2);
    DisplacedFace f3 = bigFace(4);
    g3.computeFaceBounds(f3);
    // The shift comes on top of the scaled value: 0.8 + 0.25 puts the surface at 1.05 and the hit
    // at 8.95.
    EXPECT_NEAR(traceFace(g3, f3, {1, 1, 10}, {0, 0, -1}, 0, 100, &hit), 10 - (c * A + shift),
                1e-5);
    EXPECT_NEAR(hit.b[1], 0.25f, 1e-5f);
}

TEST(DisplacedIntersect, WaterLevelAboveEverythingLeavesNoSurface) {
    DisplacementGrid g;
    // Heights are 0, 0.1 and 0.2, all under the water level of 1, so no cell is left for a ray to
    // hit from any side.
    fill2D(g, 8, [](int x, int y) { return 0.1f * float((x + y) % 3); });
    g.waterLevelOn = 1;
    g.waterLevel = 1.0f;
    DisplacedFace f = flatFace({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}, {6, 0, 0}, {0, 6, 0});
    g.computeFaceBounds(f);
    for (const TestRay& r : raysAt(4, 0, 0.2f, 40, 1))
        EXPECT_LT(traceFace(g, f, r.o, r.d, r.tMin, r.tMax), 0);

    FunctionEvaluator ev;
    ev.atPoint = [](const Point3&) { return 0.3f; };
    DisplacementGrid g3;
    g3.mapType = 1;
    g3.evaluator = &ev;
    g3.waterLevelOn = 1;
    g3.waterLevel = 0.5f;
    g3.setSubdivisions(4, 0);
    DisplacedFace f3 = bigFace(4);
    // The water level is already set when the bounds are computed, as it was for the first grid.
    g3.computeFaceBounds(f3);
    EXPECT_LT(traceFace(g3, f3, {1, 1, 10}, {0, 0, -1}, 0, 100), 0);
}

// A ray that starts on a surface must not hit its starting element again through rounding, yet the
// element at the same grid position on another face must still count.
TEST(DisplacedIntersect, SkippedElementIsPassedOnItsOwnFaceOnly) {
    for (int mapping : {0, 1}) {
        FunctionEvaluator ev;
        ev.atPoint = bumpy;
        DisplacementGrid g;
        if (mapping == 0) {
            std::mt19937 rng(9);
            std::uniform_real_distribution<float> h(0.0f, 0.5f);
            fill2D(g, 8, [&](int, int) { return h(rng); });
        } else {
            g.mapType = 1;
            g.evaluator = &ev;
            g.amount = 0.5f;
            g.setSubdivisions(8, 1);
        }
        DisplacedFace a = flatFace({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}, {8, 0, 0},
                                   {0, 8, 0});
        g.computeFaceBounds(a);
        // The same face again, one unit lower: the same cell positions on another face.
        DisplacedFace b = a;
        for (Point3& p : b.p)
            p.z -= 1.0f;
        // Heights of this kind depend on the surface point, so the moved face gets its own bounds.
        // With a 2-D map the move leaves the map coordinates as they were, and the copied bounds
        // stay in use.
        if (mapping == 1)
            g.computeFaceBounds(b);
        const Point3 o(1.1f, 0.9f, 5), d(0.05f, 0.02f, -1);
        DisplacedHit first;
        const double t1 = traceFace(g, a, o, d, 0, 100, &first);
        ASSERT_GT(t1, 0) << mapping;
        ASSERT_NE(first.element, 0u);
        // The element value has its low bit set, so 0 is free to mean that no element was
        // recorded.
        EXPECT_EQ(first.element & 1u, 1u);
        // Leaving from the hit: the hit cell or micro-triangle is not found again.
        const Point3 from = o + d * float(t1);
        const double again = traceFace(g, a, from, d, 0, 100, nullptr, first.element, 1);
        // A later hit on a neighbouring element is allowed; just a hit right at the start, within
        // 1e-3, would mean that the skipped element was found again.
        EXPECT_TRUE(again < 0 || again > 1e-3) << mapping << " " << again;
        // The same position on the other face is hit.
        DisplacedHit second;
        const double tb = traceFace(g, b, from, d, 0, 100, &second, first.element, 2);
        // The second face lies one unit lower and the ray falls one unit per unit of t, so the
        // expected distance is near 1. A much smaller value would be a hit on something else.
        EXPECT_GT(tb, 0.5) << mapping;
        EXPECT_NE(second.element, first.element);
    }
}

TEST(DisplacedIntersect, QuadtreeBoundsAreComputedOncePerBuffer) {
    FunctionEvaluator ev;
    ev.atPoint = bumpy;
    DisplacementGrid g;
    g.mapType = 1;
    g.evaluator = &ev;
    g.amount = 0.5f;
    g.precision = 4;
    g.setSubdivisions(32, 2);
    // 32 subdivisions are 2 to the power of 5, hence five levels.
    ASSERT_EQ(g.quadtreeLevels, 5);
    DisplacedFace f = bigFace(4);
    g.computeFaceBounds(f);
    const Point3 o(1.3f, 1.1f, 3), d(0.2f, 0.1f, -1);
    const double t = traceFace(g, f, o, d, 0, 100);
    ASSERT_GT(t, 0);
    const int calls = ev.pointCalls;
    EXPECT_GT(calls, 0);
    // A depth-3 subtree holds 16 micro-triangles and 15 distinct vertices at most per subtree.
    EXPECT_LT(calls, (33 * 34) / 2);
    // The repeat must give exactly the same distance and call the height function no more, since
    // the values it needs were kept by the first trace.
    EXPECT_EQ(traceFace(g, f, o, d, 0, 100), t);
    EXPECT_EQ(ev.pointCalls, calls);
}

TEST(DisplacedIntersect, RayMissingThePrismTouchesNoValue) {
    FunctionEvaluator ev;
    ev.atPoint = bumpy;
    DisplacementGrid g;
    g.mapType = 1;
    g.evaluator = &ev;
    g.setSubdivisions(8, 1);
    DisplacedFace f = bigFace(4);
    g.computeFaceBounds(f);
    // The first ray passes beside the triangle, the second starts above the prism and moves away.
    // A call count of 0 covers computeFaceBounds too, which gets its range without sampling the
    // map.
    EXPECT_LT(traceFace(g, f, {10, 10, 5}, {0, 0, -1}, 0, 100), 0);
    EXPECT_LT(traceFace(g, f, {1, 1, 5}, {0, 0, 1}, 0, 100), 0);
    EXPECT_EQ(ev.pointCalls, 0);
}

} // namespace
