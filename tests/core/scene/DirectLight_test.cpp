// Direct light through the scene steps: a Lambert quad under host lights, traced as camera
// samples, against the analytic irradiance at each hit point.

#include <gtest/gtest.h>

#include <cmath>

#include "common/records/OVRegionData.h"
#include "core/render/RenderApi.h"
#include "tests/core/scene/SceneFixture.h"
#include "tests/core/scene/TracedShadow.h"

namespace {

// One parameter set: `name` becomes the suffix of the generated test, so it must be unique and a
// valid identifier part; `cameraSpace` is copied to WorkInCameraSpace, which must not change the
// result.
struct DecayCase {
    const char* name;
    int decay;
    int cameraSpace;
};

class OmniDecay : public ::testing::TestWithParam<DecayCase> {};

// What a white Lambert point p with normal +Z receives from an omni light of intensity i at l
// with the host's decay starting at radius r0.
float lambertOmni(const Point3& p, const Point3& l, float i, int decay, float r0) {
    // With normal +Z the cosine is simply d.z / r, and there is no division by pi. For p at the
    // origin, l = (1, -0.5, 2), i = 3 and r0 = 0.5, r is sqrt(5.25) = 2.291 and the cosine 0.873:
    // no decay gives 2.619, inverse 0.571 and inverse square 0.125.
    const Point3 d = l - p;
    const float r = d.Length();
    const float cosine = d.z / r;
    float atten = 1.0f;
    // Up to r0 the light keeps its full intensity. At r = r0 both decay formulas give 1, so the
    // curve has no jump there.
    if (r > r0) {
        if (decay == DECAY_INV)
            atten = r0 / r;
        else if (decay == DECAY_INVSQ)
            atten = (r0 / r) * (r0 / r);
    }
    return i * atten * cosine;
}

TEST_P(OmniDecay, LambertQuadMatchesCosineOverDecay) {
    const DecayCase& c = GetParam();
    SceneFixture f;
    f.sd.params.WorkInCameraSpace = c.cameraSpace;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    const Point3 lightPos(1.0f, -0.5f, 2.0f);
    INode* ln = f.addLight(OMNI_LIGHT, lightPos);
    auto* light = static_cast<GenLight*>(ln->GetObjectRef());
    light->SetIntensity(0, 3.0f);
    light->SetDecayType(c.decay);
    light->SetDecayRadius(0, 0.5f);
    f.begin();

    int checked = 0;
    // Both loops visit 4, 16, 28, 40 and 52, which spreads the hits over the quad so that distance
    // and angle vary between samples.
    for (int y = 4; y < SceneFixture::kSize; y += 12) {
        for (int x = 4; x < SceneFixture::kSize; x += 12) {
            const SampleResult s = f.sample(x + 0.5f, y + 0.5f);
            ASSERT_NE(s.hitObject, nullptr) << x << "," << y;
            // The hit point lives in the fixture's context and belongs to the latest sample, so it
            // has to be read before the next call to sample().
            const Point3 p = f.context->hit.point;
            const float expected = lambertOmni(p, lightPos, 3.0f, c.decay, 0.5f);
            EXPECT_NEAR(s.unclamped.r, expected, 0.01f * expected) << "at " << str(p);
            EXPECT_FLOAT_EQ(s.unclamped.g, s.unclamped.r);
            checked++;
        }
    }
    // Guards against a loop that silently checks less: 5 by 5 pixels are expected, so a change of
    // kSize that alters the grid shows up here.
    EXPECT_EQ(checked, 25);
}

INSTANTIATE_TEST_SUITE_P(Decay, OmniDecay,
                         ::testing::Values(DecayCase{"NoneCameraSpace", DECAY_NONE, 1},
                                           DecayCase{"InverseCameraSpace", DECAY_INV, 1},
                                           DecayCase{"InverseSquareCameraSpace", DECAY_INVSQ, 1},
                                           DecayCase{"NoneWorldSpace", DECAY_NONE, 0},
                                           DecayCase{"InverseSquareWorldSpace", DECAY_INVSQ, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// `lit` states whether the pixel's floor point should receive light; if false, the expected value
// is 0 whatever the light's kind.
struct LightKindCase {
    const char* name;
    int kind;
    float px, py; // pixel
    bool lit;
};

class LightKinds : public ::testing::TestWithParam<LightKindCase> {};

TEST_P(LightKinds, LambertQuadUnderSpotAndDirectionalLights) {
    const LightKindCase& c = GetParam();
    SceneFixture f;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    const Point3 lightPos(0, 0, 3);
    INode* ln = f.addLight(c.kind, lightPos);
    auto* light = static_cast<GenLight*>(ln->GetObjectRef());
    light->SetIntensity(0, 2.0f);
    // The directional light's beam is made far wider than the floor, so that even the corner case
    // is fully lit. The spot gets a hotspot smaller than its falloff; the cases stay out of the
    // soft zone between the two, where the simple formula below would not hold.
    light->SetFallsize(0, c.kind == DIR_LIGHT ? 100.0f : 60.0f);
    light->SetHotspot(0, c.kind == DIR_LIGHT ? 100.0f : 40.0f);
    f.begin();

    const SampleResult s = f.sample(c.px, c.py);
    ASSERT_NE(s.hitObject, nullptr);
    const Point3 p = f.context->hit.point;
    float expected = 0.0f;
    // The directional light shines straight down on a +Z normal, so its cosine is 1 and the result
    // 2.0 everywhere. The spot's direction varies with p, so its intensity is scaled by the
    // cosine, with no decay.
    if (c.lit)
        expected = c.kind == DIR_LIGHT ? 2.0f : 2.0f * (lightPos - p).Normalize().z;
    // The extra 1e-6 leaves a small absolute tolerance for the unlit case, where the relative part
    // is 0.
    EXPECT_NEAR(s.unclamped.r, expected, 0.01f * expected + 1e-6f) << "at " << str(p);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LightKinds,
    ::testing::Values(LightKindCase{"SpotCentre", FSPOT_LIGHT, 32.5f, 32.5f, true},
                      LightKindCase{"SpotInsideHotspot", FSPOT_LIGHT, 36.5f, 34.5f, true},
                      LightKindCase{"SpotOutsideFalloff", FSPOT_LIGHT, 55.5f, 32.5f, false},
                      LightKindCase{"DirectionalCentre", DIR_LIGHT, 32.5f, 32.5f, true},
                      LightKindCase{"DirectionalCorner", DIR_LIGHT, 3.5f, 60.5f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Floor, a small occluder between it and a shadow-casting omni light, and the light's
// traced shadow generator.
struct ShadowScene {
    // The line from the origin to the light at (4, 0, 4) passes through (2, 0, 2), the centre of
    // the box, so the floor's centre is in shadow. Construct this before f.begin(), as the tests
    // do.
    explicit ShadowScene(SceneFixture& f) {
        f.add(makeQuad(5.0f), "floor", makeLambert());
        box = f.add(makeQuad(0.5f, 2.0f, 2.0f, 0.0f), "box", makeLambert());
        INode* ln = f.addLight(OMNI_LIGHT, Point3(4, 0, 4));
        light = static_cast<GenLight*>(ln->GetObjectRef());
        light->SetShadow(TRUE);
        light->SetShadowGenerator(new TracedShadow());
    }
    // Both pointers come from the fixture's scene and are not deleted here; they let a test change
    // the box or the light after construction.
    INode* box;
    GenLight* light;
};

TEST(Shadows, ComeFromTheLightsShadowGenerator) {
    SceneFixture f;
    ShadowScene scene(f);
    f.begin();
    // The origin lies in the box's shadow; a point off to the side does not.
    EXPECT_EQ(f.sample(32.0f, 32.0f).unclamped, Color(0, 0, 0));
    // The expected value is the bare cosine towards the light, as the light is left at its default
    // intensity and decay.
    const SampleResult lit = f.sample(32.0f, 50.5f);
    const Point3 p = f.context->hit.point;
    EXPECT_NEAR(lit.unclamped.r, (Point3(4, 0, 4) - p).Normalize().z, 1e-3f);
}

TEST(Shadows, ObjectExcludedFromTheLightsShadowLetsItThrough) {
    SceneFixture f;
    ShadowScene scene(f);
    // Taken by reference, so that the changes reach the light's own list; a copy would leave the
    // light as it was.
    ExclList& excl = scene.light->GetExclusionList();
    excl.SetFlags(NT_AFFECT_SHADOWCAST);
    excl.AddNode(scene.box);
    f.begin();
    const SampleResult s = f.sample(32.0f, 32.0f);
    const Point3 p = f.context->hit.point;
    // Same pixel as the black one in the shadow test. Near the origin the cosine is 4 / sqrt(32) =
    // 0.707, so any shadow left from the box would fail this.
    EXPECT_NEAR(s.unclamped.r, (Point3(4, 0, 4) - p).Normalize().z, 1e-3f);
}

TEST(Shadows, OffWhenTheRenderSwitchesShadowsOff) {
    SceneFixture f;
    ShadowScene scene(f);
    f.sd.params.options_shadows = 0;
    f.begin();
    // The threshold of 0.5 lies between the shadowed value 0 and the unshadowed one of about
    // 0.707.
    EXPECT_GT(f.sample(32.0f, 32.0f).unclamped.r, 0.5f);
}

TEST(Visibility, PrimaryAndSecondaryRaysSeeWhatTheFlagsAllow) {
    const Color red(1, 0, 0);
    for (int primary : {1, 0}) {
        for (int secondary : {1, 0}) {
            // Names the combination in failure messages: "10" means visible to primary rays but
            // not to secondary ones.
            SCOPED_TRACE(std::to_string(primary) + std::to_string(secondary));
            SceneFixture f;
            // Green differs from the red target and the white floor, so a reflected ray that
            // passes the target can be told from one that hits something.
            f.fd.reflEnvColor = Color(0, 1, 0);
            f.add(makeQuad(5.0f), "floor", makeGlow(Color(1, 1, 1)));
            // Beside the camera's view of the floor's centre, seen by a ray from there.
            INode* target = f.add(makeQuad(0.5f, 5.0f, 2.0f, 0.0f), "target", makeGlow(red));
            target->SetPrimaryVisibility(primary);
            target->SetSecondaryVisibility(secondary);
            f.begin();

            const SampleResult camera = f.sample(32.0f, 32.0f);
            EXPECT_EQ(camera.unclamped, Color(1, 1, 1));
            Color reflected;
            // The child ray starts at the hit of the sample just taken, near the origin, and its
            // direction (2, 0, 5) leads to the target's centre. Sampling another pixel first would
            // move that start point.
            f.context->traceChildRay(reflected, Point3(2, 0, 5), Color(1, 1, 1), 0x2, 0.0f, 1e18f);
            EXPECT_EQ(reflected, secondary ? red : Color(0, 1, 0));

            // The camera sees the target where it is, or the floor through it.
            const SampleResult direct = f.sample(55.5f, 32.0f);
            EXPECT_EQ(direct.unclamped, primary ? red : Color(1, 1, 1));
            f.end();
        }
    }
}

TEST(Visibility, HalfVisibleNodeBlendsWithWhatLiesBehind) {
    SceneFixture f;
    INode* floor = f.add(makeQuad(5.0f), "floor", makeGlow(Color(1, 1, 1)));
    floor->SetVisibility(0, 0.5f);
    f.begin();
    const SampleResult s = f.sample(32.0f, 32.0f);
    // The half-visible white floor contributes 0.5 to each channel. The further 0.5 in blue comes
    // from the background behind it, so `unclamped` already includes what shows through.
    EXPECT_TRUE(near(Point3(s.unclamped.r, s.unclamped.g, s.unclamped.b), Point3(0.5f, 0.5f, 1.0f)))
        << s.unclamped.r << " " << s.unclamped.g << " " << s.unclamped.b;
    EXPECT_NEAR(s.transparency.r, 0.5f, 1e-6f);
}

TEST(Shading, OverbrightMaterialIsReportedOncePerObject) {
    SceneFixture f;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    INode* ln = f.addLight(DIR_LIGHT, Point3(0, 0, 3));
    auto* light = static_cast<GenLight*>(ln->GetObjectRef());
    light->SetFallsize(0, 100.0f);
    light->SetIntensity(0, 50.0f);
    f.begin();
    // The four samples all fall on the same object, giving the warning four chances to appear.
    for (int i = 0; i < 4; i++) {
        const SampleResult s = f.sample(30.0f + i, 32.0f);
        // The two outputs differ on purpose: `unclamped` keeps the value near 50, while `colour`
        // is cut to 1.
        EXPECT_NEAR(s.unclamped.r, 50.0f, 0.5f);
        EXPECT_EQ(s.colour.r, 1.0f);
    }
    int warnings = 0;
    // Each console line adds 0 or 1. The adjacent literals join into one search text that ends in
    // the node's name, so warnings about other objects would not be counted.
    for (const std::string& l : f.console.lines)
        warnings += l.find("WARNING: Material returned overbright or invalid color (object "
                           "floor)") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

TEST(Shading, MatteSurfaceShowsTheBackgroundToTheCamera) {
    SceneFixture f;
    INode* floor = f.add(makeQuad(5.0f), "floor", makeLambert());
    floor->SetUserPropBool("Orvo_Matte_Enable", true);
    f.addLight(OMNI_LIGHT, Point3(0, 0, 3));
    f.begin();
    const SampleResult s = f.sample(32.0f, 32.0f);
    // The ray does hit the floor, which separates a matte surface from a miss: both would show the
    // background colour, and the light must leave no trace in it.
    EXPECT_NE(s.hitObject, nullptr);
    EXPECT_EQ(s.unclamped, f.fd.background);
}

} // namespace

namespace {

TEST(Frames, EveryFrameEvaluatesTheLightsAndRebuildsTheTrees) {
    SceneFixture f;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    INode* ln = f.addLight(OMNI_LIGHT, Point3(0, 0, 2));
    // Moves the light at time 160, so a frame that reused the light from time 0 would give a
    // visibly different result.
    ln->PositionTrack().SetKey(160, Point3(3, 0, 2));
    f.begin();
    for (TimeValue t : {0, 160}) {
        // f.begin() has already started the frame at time 0. For the later one the running frame
        // is ended first, and the new time is stored before beginFrame() receives the record.
        if (t != 0) {
            f.core.endFrame();
            f.fd.time = t;
            f.core.beginFrame(&f.fd);
        }
        const Point3 light = t == 0 ? Point3(0, 0, 2) : Point3(3, 0, 2);
        const SampleResult s = f.sample(32.5f, 32.5f);
        ASSERT_NE(s.hitObject, nullptr) << t;
        const Point3 p = f.context->hit.point;
        // Near the origin this is about 1 at time 0 and 2 / sqrt(13) = 0.555 at time 160.
        EXPECT_NEAR(s.unclamped.r, (light - p).Normalize().z, 1e-4f) << t;
        // The quad consists of two triangles. Had the second frame added to the first one's tree
        // instead of rebuilding it, the count would be 4.
        EXPECT_EQ(f.steps.accelerators->staticTree.faceCount(), 2) << t;
    }
}

} // namespace

namespace {

struct ApiCase {
    const char* name;
    int kind;
    int decay;
    int cameraSpace;
};

class RenderApiDirectLight : public ::testing::TestWithParam<ApiCase> {};

// The library's core with the scene steps and samplers, as the renderer drives it: sequence,
// frame, one region of the image's middle, end of frame and sequence. Every pixel of the
// region is checked against the analytic light at the point its sample hits.
TEST_P(RenderApiDirectLight, RegionPixelsMatchTheLightAtTheirPoints) {
    const ApiCase& c = GetParam();
    // The steps and samplers a host render needs, in the library's core.
    installSceneSteps(orvoCore());
    // The factory is set on the library's core, not on f.core, and before beginSequence(), since
    // the render calls below work on that core.
    orvoCore().setSamplerFactory(std::make_unique<OrvoSamplerFactory>());
    SceneFixture f; // the scene and the records; the render runs in the library's core
    f.sd.params.WorkInCameraSpace = c.cameraSpace;
    f.sd.params.regionChannelFlags = kChannelBasic | kChannelNodeId;
    f.add(makeQuad(5.0f), "floor", makeLambert(Color(1, 0.5f, 0.25f)));
    const Point3 lightPos(0.5f, 0.25f, 3.0f);
    INode* ln = f.addLight(c.kind, lightPos);
    auto* light = static_cast<GenLight*>(ln->GetObjectRef());
    light->SetIntensity(0, 2.0f);
    light->SetFallsize(0, 120.0f);
    light->SetHotspot(0, 100.0f);
    light->SetDecayType(c.decay);
    light->SetDecayRadius(0, 1.0f);

    ::testing::internal::CaptureStdout();
    beginSequence(&f.sd);
    beginFrame(&f.fd);
    OVRegionData region;
    // The upper bounds are exclusive: 28 to 36 covers 8 pixels per axis, matching width and
    // height.
    region.x0 = region.y0 = 28; // the middle of the image, where the camera sees the floor
    region.x1 = region.y1 = 36;
    region.width = region.height = 8;
    renderRegion(&region);

    // The points the region's samples hit, traced the same way.
    RayServer pool;
    // The pool is tied to the library's core before a context is leased from it. The tracing has
    // to stay ahead of endFrame(), while the frame's scene is still set up.
    pool.core = &orvoCore();
    ContextLease rc(pool);
    ASSERT_TRUE(region.color);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            // One context serves all 64 pixels, so the sample count is set again before each
            // trace.
            rc->ray.qmc.qmcSampleCount = 1;
            SampleResult s;
            orvoCore().sceneTracer().traceScreenRay(orvoCore(), 28.5f + x, 28.5f + y, *rc, s);
            ASSERT_NE(s.hitObject, nullptr);
            const Point3 p = rc->hit.point;
            // For a point at the origin the omni light is sqrt(9.3125) = 3.052 away with a cosine
            // of 0.983, which gives 0.644 with inverse decay and 0.211 with inverse square.
            const float e = c.kind == DIR_LIGHT    ? 2.0f
                            : c.kind == OMNI_LIGHT ? lambertOmni(p, lightPos, 2.0f, c.decay, 1.0f)
                                                   : 2.0f * (lightPos - p).Normalize().z;
            const Color& got = region.color[y * 8 + x];
            const Color expected = Color(1, 0.5f, 0.25f) * e;
            // Region colours are clamped. With e = 2 the red channel would be 2 and is stored as
            // 1; green reaches at most 1.0 and blue 0.5, so only red needs the min().
            EXPECT_NEAR(got.r, std::min(expected.r, 1.0f), 0.01f * expected.r) << x << "," << y;
            EXPECT_NEAR(got.g, expected.g, 0.01f * expected.g) << x << "," << y;
            EXPECT_NEAR(got.b, expected.b, 0.01f * expected.b) << x << "," << y;
            EXPECT_EQ(region.transparency[y * 8 + x], Color(0, 0, 0));
        }
    }
    endFrame();
    endSequence();
    ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(f.console.unhandled.empty());
    // The library's core outlives this test and serves the next case, so no instance of this scene
    // may remain in it after endSequence().
    EXPECT_TRUE(orvoCore().renderInstances.empty());
}

// The cases pair light kinds and decays with both settings of WorkInCameraSpace; spot and
// directional lights run without decay, as their formulas above assume.
INSTANTIATE_TEST_SUITE_P(
    Lights, RenderApiDirectLight,
    ::testing::Values(ApiCase{"OmniInverseSquareCameraSpace", OMNI_LIGHT, DECAY_INVSQ, 1},
                      ApiCase{"OmniInverseSquareWorldSpace", OMNI_LIGHT, DECAY_INVSQ, 0},
                      ApiCase{"OmniInverseCameraSpace", OMNI_LIGHT, DECAY_INV, 1},
                      ApiCase{"SpotCameraSpace", FSPOT_LIGHT, DECAY_NONE, 1},
                      ApiCase{"DirectionalWorldSpace", DIR_LIGHT, DECAY_NONE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
