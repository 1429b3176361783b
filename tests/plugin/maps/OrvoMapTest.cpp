/*
 * Tests the reflection and refraction map in isolation: a fake scene tracer records the child rays
 * the map sends out and answers them with fixed colours, so the result can be worked out by hand.
 * The fixture opens a sequence and a frame on its own core and prepares a context that looks like
 * a finished hit, with the traced direction already in the view. Map parameters take effect
 * through Update, renderer settings through a new sequence, and context fields at the next
 * evaluation. Two groups at the end check the class descriptor and the enabling of controls in the
 * rollout.
 */
#include "plugin/maps/OrvoMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "core/geometry/ObjectProperties.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/RenderApi.h"
#include "core/render/SceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "host/core/ParamBlock2.h"
#include "host/render/ShadeContext.h"
#include "host/scene/LightDesc.h"
#include "host/ui/ParamMap2.h"
#include "host/ui/RollupWindow.h"
#include "host/ui/Window.h"
#include "plugin/renderer/PluginClassList.h"
#include "tests/core/render/CoreTestSupport.h"

namespace {

struct MapDeleter {
    void operator()(OrvoMap* m) const { m->DeleteThis(); }
};

// A copy of the state at the moment of the call, because the context goes on changing after the
// tracer returns.
struct Traced {
    RayRecord ray;
    int rayLevel;
    Texmap* environment;
};

// Answers every ray with one colour and transparency; rays hit at `hitDistance` unless it
// is 0. The environment is `background`.
class MapTracer final : public SceneTracer {
public:
    void traceSceneRay(Orvo&, RayContext& rc) override {
        traced.push_back({rc.ray, rc.rayLevel, rc.ray.environmentOverride});
        rc.out.c = colour;
        rc.out.t = transparency;
        if (hitDistance > 0) {
            // The address of an int serves as a non-null "something was hit" mark. It is no
            // RenderObject and must not be dereferenced.
            rc.hit.hitObject = reinterpret_cast<RenderObject*>(&marker);
            rc.hit.point = rc.ray.origin + rc.ray.view * hitDistance;
        }
    }
    Color& getOrvoBgColor(Orvo&, Color& out, const Ray&, RayContext&) override {
        return out = background;
    }
    std::vector<Traced> traced;
    Color colour{0.5f, 0.25f, 1.0f};
    Color transparency{0, 0, 0};
    Color background{0, 0, 0};
    float hitDistance = 0.0f;
    int marker = 0;
};

// A light that reaches the point from one world direction.
class DirLight final : public LightDesc {
public:
    BOOL Illuminate(ShadeContext&, Point3& normal, Color& c, Point3& dir, float& dotNL,
                    float& diffCoef) override {
        c = colour;
        dir = direction;
        // The cosine is not clamped, so a light behind the given normal reports a negative value
        // and still returns TRUE; leaving it out is up to the caller.
        dotNL = diffCoef = normal % direction;
        return TRUE;
    }
    Color colour{2.0f, 1.0f, 0.5f};
    Point3 direction;
};

class OrvoMapTest : public testing::Test {
protected:
    void SetUp() override {
        auto t = std::make_unique<MapTracer>();
        // The core takes ownership of the tracer, so the fixture keeps a plain pointer that is
        // valid as long as the core is.
        tracer = t.get();
        core.setSceneTracer(std::move(t));
        // These switches start enabled so that a test can turn one off and see its effect alone.
        sd.params.options_reflectionRefraction = 1;
        sd.params.gi_reflectCaustics = 1;
        sd.params.gi_refractCaustics = 1;
        // Every sample of a sampling loop is taken.
        sd.params.qmc_adaptToResult = 0.0f;
        sd.params.qmc_adaptive_amount = 0.0f;
        sd.params.qmc_adaptive_threshold = 0.0f;
        sd.params.qmc_adaptive_minSamples = 0;
        // The sequence is opened before the frame, and TearDown closes them in reverse after
        // giving the context back to the pool.
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        pool.core = &core;
        rc = pool.allocContext();
        // A ray from (0, 0, 5) hits the plane z = 0 at the origin; the material has turned
        // the view into the direction the map traces along.
        rc->setRay(Ray{Point3(0, 0, 5), Point3(0, 0, -1)}, 0.0f, 1e18f);
        SurfaceHit h;
        h.point = Point3(0, 0, 0);
        h.distance = 5.0f;
        h.shadingNormal = Point3(0, 0, 1);
        h.geometricNormal = Point3(0, 0, 1);
        h.element = &faceRecord;
        rc->setHit(h);
        rc->hit.instance = &instance;
        // Set after setRay, whose ray still carries the incoming direction (0, 0, -1).
        rc->SetView(view);
        // Starting values against which the child ray is compared: a mirror ray keeps dimension 4,
        // while refracted and glossy rays arrive with 6. Level 1 becomes 2 in the child.
        rc->ray.qmc.qmcDimension = 4;
        rc->ray.qmc.pathWeight = Color(1, 1, 1);
        rc->rayLevel = 1;
        map.reset(new OrvoMap);
    }
    void TearDown() override {
        pool.freeContext(rc);
        core.endFrame();
        core.endSequence();
    }

    // Needed after parameter changes: the map evaluates from settings gathered in Update.
    void update() {
        Interval valid = FOREVER;
        map->Update(0, valid);
    }
    IParamBlock2* pb() { return map->pblock(); }
    AColor eval() { return map->EvalColor(*rc); }

    // Already of unit length, and tilted from the z axis by asin(0.6), about 36.9 degrees; the
    // highlight test builds its light direction on that angle.
    const Point3 view = Normalize(Point3(0.6f, 0.0f, 0.8f));
    SequenceData sd;
    FrameData fd;
    Orvo core;
    MapTracer* tracer = nullptr;
    RayServer pool;
    RayContext* rc = nullptr;
    FakeInstance instance;
    int faceRecord = 0;
    std::unique_ptr<OrvoMap, MapDeleter> map;
};

void expectColour(const AColor& c, float r, float g, float b, float a, float tol = 1e-5f) {
    EXPECT_NEAR(c.r, r, tol);
    EXPECT_NEAR(c.g, g, tol);
    EXPECT_NEAR(c.b, b, tol);
    EXPECT_NEAR(c.a, a, tol);
}

TEST(OrvoMapOther, AnotherRenderersContextGetsTransparentBlack) {
    std::unique_ptr<OrvoMap, MapDeleter> map(new OrvoMap);
    for (int type : {kMapReflect, kMapRefract}) {
        map->pblock()->SetValue(kMapType, 0, type);
        Interval valid = FOREVER;
        map->Update(0, valid);
        // A plain host context, not a RayContext, gives the map no tracer to send rays to, so
        // transparent black is expected for both types.
        ShadeContext sc;
        AColor c = map->EvalColor(sc);
        EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
    }
}

TEST_F(OrvoMapTest, MirrorReflectionTracesTheViewWithTheFilter) {
    pb()->SetValue(kMapReflectColor, 0, Color(0.5f, 1.0f, 0.5f));
    update();
    // Mirroring at the normal (0, 0, 1) flips the z component, so -0.2 is expected as 0.2 in the
    // child.
    rc->ray.differentials.dDdx = Point3(0.1f, 0, -0.2f);
    tracer->transparency = Color(0.5f, 0.5f, 0.5f);
    tracer->background = Color(1, 1, 1);
    AColor c = eval();
    ASSERT_EQ(tracer->traced.size(), 1u);
    const Traced& t = tracer->traced[0];
    EXPECT_TRUE(near(t.ray.view, view));
    EXPECT_TRUE(near(t.ray.origin, Point3(0, 0, 0)));
    // The child starts on the surface, and the face it leaves is named so that it can be skipped
    // instead of being hit again at distance 0.
    EXPECT_EQ(t.ray.skipFace, &faceRecord);
    EXPECT_EQ(t.ray.rayFlags & 0x2, 0x2);
    EXPECT_EQ(t.rayLevel, 2);
    EXPECT_EQ(t.ray.qmc.qmcDimension, 4);
    EXPECT_EQ(t.ray.hasDifferentials, 0);
    EXPECT_TRUE(near(t.ray.differentials.dDdx, Point3(0.1f, 0, 0.2f)));
    // The filter goes along as the ray weight as well as being multiplied into the result. For
    // red: (0.5 + 0.5 * 1) * 0.5 = 0.5; for blue: (1 + 0.5 * 1) * 0.5 = 0.75.
    EXPECT_EQ(t.ray.qmc.rayWeight, Color(0.5f, 1.0f, 0.5f));
    // (child colour + transparency × background) × filter.
    expectColour(c, 0.5f, 0.75f, 0.75f, 1);
}

TEST_F(OrvoMapTest, EnvironmentOverrideGoesWithTheChild) {
    std::unique_ptr<OrvoMap, MapDeleter> env(new OrvoMap);
    // The cast to ReferenceTarget* picks the reference overload of SetValue.
    pb()->SetValue(kMapEnvironmentMap, 0, static_cast<ReferenceTarget*>(env.get()));
    update();
    eval();
    ASSERT_EQ(tracer->traced.size(), 1u);
    EXPECT_EQ(tracer->traced[0].environment, env.get());
    // The map stays assigned and only its switch goes off; the child must then carry no override.
    pb()->SetValue(kMapEnvironmentMapOn, 0, 0);
    update();
    eval();
    EXPECT_EQ(tracer->traced[1].environment, nullptr);
    // env is destroyed at the end of this test body, before the fixture's map, so the reference is
    // cleared first.
    pb()->SetValue(kMapEnvironmentMap, 0, static_cast<ReferenceTarget*>(nullptr));
}

TEST_F(OrvoMapTest, BackSideIsBlackWithAlphaOneUnlessReflectedToo) {
    update();
    rc->hit.backFacing = 1;
    expectColour(eval(), 0, 0, 0, 1);
    // The black is a constant: no ray is spent on it.
    EXPECT_TRUE(tracer->traced.empty());
    pb()->SetValue(kMapReflectBackSide, 0, 1);
    update();
    expectColour(eval(), 0.5f, 0.25f, 1.0f, 1);
}

TEST_F(OrvoMapTest, CutOffOnTheSquaredPathWeightAndMaximumDepthGiveTheExitColour) {
    pb()->SetValue(kMapReflectExitColor, 0, Color(0.2f, 0.3f, 0.4f));
    pb()->SetValue(kMapReflectMaxDepth, 0, 3);
    update();
    // The limit is compared with the squared length of the weight: 3 * 0.05^2 = 0.0075 stops and 3
    // * 0.06^2 = 0.0108 goes on. Depth stops at equality: with a maximum of 3 a context at level 3
    // sends no ray, while one at level 2 still does.
    struct Case {
        const char* name;
        Color weight;
        int level;
        bool traced;
    } cases[] = {
        {"SquaredLengthBelow", {0.05f, 0.05f, 0.05f}, 1, false}, // 0.0075 < 0.01
        {"SquaredLengthAbove", {0.06f, 0.06f, 0.06f}, 1, true},  // mean 0.06 < 0.1, 0.0108
        {"LevelAtMaxDepth", {1, 1, 1}, 3, false},
        {"LevelBelowMaxDepth", {1, 1, 1}, 2, true},
    };
    for (const Case& c : cases) {
        // The list grows over the whole test otherwise, and the count below is per case.
        tracer->traced.clear();
        rc->ray.qmc.pathWeight = c.weight;
        rc->rayLevel = c.level;
        AColor col = eval();
        EXPECT_EQ(tracer->traced.size(), c.traced ? 1u : 0u) << c.name;
        if (!c.traced)
            expectColour(col, 0.2f, 0.3f, 0.4f, 1);
    }
}

TEST_F(OrvoMapTest, SwitchesThatGiveConstantColours) {
    // The renderer's settings are read from the sequence.
    auto restart = [&] {
        core.endFrame();
        core.endSequence();
        core.beginSequence(&sd);
        core.beginFrame(&fd);
    };
    update();
    // Type 2 and a black filter both end in black with alpha 1, whereas the renderer's switches
    // further down give alpha 0.
    pb()->SetValue(kMapType, 0, 2);
    update();
    expectColour(eval(), 0, 0, 0, 1);
    pb()->SetValue(kMapType, 0, kMapReflect);
    pb()->SetValue(kMapReflectColor, 0, Color(0, 0, 0));
    update();
    expectColour(eval(), 0, 0, 0, 1);
    pb()->SetValue(kMapReflectColor, 0, Color(1, 1, 1));
    update();

    // The caustics switch is tested on a path that already has a diffuse bounce. With the switch
    // on, the map still traces; with it off, the result is transparent black.
    rc->ray.diffuseDepth = 1;
    expectColour(eval(), 0.5f, 0.25f, 1.0f, 1);
    sd.params.gi_reflectCaustics = 0;
    restart();
    expectColour(eval(), 0, 0, 0, 0);
    // Back to a path without a diffuse bounce, so that the next result is due to the general
    // reflection/refraction switch.
    rc->ray.diffuseDepth = 0;
    sd.params.options_reflectionRefraction = 0;
    restart();
    expectColour(eval(), 0, 0, 0, 0);
    // Of all the evaluations above just one sent a ray: the one with a diffuse bounce and caustics
    // still on.
    EXPECT_EQ(tracer->traced.size(), 1u);
}

TEST_F(OrvoMapTest, PhotonsStopAtObjectsThatGenerateNoCaustics) {
    update();
    ObjectProperties props;
    props.causticsGenerate = 0.0f;
    rc->objectProperties = &props;
    // The object's caustics setting is read at evaluation, so changing props between the two calls
    // needs no update.
    rc->ray.rayFlags |= kRayPhoton;
    expectColour(eval(), 0, 0, 0, 0);
    props.causticsGenerate = 1.0f;
    expectColour(eval(), 0.5f, 0.25f, 1.0f, 1);
    // props is a local variable, and the context is still used in TearDown.
    rc->objectProperties = nullptr;
}

TEST_F(OrvoMapTest, TheRenderersDepthLimitRewritesBothDepths) {
    pb()->SetValue(kMapReflectMaxDepth, 0, 7);
    pb()->SetValue(kMapRefractMaxDepth, 0, 9);
    update();
    EXPECT_EQ(map->settings().reflectMaxDepth, 7);
    EXPECT_EQ(map->settings().refractMaxDepth, 9);
    // Update takes the depth limit from the global render context, which is not the fixture's own
    // core, so the limit has to be set there.
    auto* global = static_cast<Orvo*>(getRenderGlobalContext());
    SequenceData limited;
    limited.params.options_limitDepth = 1;
    limited.params.options_maxDepth = 2;
    global->beginSequence(&limited);
    update();
    // Closed before `limited` goes out of scope. The settings read afterwards still show 2, since
    // the limit was stored in them during Update and replaced the 7 and the 9.
    global->endSequence();
    EXPECT_EQ(map->settings().reflectMaxDepth, 2);
    EXPECT_EQ(map->settings().refractMaxDepth, 2);
}

TEST_F(OrvoMapTest, FogIsOnOnlyForAColourThatIsNotWhite) {
    pb()->SetValue(kMapFogColor, 0, Color(1, 1, 1));
    pb()->SetValue(kMapFogMultiplier, 0, 3.0f);
    update();
    // White raised to any power stays white, so fog would change nothing and is switched off
    // whatever the multiplier.
    EXPECT_FALSE(map->settings().fogOn);
    EXPECT_EQ(map->settings().fog, Color(1, 1, 1));
    pb()->SetValue(kMapFogColor, 0, Color(0.5f, 1.0f, 0.9f));
    pb()->SetValue(kMapFogMultiplier, 0, 2.0f);
    update();
    EXPECT_TRUE(map->settings().fogOn);
    // The stored fog is the colour raised to the multiplier, per channel: 0.5^2 = 0.25, 1^2 = 1
    // and 0.9^2 = 0.81.
    EXPECT_NEAR(map->settings().fog.r, 0.25f, 1e-6f);
    EXPECT_NEAR(map->settings().fog.g, 1.0f, 1e-6f);
    EXPECT_NEAR(map->settings().fog.b, 0.81f, 1e-6f);
}

TEST_F(OrvoMapTest, ClearRefractionFogsWhatItSeesFromOutside) {
    pb()->SetValue(kMapType, 0, kMapRefract);
    pb()->SetValue(kMapFogColor, 0, Color(0.5f, 1.0f, 1.0f));
    pb()->SetValue(kMapRefractColor, 0, Color(1.0f, 0.5f, 1.0f));
    update();
    // Fog needs a distance, so the child must hit something. Over 2 units red keeps 0.5^2 = 0.25,
    // giving 0.5 * 0.25 = 0.125.
    tracer->hitDistance = 2.0f;
    AColor c = eval();
    ASSERT_EQ(tracer->traced.size(), 1u);
    const Traced& t = tracer->traced[0];
    EXPECT_EQ(t.ray.rayFlags & 0x44, 0x44);
    EXPECT_EQ(t.ray.qmc.qmcDimension, 6);
    EXPECT_EQ(t.rayLevel, 2);
    // The path weight starts at 1 and is multiplied by the filter, so later cut-off tests see the
    // loss.
    EXPECT_EQ(t.ray.qmc.pathWeight, Color(1.0f, 0.5f, 1.0f));
    // Child colour × fog² × filter.
    expectColour(c, 0.5f * 0.25f, 0.25f * 0.5f, 1.0f, 1);
    // From inside the fog is the medium the child leaves into: not applied here.
    rc->backFace = 1;
    // Without fog red stays at 0.5, and green is reduced by the filter alone: 0.25 * 0.5 = 0.125.
    expectColour(eval(), 0.5f, 0.125f, 1.0f, 1);
}

TEST_F(OrvoMapTest, ShadowRaysPassOnlyTranslucentRefraction) {
    pb()->SetValue(kMapType, 0, kMapRefract);
    pb()->SetValue(kMapRefractColor, 0, Color(0.8f, 0.4f, 0.2f));
    pb()->SetValue(kMapFogColor, 0, Color(0.5f, 0.5f, 0.5f));
    update();
    // In shadow mode the map answers without tracing: black with alpha 0 unless it is translucent,
    // and the filter colour otherwise.
    rc->mode = SCMODE_SHADOW;
    expectColour(eval(), 0, 0, 0, 0);
    pb()->SetValue(kMapTranslucent, 0, 1);
    update();
    expectColour(eval(), 0.8f, 0.4f, 0.2f, 1);
    // Leaving the object after 5 units inside (the segment from the ray's start).
    rc->hit.backFacing = 1;
    // The incoming ray runs from (0, 0, 5) to the origin, so the fog acts over 5 units: 0.5^5 =
    // 0.03125, which leaves red at 0.8 * 0.03125 = 0.025.
    float f = std::pow(0.5f, 5.0f);
    expectColour(eval(), 0.8f * f, 0.4f * f, 0.2f * f, 1);
    EXPECT_TRUE(tracer->traced.empty());
    rc->mode = SCMODE_NORMAL;
}

TEST_F(OrvoMapTest, GlossyRefractionAddsTheHighlightOfLightsSeenFromInside) {
    pb()->SetValue(kMapType, 0, kMapRefract);
    pb()->SetValue(kMapRefractGlossy, 0, 1);
    pb()->SetValue(kMapRefractGlossiness, 0, 100.0f);
    update();
    // With black child rays the lights are the sole source of colour.
    tracer->colour = Color(0, 0, 0);
    DirLight light;
    const float a = 10.0f * std::numbers::pi_v<float> / 180.0f;
    // 10 degrees off the view, turned about y.
    light.direction = Point3(std::sin(std::asin(0.6f) + a), 0, std::cos(std::asin(0.6f) + a));
    // The light is a local variable held by pointer, so the list and the count are emptied again
    // at the end of the test.
    instance.lights = {&light};
    rc->nLights = 1;

    // From inside: the surface's normal was turned towards the viewer.
    rc->backFace = 1;
    rc->hit.normalFlipped = 1;
    rc->hit.normal = Point3(0, 0, -1);
    // The expected lobe is cos^n times n for n = 100: cos(10 degrees)^100 is about 0.216, so h is
    // about 21.6 and red about 43.3.
    float h = std::pow(std::cos(a), 100.0f) * 100.0f;
    expectColour(eval(), 2.0f * h, 1.0f * h, 0.5f * h, 1, 1e-3f);
    // From outside the same light adds nothing.
    rc->backFace = 0;
    rc->hit.normalFlipped = 0;
    rc->hit.normal = Point3(0, 0, 1);
    expectColour(eval(), 0, 0, 0, 1);
    instance.lights.clear();
    rc->nLights = 0;
}

TEST_F(OrvoMapTest, GlossyReflectionSamplesAPhongLobeAroundTheView) {
    pb()->SetValue(kMapReflectGlossy, 0, 1);
    pb()->SetValue(kMapReflectGlossiness, 0, 50.0f);
    // 4 subdivisions allow at most 4 * 4 = 16 samples, the upper bound checked below.
    pb()->SetValue(kMapReflectSubdivs, 0, 4);
    pb()->SetValue(kMapReflectColor, 0, Color(0.5f, 1.0f, 1.0f));
    update();
    AColor c = eval();
    // Every sample sees the tracer's colour: the mean is that colour times the filter.
    expectColour(c, 0.25f, 0.25f, 1.0f, 1, 1e-4f);
    ASSERT_GE(tracer->traced.size(), 2u);
    ASSERT_LE(tracer->traced.size(), 16u);
    bool spread = false;
    for (const Traced& t : tracer->traced) {
        EXPECT_EQ(t.ray.rayFlags & 0x1002, 0x1002);
        EXPECT_EQ(t.ray.qmc.qmcDimension, 6);
        // At a cosine of 0.8 the lobe has fallen to 0.8^50, about 0.00001 of its peak, so a sample
        // beyond it would point to a wrong lobe.
        EXPECT_GT(t.ray.view % view, 0.8f); // within the lobe of exponent 50
        // One ray more than about 0.8 degrees off the view is enough; without it all samples would
        // be plain mirror rays.
        spread |= t.ray.view % view < 0.9999f;
    }
    EXPECT_TRUE(spread);
}

TEST_F(OrvoMapTest, TranslucencyWithGlossinessZeroStaysFinite) {
    pb()->SetValue(kMapType, 0, kMapRefract);
    pb()->SetValue(kMapRefractGlossy, 0, 1);
    // With exponent 0 the lobe is flat, the lower end of the range, where a normalisation or a
    // power can turn into a division by zero.
    pb()->SetValue(kMapRefractGlossiness, 0, 0.0f);
    pb()->SetValue(kMapRefractSubdivs, 0, 2);
    pb()->SetValue(kMapTranslucent, 0, 1);
    update();
    tracer->hitDistance = 1.0f;
    // Outside and inside take different paths in the map, so both are tried. The finite test
    // catches infinity as well as NaN.
    for (int backFace : {0, 1}) {
        rc->backFace = backFace;
        AColor c = eval();
        EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << backFace;
        EXPECT_EQ(c.a, 1.0f);
    }
    rc->backFace = 0;
}

TEST(OrvoMapClass, ListedFirstWithAWellFormedBlock) {
    OrvoMapClassDesc& d = GetOrvoMapDesc();
    EXPECT_EQ(pluginClassDesc(kClassOrvoMap), &d);
    EXPECT_EQ(d.ClassID(), (Class_ID{0x3c8dd69c, 0x050b00b5}));
    EXPECT_EQ(d.SuperClassID(), TEXMAP_CLASS_ID);
    EXPECT_STREQ(d.ClassName(), "OrvoMap");
    ParamBlockDesc2* b = d.GetParamBlockDescByID(kOrvoMapBlockID);
    // A missing block ends the test here, before the pointer is used.
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->errors().empty());
    // The count changes with every parameter added to or removed from the block.
    EXPECT_EQ(b->Count(), 39);
}

} // namespace

namespace {

// The rollout in the headless material editor: "Type" enables one group and disables the
// other, when the rollout opens and at every change.
TEST(OrvoMapRollout, TypeEnablesItsGroup) {
    std::unique_ptr<OrvoMap, MapDeleter> map(new OrvoMap);
    HostMtlEditor editor;
    IParamMap2* pm =
        CreateMParamMap2(0, map->pblock(), &editor, GetOrvoMapDesc().HInstance(), kOrvoMapDialogID,
                         "Parameters", 0, new OrvoMapDlgProc(map.get()));
    ASSERT_NE(pm, nullptr);
    ASSERT_NE(pm->GetHWnd(), nullptr);
    HWND dlg = pm->GetHWnd();
    // Looks the control up on each call, so the answer is the state at that moment and not the one
    // when the rollout opened.
    auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; };
    // Group labels and the parameters' own controls of each group.
    const int reflect[] = {946, 945, 955, 941, 943, 942, 944, 270, 246, 486, 490,
                           329, 333, 335, 292, 308, 338, 340, 371, 374, 285};
    const int refract[] = {956, 947, 948, 949, 952, 953, 954, 950, 951, 281, 488, 492, 331,
                           353, 355, 297, 314, 358, 361, 377, 381, 287, 262, 348, 351};
    // Checked before any change: a new map starts with reflection, and opening the rollout must
    // already have set both groups.
    for (int id : reflect)
        EXPECT_TRUE(enabled(id)) << id;
    for (int id : refract)
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(495)); // the environment map serves both

    // The value is written to the block directly, not through a control, so the rollout must
    // follow changes of the parameter itself.
    map->pblock()->SetValue(kMapType, 0, kMapRefract);
    for (int id : reflect)
        EXPECT_FALSE(enabled(id)) << id;
    for (int id : refract)
        EXPECT_TRUE(enabled(id)) << id;
    // The rollout refers to the map's block and the editor, so it goes before both.
    DestroyMParamMap2(pm);
}

} // namespace
