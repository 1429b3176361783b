// OrvoMtl's secondary rays in analytic scenes: the glossy samplers against closed-form
// answers, mirrors, refraction with fog, shadow rays, and the sampling loop's budget rules.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "common/CrashMarker.h"
#include "common/RunMultithreaded.h"
#include "core/geometry/ObjectProperties.h"
#include "host/mtl/Texmap.h"
#include "platform/Thread.h"
#include "plugin/scene/GlossySamplers.h"
#include "plugin/scene/OrvoBRDF.h"
#include "plugin/scene/SecondaryRays.h"
#include "MtlFixture.h"

// Counts every allocation of the test program, to show that warm shading allocates nothing.
namespace {
// Shared by all threads of the program and never reset, so a test reads it before and after its
// work and compares the difference.
std::atomic<long> gAllocations{0};
} // namespace

// Replaces the global operator for the whole test program. The default array and nothrow forms
// forward here and are counted too; over-aligned allocations go through a separate operator and
// are not.
void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory and throw, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both delete forms must hand it to free. Null
// is fine, as free ignores it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr float kPi = 3.14159265358979f;

class GlossyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every sampling loop then takes its full budget, which makes the exact ray counts and the
        // closed-form comparisons below repeatable. It must come before start(), which hands these
        // settings to the core.
        scene.fixedSampling();
        mtl = newOrvoMtl();
        // With a black diffuse and a white reflection, the shaded colour is just what the
        // secondary rays bring back, so it can be compared directly with the environment.
        block()->SetValue(kMtlDiffuse, 0, Color(0, 0, 0));
        block()->SetValue(kMtlReflection, 0, Color(1, 1, 1));
    }
    IParamBlock2* block() { return mtl->pblock(); }
    // The plane z = 0 facing +z with the material, seen from above along -z.
    RayContext* shootPlane(const std::function<void(RayContext&)>& setUp = {}) {
        // Comes after the test's SetValue calls and before the trace, so each call shades with the
        // parameters as the test last left them.
        updateMtl(*mtl);
        scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), mtl.get()}};
        scene.start();
        RayContext* rc = scene.pool.allocContext();
        rc->setRay(Ray{Point3(0, 0, 5), Point3(0, 0, -1)}, 0.0f, 1e18f);
        rc->ray.contextKind = kContextImageSampler;
        // Runs after the ray has its defaults and just before tracing, so a test can override the
        // level, flags, context kind or sampling state of the camera ray.
        if (setUp)
            setUp(*rc);
        // The camera ray itself is counted after this reset, so a test sees one ray plus the
        // secondary ones. The caller owns the returned context and gives it back to the pool.
        scene.tracer->rays = 0;
        scene.core.traceSceneRay(*rc);
        return rc;
    }

    // Declared before the material so that it is destroyed after it: the tracer's planes hold
    // plain pointers to the material and own nothing.
    MtlScene scene;
    HostPtr<OrvoMtl> mtl;
};

TEST_F(GlossyTest, SamplersIntegrateACapOfWhiteSkyAsTheirClosedForms) {
    const float g = 0.7f;
    // The cosine exponent for a glossiness g. At 0.7 it is 0.3^-3.5 - 1, about 66.6; a glossiness
    // nearer 1 gives a larger exponent and a tighter lobe.
    const double n = 1.0 / std::pow(1.0 - g, 3.5) - 1.0;
    // The Ward roughness: 0.3 squared, or 0.09.
    const double alpha = (1.0 - g) * (1.0 - g);
    struct Case {
        const char* name;
        int type;
        double theta0;
        double expected;
    };
    // Blinn spreads the half vector, and the reflected ray leans twice as far from the normal,
    // hence t / 2. Half vectors beyond 45 degrees would reflect below the surface, so the share is
    // divided by that of the half vectors within 45 degrees.
    auto blinn = [&](double t) {
        return (1 - std::pow(std::cos(t / 2), n + 1)) / (1 - std::pow(std::cos(kPi / 4), n + 1));
    };
    // The same half-angle relation for Ward, whose share inside an angle is 1 - exp(-(tan /
    // alpha)^2). The tangent of the 45 degree limit is 1, which leaves 1 / alpha^2 in the divisor.
    auto ward = [&](double t) {
        const double a = std::tan(t / 2) / alpha;
        return (1 - std::exp(-a * a)) / (1 - std::exp(-1 / (alpha * alpha)));
    };
    // Blinn's cap is twice as wide so that its half angle is also 0.15. Phong and Blinn then both
    // expect about 0.534, and Ward about 0.502, so roughly half the lobe falls inside each cap and
    // an error in its width shows clearly.
    const Case cases[] = {
        {"Phong", 0, 0.15, 1 - std::pow(std::cos(0.15), n + 1)},
        {"Blinn", 1, 0.3, blinn(0.3)},
        {"Ward", 2, 0.15, ward(0.15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block()->SetValue(kMtlBRDFType, 0, c.type);
        block()->SetValue(kMtlReflectionGlossiness, 0, g);
        // The budget is the square of the subdivisions, here 48 * 48 = 2304 samples, enough for
        // the one percent tolerance below.
        block()->SetValue(kMtlReflectionSubdivs, 0, 48);
        // The camera looks straight down, so the mirror direction is +z and the white cap is
        // centred on it. Comparing d.z with the cosine tests the angle from that axis.
        const float cosCap = float(std::cos(c.theta0));
        scene.tracer->environment = [cosCap](const Point3& d) {
            return d.z >= cosCap ? Color(1, 1, 1) : Color(0, 0, 0);
        };
        RayContext* rc = shootPlane();
        EXPECT_NEAR(rc->out.c.r, c.expected, 0.01 * c.expected);
        EXPECT_EQ(rc->out.t, Color(0, 0, 0));
        scene.pool.freeContext(rc);
    }
}

TEST_F(GlossyTest, MirrorShowsTheEnvironment) {
    scene.tracer->environment = [](const Point3&) { return Color(0.3f, 0.6f, 0.9f); };
    RayContext* rc = shootPlane();
    EXPECT_NEAR(rc->out.c.r, 0.3f, 1e-6f);
    EXPECT_NEAR(rc->out.c.b, 0.9f, 1e-6f);
    // The camera ray and a single mirror ray: full glossiness needs no sampling loop.
    EXPECT_EQ(scene.tracer->rays, 2);
}

TEST_F(GlossyTest, SlabWithFogAbsorbsOverItsThickness) {
    block()->SetValue(kMtlReflection, 0, Color(0, 0, 0));
    block()->SetValue(kMtlRefraction, 0, Color(1, 1, 1));
    // An index of 1 keeps the ray straight, so its path inside the slab is exactly the thickness.
    block()->SetValue(kMtlRefractionIOR, 0, 1.0f);
    block()->SetValue(kMtlFogColor, 0, Color(0.5f, 0.5f, 0.5f));
    scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
    updateMtl(*mtl);
    // Both normals point out of the slab: the ray enters through the front face at z = 0 and
    // leaves through the back face at z = -2.
    scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), mtl.get()},
                            {Point3(0, 0, -2), Point3(0, 0, -1), mtl.get()}};
    scene.start();
    RayContext* rc = scene.shoot(Point3(0.1f, 0.2f, 5), Point3(0, 0, -1));
    // The fog passes 0.5 per unit of length, so over 2 units it leaves 0.5 * 0.5 = 0.25.
    EXPECT_NEAR(rc->out.c.r, 0.25f, 1e-5f);
    EXPECT_NEAR(rc->out.c.g, 0.25f, 1e-5f);
}

TEST_F(GlossyTest, ShadowRaysPassFrontFacesAndAreTintedLeaving) {
    block()->SetValue(kMtlRefraction, 0, Color(0.8f, 0.8f, 0.4f));
    block()->SetValue(kMtlFogColor, 0, Color(0.5f, 0.5f, 0.5f));
    struct Case {
        const char* name;
        int affect, caustics;
        bool back;
        Color t;
    };
    // The tint is applied once, where the ray leaves. In the third case the path is 2 units long,
    // so the fog leaves 0.25, and times the refraction colour (0.8, 0.8, 0.4) that is (0.2, 0.2,
    // 0.1).
    const Case cases[] = {
        {"off blocks", 0, 0, false, {0, 0, 0}},
        {"front face passes", 1, 0, false, {1, 1, 1}},
        {"back face tinted", 1, 0, true, {0.2f, 0.2f, 0.1f}},
        {"caustics make it opaque", 1, 1, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block()->SetValue(kMtlAffectShadows, 0, c.affect);
        scene.sd.params.caustics_on = c.caustics;
        updateMtl(*mtl);
        scene.start();
        RayContext* rc = scene.pool.allocContext();
        rc->mode = SCMODE_SHADOW;
        rc->backFace = c.back;
        // Shade is called directly, without a trace, so the test fills in the hit itself. The
        // distance from here to the hit point is the length that the fog absorbs over.
        rc->ray.rayStart = Point3(0, 0, 2);
        rc->hit.point = Point3(0, 0, 0);
        // A non-black start shows that the shadow branch clears the colour itself rather than
        // leaving it as it was.
        rc->out.c = Color(1, 1, 1);
        mtl->Shade(*rc);
        EXPECT_EQ(rc->out.c, Color(0, 0, 0));
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(rc->out.t[i], c.t[i], 1e-6f);
        // The marker keeps its last value after Shade returns, which tells which branch ran. Its
        // number and text are fixed strings of the material, so changing them there means changing
        // them here.
        EXPECT_EQ(currentCrashMarker().line, 1473);
        EXPECT_STREQ(currentCrashMarker().what, "OrvoMtl::shade() {1}");
        scene.pool.freeContext(rc);
    }
}

TEST_F(GlossyTest, LoopBudgetsAndLimits) {
    block()->SetValue(kMtlReflectionGlossiness, 0, 0.8f);
    block()->SetValue(kMtlReflectionSubdivs, 0, 8);
    scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
    struct Case {
        const char* name;
        std::function<void(RayContext&)> setUp;
        long rays; // besides the camera ray
    };
    // The last two cases pin the boundaries: a level equal to the maximum depth and a weight equal
    // to the cut-off already stop the reflection, so both limits are inclusive.
    const Case cases[] = {
        {"subdivs 8 take 64", {}, 64},
        {"nested glossy runs its parent's sample only",
         [](RayContext& rc) {
             // The ray is already sample 17 of a parent loop of 64. Starting a loop of its own
             // would multiply to 64 * 64 = 4096 rays, so it contributes one.
             rc.ray.qmc.qmcSampleCount = 64;
             rc.ray.qmc.qmcSampleIndex = 17;
         },
         1},
        {"photon pass takes one", [](RayContext& rc) { rc.ray.rayFlags |= kRayPhoton; }, 1},
        {"GI prepass without a cache record takes one",
         [](RayContext& rc) { rc.ray.contextKind = kContextGIPrepass; }, 1},
        {"ray level at the maximum depth", [](RayContext& rc) { rc.rayLevel = 5; }, 0},
        {"weight exactly at the cut-off",
         [](RayContext& rc) { rc.ray.qmc.pathWeight = Color(0.01f, 0.01f, 0.01f); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RayContext* rc = shootPlane(c.setUp);
        // One is added for the camera ray, which the tracer counts as well.
        EXPECT_EQ(scene.tracer->rays, c.rays + 1);
        if (c.rays == 0)
            EXPECT_EQ(rc->out.c, Color(0, 0, 0));
        scene.pool.freeContext(rc);
    }
}

TEST_F(GlossyTest, SampleDistanceIsTheHarmonicMeanOrUnknown) {
    block()->SetValue(kMtlReflectionGlossiness, 0, 0.6f);
    block()->SetValue(kMtlReflectionSubdivs, 0, 4);
    updateMtl(*mtl);
    scene.start();
    struct Case {
        const char* name;
        bool ceiling;
        float distance;
    };
    // The -1 is no expected distance; it marks the case that is checked against a range instead.
    for (const Case& c : {Case{"all miss", false, 1e18f}, Case{"flat ceiling", true, -1}}) {
        SCOPED_TRACE(c.name);
        // Without a material the camera ray only fills in the hit, and the sampler can then be
        // driven by hand from that context.
        scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), nullptr}};
        if (c.ceiling)
            scene.tracer->planes.push_back({Point3(0, 0, 3), Point3(0, 0, -1), nullptr});
        RayContext* rc = scene.shoot(Point3(0, 0, 1), Point3(0, 0, -1));
        BRDFParams p;
        p.reflection = Color(1, 1, 1);
        p.diffuse = Color(0, 0, 0);
        p.reflectionGlossiness = 0.6f;
        p.reflectionSubdivs = 4;
        p.normal = rc->hit.normal;
        PhongBRDF b(&p, rc);
        // The order matters as in shading: glossiness first, then the view and normal, then the
        // sampling.
        b.setGlossiness();
        b.init(rc->ray.view, rc->hit.normal);
        GlossySample record;
        Color out;
        b.sampleGlossyReflection(out, &record);
        // Misses report 1e18, and their mean must come back as exactly that. Below a ceiling 3
        // units up, a ray at angle a travels 3 / cos(a): 3 straight up, about 3.46 at 30 degrees.
        // Leaning samples lift the mean above 3, and the lobe's tightness keeps it below 3.5.
        if (c.distance > 0)
            EXPECT_EQ(record.distance, c.distance);
        else {
            EXPECT_GT(record.distance, 3.0f);
            EXPECT_LT(record.distance, 3.5f);
        }
        scene.pool.freeContext(rc);
    }
}

TEST_F(GlossyTest, RefractionStopsAtLevel150WhateverTheDepth) {
    block()->SetValue(kMtlReflection, 0, Color(0, 0, 0));
    block()->SetValue(kMtlRefraction, 0, Color(1, 1, 1));
    // Both material depths are set far beyond 150, so only the fixed limit can stop the ray.
    block()->SetValue(kMtlRefractionMaxDepth, 0, 1000);
    block()->SetValue(kMtlReflectionMaxDepth, 0, 1000);
    scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
    RayContext* rc = shootPlane([](RayContext& rc) { rc.rayLevel = 150; });
    EXPECT_EQ(rc->out.c, Color(0, 0, 0));
    EXPECT_EQ(scene.tracer->rays, 1);
    scene.pool.freeContext(rc);
    // One level lower the refraction is still traced and reaches the white sky, which places the
    // limit exactly between 149 and 150.
    rc = shootPlane([](RayContext& rc) { rc.rayLevel = 149; });
    EXPECT_EQ(rc->out.c, Color(1, 1, 1));
    scene.pool.freeContext(rc);
}

TEST_F(GlossyTest, TranslucencyStaysFiniteWithoutAbsorptionChannels) {
    // A black fog: ln 0 of the largest channel; the light scatters where it enters.
    block()->SetValue(kMtlReflection, 0, Color(0, 0, 0));
    block()->SetValue(kMtlRefraction, 0, Color(1, 1, 1));
    block()->SetValue(kMtlTranslucencyOn, 0, 1);
    block()->SetValue(kMtlRefractionSubdivs, 0, 4);
    // The logarithm of a fog channel is minus infinity at 0 and zero at 1. The three colours cover
    // both ends and a mix with a single black channel.
    for (Color fog : {Color(0, 0, 0), Color(0.5f, 0.2f, 0.0f), Color(1, 1, 1)}) {
        block()->SetValue(kMtlFogColor, 0, fog);
        scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
        updateMtl(*mtl);
        scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), mtl.get()},
                                {Point3(0, 0, -1), Point3(0, 0, -1), mtl.get()}};
        scene.start();
        RayContext* rc = scene.shoot(Point3(0, 0, 5), Point3(0, 0, -1));
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(std::isfinite(rc->out.c[i])) << fog.r << " " << fog.b;
        scene.pool.freeContext(rc);
    }
    // A sample value of 0 takes the exit colour rather than ln 0.
    BRDFParams p;
    p.fogColor = Color(0.5f, 0.5f, 0.5f);
    p.normal = Point3(0, 0, 1);
    RayContext& rc = *scene.pool.allocContext();
    rc.ray.view = Point3(0, 0, -1);
    rc.hit.geometricNormal = Point3(0, 0, 1);
    TranslucencySampler s(rc, p, Point3(0, 0, -1), false, 0.0f);
    // Only the fourth value is 0, the one whose logarithm would be infinite; the others are
    // ordinary.
    const float values[6] = {0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f};
    int valid = 1;
    Color out;
    RayContext* child = scene.pool.allocContext();
    s.sample6D(out, &rc, child, values, valid);
    // The sample must still be accepted and counted, not dropped as invalid.
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(s.count, 1);
    EXPECT_TRUE(std::isfinite(out.r));
    scene.pool.freeContext(child);
    scene.pool.freeContext(&rc);
}

TEST_F(GlossyTest, WarmShadesAllocateNothing) {
    block()->SetValue(kMtlReflectionGlossiness, 0, 0.8f);
    block()->SetValue(kMtlReflectionSubdivs, 0, 2);
    block()->SetValue(kMtlRefraction, 0, Color(0.5f, 0.5f, 0.5f));
    block()->SetValue(kMtlRefractionGlossiness, 0, 0.8f);
    block()->SetValue(kMtlRefractionSubdivs, 0, 2);
    scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
    // This shade and the ten below let the pool and other reused storage grow to their working
    // size before the count is taken.
    RayContext* rc = shootPlane();
    scene.pool.freeContext(rc);
    for (int i = 0; i < 10; i++)
        scene.pool.freeContext(scene.shoot(Point3(0, 0, 5), Point3(0, 0, -1)));
    const long before = gAllocations.load();
    for (int i = 0; i < 10000; i++) {
        RayContext* k = scene.pool.allocContext();
        // Seven slightly different tilts keep the shades from all following one path. Each context
        // goes back to the pool at once, so the next turn can reuse it.
        k->setRay(Ray{Point3(0, 0, 5), Point3(0.0001f * float(i % 7), 0, -1)}, 0.0f, 1e18f);
        scene.core.traceSceneRay(*k);
        scene.pool.freeContext(k);
    }
    EXPECT_EQ(gAllocations.load() - before, 0);
}

} // namespace

namespace {

// Two facing perfect mirrors with the deepest reflection allowed: the path recurses through
// shading 1000 times, on a thread with the stack of the renderer's worker threads.
TEST_F(GlossyTest, FacingMirrorsAtMaximumDepthFitTheWorkerStack) {
    // 0.999^1000 is still about 0.37, so the path keeps a sizeable weight down to the last bounce.
    block()->SetValue(kMtlReflection, 0, Color(0.999f, 0.999f, 0.999f));
    block()->SetValue(kMtlReflectionMaxDepth, 0, 1000);
    // Takes the global depth limit out of play, so the material's own 1000 decides where the path
    // ends.
    scene.sd.params.options_limitDepth = 0;
    updateMtl(*mtl);
    scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), mtl.get()},
                            {Point3(0, 0, 1), Point3(0, 0, -1), mtl.get()}};
    scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
    block()->SetValue(kMtlCutOff, 0, 0.0f);
    updateMtl(*mtl);
    scene.start();
    long rays = 0;
    // The lambda refers to locals of this test, so the thread must be joined before they go. The
    // join also makes its write to rays visible here.
    auto worker = platform::Thread::start(
        [&]() -> uint32_t {
            RayContext* rc = scene.shoot(Point3(0, 0, 0.5f), Point3(0.001f, 0, 1));
            rays = scene.tracer->rays;
            scene.pool.freeContext(rc);
            return 0;
        },
        kWorkerThreadStackBytes);
    ASSERT_TRUE(worker);
    worker->join();
    EXPECT_EQ(worker->exitCode(), 0u);
    // The camera ray and 1000 reflections, which proves that the recursion really went to full
    // depth. No reset is needed, as nothing was traced before in this scene.
    EXPECT_EQ(rays, 1001);
}

} // namespace

namespace {

// A map of one colour with alpha, and a mono value.
class FlatMap final : public Texmap {
public:
    // The test creates these maps and never deletes them; auto delete leaves their lifetime to the
    // references held on them.
    FlatMap(AColor c, float mono) : c_(c), mono_(mono) { SetAutoDelete(true); }
    AColor EvalColor(ShadeContext&) override { return c_; }
    float EvalMono(ShadeContext&) override { return mono_; }

private:
    AColor c_;
    float mono_;
};

TEST_F(GlossyTest, MapsMixByMultiplierAndAlpha) {
    struct Case {
        const char* name;
        float mult, alpha;
        float colour; // red channel of base 0 mixed with the map's 1
    };
    // The map's weight is multiplier / 100 * alpha. With a base of 0 and a map of 1 the result
    // equals that weight, so 50 with alpha 1 and 100 with alpha 0.5 both give 0.5.
    const Case cases[] = {
        {"full multiplier and alpha replace", 100, 1, 1.0f},
        {"half multiplier mixes", 50, 1, 0.5f},
        {"half alpha mixes", 100, 0.5f, 0.5f},
        {"zero multiplier keeps the base", 0, 1, 0.0f},
    };
    scene.start();
    RayContext* rc = scene.pool.allocContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = newOrvoMtl();
        m->SetSubTexmap(kSlotDiffuse, new FlatMap(AColor(1, 1, 1, c.alpha), 0.8f));
        m->SetSubTexmap(kSlotReflectionGlossiness, new FlatMap(AColor(1, 1, 1, 1), 0.8f));
        m->pblock()->SetValue(200, 0, c.mult);
        m->pblock()->SetValue(204, 0, c.mult);
        updateMtl(*m);
        EXPECT_NEAR(m->evalColorMap(*rc, Color(0, 0, 0), kSlotDiffuse).r, c.colour, 1e-6f);
        // Mono maps ignore the alpha.
        const float mono = c.mult == 0 ? 0.2f : 0.2f + (0.8f - 0.2f) * c.mult * 0.01f;
        EXPECT_NEAR(m->evalMonoMap(*rc, 0.2f, kSlotReflectionGlossiness), mono, 1e-6f);
    }
    scene.pool.freeContext(rc);
}

TEST_F(GlossyTest, BackFacesFlipOnceAndReflectOnlyWhenAsked) {
    scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
    // Seen from below, the plane's back face.
    struct Case {
        const char* name;
        int reflectOnBack;
        Color colour;
    };
    for (const Case& c : {Case{"no reflections on the back", 0, {0, 0, 0}},
                          Case{"reflect on back side", 1, {1, 1, 1}}}) {
        SCOPED_TRACE(c.name);
        block()->SetValue(kMtlReflectOnBack, 0, c.reflectOnBack);
        updateMtl(*mtl);
        scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), mtl.get()}};
        scene.start();
        // The ray travels along +z, the same way as the plane's normal, so it meets the back face.
        // The tracer loads the normal unturned; turning it towards the viewer is left to the
        // shading.
        RayContext* rc = scene.shoot(Point3(0, 0, -5), Point3(0, 0, 1));
        EXPECT_EQ(rc->out.c, c.colour);
        // The flag records that the normals are already turned. Without it, the second shade below
        // would turn them back to +z.
        EXPECT_EQ(rc->hit.normalFlipped, 1);
        EXPECT_EQ(rc->hit.normal, Point3(0, 0, -1));
        EXPECT_EQ(rc->hit.geometricNormal, Point3(0, 0, -1));
        // A second shade of the same context keeps the turned normals.
        mtl->Shade(*rc);
        EXPECT_EQ(rc->hit.normal, Point3(0, 0, -1));
        EXPECT_EQ(rc->hit.geometricNormal, Point3(0, 0, -1));
        EXPECT_EQ(currentCrashMarker().line, 1501);
        EXPECT_STREQ(currentCrashMarker().what, "OrvoMtl::Shade() {3}");
        scene.pool.freeContext(rc);
    }
}

TEST_F(GlossyTest, ReflRefrWithZeroWeightsAndPhotonsOfNonCausticObjects) {
    scene.tracer->environment = [](const Point3&) { return Color(1, 1, 1); };
    block()->SetValue(kMtlReflection, 0, Color(0.5f, 0.5f, 0.5f));
    block()->SetValue(kMtlRefraction, 0, Color(0.5f, 0.5f, 0.5f));
    updateMtl(*mtl);
    // No material on the plane, so the trace only prepares the hit and shadeReflRefr starts from
    // an unshaded context.
    scene.tracer->planes = {{Point3(0, 0, 0), Point3(0, 0, 1), nullptr}};
    scene.start();
    RayContext* rc = scene.shoot(Point3(0, 0, 5), Point3(0, 0, -1));
    float out[9];
    // A value no result here would have, so an entry that the call leaves unwritten fails the
    // check for zero.
    for (float& f : out)
        f = 7.0f;
    const float zero[3] = {0, 0, 0};
    mtl->shadeReflRefr(*rc, zero, out);
    for (float f : out)
        EXPECT_EQ(f, 0.0f);
    // Each weight governs three consecutive floats of the output: the reflection at 0, the
    // refraction at 3 and a third colour at 6. Refraction gets what the reflection leaves, (1 -
    // 0.5) * 0.5 = 0.25.
    const float both[3] = {1, 1, 0};
    mtl->shadeReflRefr(*rc, both, out);
    EXPECT_NEAR(out[0], 0.5f, 1e-6f);  // the mirror sees the white sky
    EXPECT_NEAR(out[3], 0.25f, 1e-6f); // through the plane, after the reflection's share
    EXPECT_EQ(out[6], 0.0f);

    // Photons: an object that generates no caustics neither reflects nor refracts them.
    ObjectProperties props;
    props.causticsGenerate = 0.0f;
    // The context keeps a plain pointer to this local, so it is freed before the test's scope
    // ends.
    rc->objectProperties = &props;
    rc->ray.rayFlags |= kRayPhoton;
    // Shade is called directly and no camera ray is counted, so the expected number is 0, not 1.
    scene.tracer->rays = 0;
    mtl->Shade(*rc);
    EXPECT_EQ(scene.tracer->rays, 0);
    EXPECT_EQ(rc->out.c, Color(0, 0, 0));
    scene.pool.freeContext(rc);
}

} // namespace
