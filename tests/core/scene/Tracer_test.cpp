// The static tracer's hit handling: the surface hit of a static-tree face, the skip past the
// parent's own point, and the atmosphere in front of surfaces and the background.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/geometry/FaceOwner.h"
#include "core/geometry/RenderObject.h"
#include "core/geometry/SDTree.h"
#include "core/scene/StaticGeometryCompiler.h"
#include "core/render/SurfaceHit.h"
#include "host/render/Atmospheric.h"
#include "tests/core/scene/SceneFixture.h"

namespace {

// A face owner whose smooth normal is fixed and whose parity the test sets.
class FixedObject final : public RenderObject, public FaceOwner {
public:
    void storeFaces(Orvo&) override {}
    void shade(RayContext&) override {}
    std::uint8_t getParity() override { return parity; }
    int getSurfacePoint(PrimitiveSet*, void*, const TreeHit&, SurfaceHit&, float) override {
        return 0;
    }
    Point3& smoothNormalAtTime(Point3& out, int, const Point3&, const Point3&, float) override {
        return out = smooth;
    }
    Point3& smoothNormal(Point3& out, int, const Point3&, const Point3&) override {
        return out = smooth;
    }
    RenderObject* getRenderObject() override { return this; }

    std::uint8_t parity = 0;
    Point3 smooth{0, 1, 0};
};

TEST(StaticSurfaceHit, TakesTheFaceAndTurnsTheNormalOfAMirroredOwner) {
    for (std::uint8_t parity : {0, 1}) {
        FixedObject owner;
        owner.parity = parity;
        SDTreeFace face;
        face.owner = &owner;
        face.faceIndex = 7;
        face.a = Point3(1, 1, 1);
        face.e1 = Point3(2, 0, 0);
        face.e2 = Point3(0, 2, 0);
        face.normal = face.e1 ^ face.e2; // (0, 0, 4)
        SDTreeHit hit;
        hit.t = 2.5;
        hit.face = &face;
        hit.u = 0.25f;
        hit.v = 0.5f;
        hit.w = 0.25f;

        SurfaceHit s;
        makeStaticSurfaceHit(hit, s);
        EXPECT_EQ(s.object, &owner);
        EXPECT_EQ(s.element, &face);
        EXPECT_EQ(s.faceIndex, 7);
        EXPECT_EQ(s.distance, 2.5f);
        EXPECT_TRUE(near(s.barycentrics, Point3(0.25f, 0.25f, 0.5f)));
        EXPECT_TRUE(near(s.point, Point3(1.5f, 2.0f, 1.0f)));
        EXPECT_TRUE(near(s.geometricNormal, Point3(0, 0, parity ? -1.0f : 1.0f)));
        EXPECT_TRUE(near(s.shadingNormal, Point3(0, 1, 0)));
    }
}

TEST(SelfHit, AChildSkipsTheFaceAtItsParentsPoint) {
    SceneFixture f;
    f.add(makeQuad(5.0f, 0.0f), "upper", makeGlow(Color(1, 1, 1)));
    f.add(makeQuad(5.0f, -2.0f), "lower", makeGlow(Color(1, 0, 0)));
    f.begin();
    f.pool.core = &f.core;
    ContextLease parent(f.pool);
    parent->setRay(Ray{Point3(0, 0, 5), Point3(0, 0, -1)}, 0.0f, 1e18f);
    parent->hit.point = Point3(0, 0, 0);

    for (bool withParent : {false, true}) {
        ContextLease child(f.pool, f.pool.newChildContext(parent.get(), 0));
        child->parent = withParent ? parent.get() : nullptr;
        child->ray.origin = Point3(0, 0, 1e-5f); // just above the parent's point
        child->ray.direction = child->ray.view = Point3(0, 0, -1);
        child->ray.tMin = 0.0f;
        child->ray.tMax = 1e18f;
        child->ray.skipFace = nullptr;
        f.core.traceSceneRay(*child);
        EXPECT_EQ(child->out.c, withParent ? Color(1, 0, 0) : Color(1, 1, 1)) << withParent;
        // Steps of 1e-6, 2e-6, 4e-6 and 8e-6 until the start lies past the upper face.
        EXPECT_NEAR(child->ray.tMin, withParent ? 15e-6f : 0.0f, 1e-9f);
    }
}

// Each thread counts its rays in its own pool; the core's frame total is the sum over the pools
// flushed or destroyed, whatever thread they ran on.
TEST(RaycastCount, PoolsCountTheirOwnRaysAndAddThemWhenFlushedOrDestroyed) {
    SceneFixture f;
    f.add(makeQuad(5.0f, 0.0f), "quad", makeGlow(Color(1, 1, 1)));
    f.begin();
    ASSERT_EQ(f.core.staticRaycastCount.load(), 0);

    auto trace = [&](RayServer& pool, int rays) {
        for (int i = 0; i < rays; i++) {
            ContextLease rc(pool);
            rc->setRay(Ray{Point3(0, 0, 5), Point3(0, 0, -1)}, 0.0f, 1e18f);
            rc->ray.skipFace = nullptr;
            f.core.traceSceneRay(*rc);
        }
    };
    f.pool.core = &f.core;
    trace(f.pool, 3);
    EXPECT_EQ(f.pool.stats.staticRaycasts, 3);
    EXPECT_EQ(f.core.staticRaycastCount.load(), 0); // not yet added
    f.pool.flushStatistics();
    EXPECT_EQ(f.pool.stats.staticRaycasts, 0);
    EXPECT_EQ(f.core.staticRaycastCount.load(), 3);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            RayServer pool;
            pool.core = &f.core;
            trace(pool, 10 + t);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(f.core.staticRaycastCount.load(), 3 + 10 + 11 + 12 + 13);
}

// A uniform fog: each segment it shades gets `colour` added and `transparency` multiplied.
class UniformFog final : public Atmospheric {
public:
    void Shade(ShadeContext&, const Point3&, const Point3&, Color& c, Color& t,
               bool isBG) override {
        c = colour;
        t = transparency;
        backgroundCalls += isBG;
        surfaceCalls += !isBG;
    }
    Color colour{0.1f, 0.2f, 0.3f};
    Color transparency{0.5f, 0.5f, 0.5f};
    int backgroundCalls = 0, surfaceCalls = 0;
};

// A white glowing material that counts its shade calls.
class CountingGlow final : public StdMat {
public:
    CountingGlow() {
        SetDiffuse(Color(1, 1, 1), 0);
        SetSelfIllum(1.0f, 0);
    }
    void Shade(ShadeContext& sc) override {
        shades++;
        StdMat::Shade(sc);
    }
    int shades = 0;
};

struct FogCase {
    const char* name;
    int optimized;
    bool opaque;
    int applyToNode;
    Color expected;
    bool shaded;
};

class Atmosphere : public ::testing::TestWithParam<FogCase> {};

TEST_P(Atmosphere, SitsBetweenTheRayStartAndTheSurface) {
    const FogCase& c = GetParam();
    UniformFog fog; // outlives the sequence
    if (c.opaque)
        fog.transparency = Color(0, 0, 0);
    SceneFixture f;
    f.sd.atmosphere = &fog;
    f.sd.params.optimizedAtmospherics = c.optimized;
    auto* glow = new CountingGlow();
    INode* floor = f.add(makeQuad(5.0f), "floor", glow);
    floor->SetApplyAtmospherics(c.applyToNode);
    f.begin();
    const SampleResult s = f.sample(32.0f, 32.0f);
    EXPECT_TRUE(near(Point3(s.unclamped.r, s.unclamped.g, s.unclamped.b),
                     Point3(c.expected.r, c.expected.g, c.expected.b)))
        << s.unclamped.r << " " << s.unclamped.g << " " << s.unclamped.b;
    EXPECT_EQ(glow->shades > 0, c.shaded);

    // A ray into the empty sky gets the fog with the background flag.
    const int before = fog.backgroundCalls;
    f.sample(0.5f, 0.5f);
    EXPECT_GT(fog.backgroundCalls, before);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Atmosphere,
    ::testing::Values(FogCase{"Standard", 0, false, 1, Color(0.6f, 0.7f, 0.8f), true},
                      FogCase{"StandardNodeWithoutAtmospherics", 0, false, 0, Color(1, 1, 1), true},
                      FogCase{"Optimized", 1, false, 1, Color(0.6f, 0.7f, 0.8f), true},
                      FogCase{"OptimizedOpaqueFogHidesTheSurface", 1, true, 1,
                              Color(0.1f, 0.2f, 0.3f), false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
