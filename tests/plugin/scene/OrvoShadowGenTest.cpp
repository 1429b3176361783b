#include "plugin/scene/OrvoShadowGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/geometry/ORenderInstance.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "host/core/ParamBlock2.h"
#include "host/render/ShadeContext.h"
#include "host/scene/INode.h"
#include "host/scene/Light.h"
#include "host/scene/LightDesc.h"
#include "plugin/scene/LightSampling.h"
#include "plugin/scene/OrvoShadow.h"

namespace {

// A traced shadow ray as the tracer saw it.
struct TracedRay {
    RayContext* context = nullptr;
    RayRecord ray;
    int mode = 0;
    int rayLevel = 0;
    LightDesc* sourceLight = nullptr;
    RayContext* parent = nullptr;
    ObjectProperties* objectProperties = nullptr;

    Point3 end() const { return ray.origin + ray.direction * ray.tMax; }
};

// Records the rays it is asked to trace and answers the transparency that `blocker` gives the
// segment (white when there is no blocker).
class ShadowRayTracer final : public SceneTracer {
public:
    void traceSceneRay(Orvo&, RayContext& rc) override {
        traced.push_back(
            {&rc, rc.ray, rc.mode, rc.rayLevel, rc.sourceLight, rc.parent, rc.objectProperties});
        rc.out.c = Color(0, 0, 0);
        rc.out.t = blocker ? blocker(rc.ray) : Color(1, 1, 1);
    }
    std::vector<TracedRay> traced;
    std::function<Color(const RayRecord&)> blocker;
};

// An opaque half-plane z = h, x < 0: it blocks a segment that crosses it there.
std::function<Color(const RayRecord&)> halfPlaneBlocker(float h) {
    return [h](const RayRecord& r) {
        const Point3 a = r.origin, b = r.origin + r.direction * r.tMax;
        if ((a.z - h) * (b.z - h) >= 0.0f)
            return Color(1, 1, 1);
        const float s = (h - a.z) / (b.z - a.z);
        return a.x + (b.x - a.x) * s < 0.0f ? Color(0, 0, 0) : Color(1, 1, 1);
    };
}

// A render instance whose smoothed surface lies `lift` above the flat hit point.
class LiftedInstance final : public ORenderInstance {
public:
    Point3& smoothHitPointAtTime(Point3& out, RayContext& rc) override {
        out = rc.hit.point + lift;
        return out;
    }
    Point3 lift{0, 0, 0.5f};
};

// A shade context of some other renderer.
class ForeignContext final : public ShadeContext {};

// Releases host objects and descriptors through DeleteThis.
struct ShadowDeleter {
    template <class T> void operator()(T* x) const { x->DeleteThis(); }
};

bool near(const Point3& a, const Point3& b, float eps = 1e-4f) {
    return (a - b).Length() <= eps;
}

std::string str(const Point3& p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) +
           ")";
}

class OrvoShadowGenTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto t = std::make_unique<ShadowRayTracer>();
        tracer = t.get();
        core.setSceneTracer(std::move(t));
        sd.params.options_shadows = 1;
        // No adaptive reduction and no early stop: an area lookup takes all its samples.
        sd.params.qmc_adaptToResult = 0.0f;
        sd.params.qmc_adaptive_amount = 0.0f;
        sd.params.qmc_adaptive_threshold = 0.0f;
        sd.params.qmc_adaptive_minSamples = 0;
        start();
        shadow.reset(new OrvoShadow);
        block()->SetValue(kShadowBias, 0, 0.0f);
    }

    void start() {
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        pool.core = &core;
        rc = pool.allocContext();
        // A camera ray from (0, 0, 5) straight down hits the ground z = 0 at the origin.
        rc->setRay(Ray{Point3(0, 0, 5), Point3(0, 0, -1)}, 0.0f, 1e18f);
        SurfaceHit h;
        h.point = Point3(0, 0, 0);
        h.distance = 5.0f;
        h.shadingNormal = Point3(0, 0, 1);
        h.geometricNormal = Point3(0, 0, 1);
        h.element = &faceRecord;
        rc->setHit(h);
        rc->hit.dPdx = Point3(0.1f, 0, 0);
        rc->hit.dPdy = Point3(0, 0.2f, 0);
        rc->ray.rayFlags = 0x2;
        rc->ray.qmc.qmcDimension = 4;
        rc->ray.qmc.pathWeight = Color(0.5f, 0.25f, 1.0f);
        rc->rayLevel = 2;
        rc->ray.depth = 3;
    }

    IParamBlock2* block() { return shadow->pblock(); }

    // A generator of the shadow for a light at `lightPos`, updated at time 0.
    std::unique_ptr<OrvoShadowGen> generator(const Point3& lightPos, bool parallel = false,
                                             const Matrix3& rotation = Matrix3()) {
        auto g = std::make_unique<OrvoShadowGen>(shadow.get(), nullptr, &lightDesc, parallel);
        Matrix3 tm = rotation * TransMatrix(lightPos);
        g->Update(0, RendContext(), &core, tm, 1.0f, 90.0f, 0.0f);
        return g;
    }

    float sample(OrvoShadowGen& g, Color& colour) { return g.Sample(*rc, rc->hit.normal, colour); }

    SequenceData sd;
    FrameData fd;
    Orvo core;
    ShadowRayTracer* tracer = nullptr;
    RayServer pool;
    RayContext* rc = nullptr;
    int faceRecord = 0;
    ObjLightDesc lightDesc{nullptr};
    std::unique_ptr<OrvoShadow, ShadowDeleter> shadow;
};

// ---- sharp shadows ----

TEST_F(OrvoShadowGenTest, SharpShadowFactorAndColourByBlockerAndTransparentSwitch) {
    struct Case {
        const char* name;
        Color transparency; // what the blocker lets through
        int transparentShadows;
        float factor;
        Color colour; // the light colour (1, 1, 1) after the lookup
    };
    const Case cases[] = {
        {"unblocked, transparent", {1, 1, 1}, 1, 1.0f, {1, 1, 1}},
        {"unblocked, opaque", {1, 1, 1}, 0, 1.0f, {1, 1, 1}},
        {"opaque blocker, transparent", {0, 0, 0}, 1, 1.0f, {0, 0, 0}},
        {"opaque blocker, opaque", {0, 0, 0}, 0, 0.0f, {1, 1, 1}},
        {"red glass, transparent", {1, 0, 0}, 1, 1.0f, {1, 0, 0}},
        {"red glass, opaque", {1, 0, 0}, 0, 1.0f / 3.0f, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block()->SetValue(kShadowTransparentShadows, 0, c.transparentShadows);
        auto g = generator(Point3(0, 0, 10));
        tracer->traced.clear();
        tracer->blocker = [&](const RayRecord&) { return c.transparency; };
        Color colour(1, 1, 1);
        EXPECT_NEAR(sample(*g, colour), c.factor, 1e-6f);
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(tracer->traced.size(), 1u);
    }
}

TEST_F(OrvoShadowGenTest, SharpRayRunsFromTheBiasedPointToTheLight) {
    block()->SetValue(kShadowBias, 0, 0.5f);
    auto g = generator(Point3(3, 0, 4));
    Color colour(1, 1, 1);
    sample(*g, colour);
    ASSERT_EQ(tracer->traced.size(), 1u);
    const RayRecord& r = tracer->traced[0].ray;
    const Point3 unit(0.6f, 0, 0.8f);
    EXPECT_TRUE(near(r.origin, unit * 0.5f)) << str(r.origin);
    EXPECT_TRUE(near(r.direction, unit * 4.5f)) << str(r.direction);
    EXPECT_TRUE(near(r.view, unit)) << str(r.view);
    EXPECT_EQ(r.tMin, 0.0f);
    EXPECT_EQ(r.tMax, 1.0f);
    EXPECT_TRUE(near(tracer->traced[0].end(), Point3(3, 0, 4)));
    // The ray leaves the shaded face without hitting it again.
    EXPECT_EQ(r.skipFace, &faceRecord);
    // Direction differentials: the hit point's over the distance to the light, reversed.
    EXPECT_TRUE(near(r.differentials.dDdx, Point3(-0.02f, 0, 0))) << str(r.differentials.dDdx);
    EXPECT_TRUE(near(r.differentials.dDdy, Point3(0, -0.04f, 0))) << str(r.differentials.dDdy);
}

TEST_F(OrvoShadowGenTest, ParallelLightShootsAlongItsAxisWithoutDifferentials) {
    // A parallel light 10 above the ground, its axis tilted towards +x; the shaded point's
    // offset from the light's position does not matter, only the distance along the axis.
    const float a = 0.3f;
    auto g = generator(Point3(7, -2, 10), true, RotateYMatrix(a));
    ASSERT_TRUE(g->isParallel());
    Color colour(1, 1, 1);
    sample(*g, colour);
    ASSERT_EQ(tracer->traced.size(), 1u);
    const RayRecord& r = tracer->traced[0].ray;
    const Point3 z = g->lightToWorld().GetRow(2).Normalize();
    EXPECT_TRUE(near(r.view, z)) << str(r.view) << " axis " << str(z);
    EXPECT_NEAR(r.direction.Length(), Point3(7, -2, 10) % z, 1e-4f);
    EXPECT_EQ(r.differentials.dDdx, Point3(0, 0, 0));
    EXPECT_EQ(r.differentials.dDdy, Point3(0, 0, 0));
}

TEST_F(OrvoShadowGenTest, LookupsDecidedWithoutARay) {
    struct Case {
        const char* name;
        int areaShadow;
        int areaShadowType;
        int transparentShadows;
        Point3 lightPos;
        float factor;
        Color colour; // the light colour (1, 1, 1) after the lookup
    };
    const Case cases[] = {
        // A point light behind the shaded surface shadows it; the colour stays.
        {"sharp, light behind", 0, 1, 1, {0, 0, -10}, 0.0f, {1, 1, 1}},
        // A light at the shaded point has nothing in between.
        {"sharp, light at the point", 0, 1, 0, {0, 0, 0}, 1.0f, {1, 1, 1}},
        // No sample of an area light below the horizon counts: black.
        {"area, light behind", 1, kAreaShadowSphere, 1, {0, 0, -10}, 1.0f, {0, 0, 0}},
        // A type that the dialog cannot set (a script or an old scene) casts no shadow.
        {"area, unknown type", 1, 2, 0, {0, 0, 10}, 1.0f, {1, 1, 1}},
    };
    tracer->blocker = [](const RayRecord&) { return Color(0, 0, 0); };
    block()->SetValue(kShadowUSize, 0, 2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block()->SetValue(kShadowAreaShadow, 0, c.areaShadow);
        block()->SetValue(kShadowAreaShadowType, 0, c.areaShadowType);
        block()->SetValue(kShadowTransparentShadows, 0, c.transparentShadows);
        auto g = generator(c.lightPos);
        Color colour(1, 1, 1);
        EXPECT_EQ(sample(*g, colour), c.factor);
        EXPECT_EQ(colour, c.colour);
        EXPECT_TRUE(tracer->traced.empty());
    }
}

TEST_F(OrvoShadowGenTest, ContextsThatCannotTraceAreFullyLit) {
    tracer->blocker = [](const RayRecord&) { return Color(0, 0, 0); };
    block()->SetValue(kShadowTransparentShadows, 0, 0);
    auto g2 = generator(Point3(0, 0, 10));

    ForeignContext foreign;
    foreign.globContext = &core;
    Color colour(1, 1, 1);
    EXPECT_EQ(g2->Sample(foreign, Point3(0, 0, 1), colour), 1.0f) << "another renderer's context";

    rc->globContext = nullptr;
    EXPECT_EQ(sample(*g2, colour), 1.0f) << "no render-global context";
    rc->globContext = &core;

    rc->mode = SCMODE_SHADOW;
    EXPECT_EQ(sample(*g2, colour), 1.0f) << "a context that itself traces a shadow ray";
    rc->mode = SCMODE_NORMAL;

    EXPECT_TRUE(tracer->traced.empty());
    EXPECT_EQ(colour, Color(1, 1, 1));
    EXPECT_EQ(sample(*g2, colour), 0.0f) << "the core's own context is shadowed";
}

// ---- the shadow child ----

TEST_F(OrvoShadowGenTest, HostDirectionalLightIsShadowedThroughItsDescriptor) {
    // A directional light 10 above the ground with this shadow type in its shadow slot: its
    // descriptor makes a parallel generator, updates it with the light's transform and asks
    // it from Illuminate.
    auto* light = new GenLight(DIR_LIGHT); // the node's object, released with it
    light->SetShadow(TRUE);
    light->SetRGBColor(0, Color(1, 1, 1));
    auto* sunShadow = new OrvoShadow; // the light's, released with it
    sunShadow->pblock()->SetValue(kShadowBias, 0, 0.0f);
    light->SetShadowGenerator(sunShadow);
    INode node("sun");
    node.SetObjectRef(light);
    node.PositionTrack().SetKey(0, Point3(3, 0, 10));
    std::unique_ptr<ObjLightDesc, ShadowDeleter> desc(light->CreateLightDesc(&node));
    ASSERT_NE(desc, nullptr);
    desc->Update(0, RendContext(), &core, TRUE, TRUE);

    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "open");
        tracer->traced.clear();
        tracer->blocker = [blocked](const RayRecord&) {
            return blocked ? Color(0, 0, 0) : Color(1, 1, 1);
        };
        Point3 n = rc->Normal(), dir;
        Color colour;
        float dotNL = 0, diffuse = 0;
        ASSERT_TRUE(desc->Illuminate(*rc, n, colour, dir, dotNL, diffuse));
        EXPECT_EQ(colour, blocked ? Color(0, 0, 0) : Color(1, 1, 1));
        ASSERT_EQ(tracer->traced.size(), 1u);
        EXPECT_EQ(tracer->traced[0].sourceLight, desc.get());
        EXPECT_TRUE(near(tracer->traced[0].ray.direction, Point3(0, 0, 10)))
            << str(tracer->traced[0].ray.direction);
    }
}

TEST_F(OrvoShadowGenTest, ShadowRaysRunInAShadowChildThatNamesTheLight) {
    for (int area : {0, 1}) {
        SCOPED_TRACE(area ? "area" : "sharp");
        block()->SetValue(kShadowAreaShadow, 0, area);
        block()->SetValue(kShadowSubdivs, 0, 2);
        auto g = generator(Point3(0, 0, 10));
        tracer->traced.clear();
        Color colour(1, 1, 1);
        sample(*g, colour);
        ASSERT_FALSE(tracer->traced.empty());
        for (const TracedRay& t : tracer->traced) {
            EXPECT_NE(t.context, rc);
            EXPECT_EQ(t.parent, rc);
            EXPECT_EQ(t.mode, SCMODE_SHADOW);
            EXPECT_EQ(t.ray.rayFlags, 0x2 | kShadowRayFlag);
            EXPECT_EQ(t.rayLevel, 3);
            EXPECT_EQ(t.ray.depth, 4);
            EXPECT_EQ(t.ray.qmc.qmcDimension, 6);
            EXPECT_EQ(t.ray.qmc.rayWeight, Color(1, 1, 1));
            // The loop divides the path weight by its window width, 1 here.
            EXPECT_EQ(t.ray.qmc.pathWeight, Color(0.5f, 0.25f, 1.0f));
            // The tracer lets objects excluded from this light's shadows pass.
            EXPECT_EQ(t.sourceLight, &lightDesc);
            EXPECT_EQ(t.objectProperties, nullptr);
        }
        // The child went back to the pool: the next context handed out is the same one.
        EXPECT_EQ(pool.allocContext(), tracer->traced[0].context);
        pool.freeContext(tracer->traced[0].context);
    }
}

TEST_F(OrvoShadowGenTest, ExcludedBlockerLetsOnlyThatLightsShadowRaysPass) {
    // A render instance between the point and both lights whose shadows leave out the first
    // light; the tracer asks it as the core's shading of a shadow hit does.
    ORenderInstance blocker;
    ObjLightDesc otherDesc(nullptr);
    blocker.addShadowExcludedLight({nullptr, &lightDesc, false});
    block()->SetValue(kShadowTransparentShadows, 0, 0);
    auto excluded = generator(Point3(0, 0, 10));
    OrvoShadowGen other(shadow.get(), nullptr, &otherDesc, false);
    Matrix3 tm = TransMatrix(Point3(0, 0, 10));
    other.Update(0, RendContext(), &core, tm, 1.0f, 90.0f, 0.0f);

    struct Blocking final : SceneTracer {
        explicit Blocking(ORenderInstance& i) : instance(i) {}
        void traceSceneRay(Orvo&, RayContext& rc) override {
            const bool blocks = instance.CastsShadowsFrom(rc.sourceLight);
            rc.out.t = blocks ? Color(0, 0, 0) : Color(1, 1, 1);
        }
        ORenderInstance& instance;
    };
    core.setSceneTracer(std::make_unique<Blocking>(blocker));
    tracer = nullptr;
    Color colour(1, 1, 1);
    EXPECT_EQ(sample(*excluded, colour), 1.0f);
    EXPECT_EQ(sample(other, colour), 0.0f);
}

TEST_F(OrvoShadowGenTest, SmoothShadowsStartOnTheInstancesSmoothedSurface) {
    LiftedInstance instance;
    rc->hit.instance = &instance;
    for (int smooth : {0, 1}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        block()->SetValue(kShadowSmoothShadows, 0, smooth);
        auto g = generator(Point3(0, 0, 10));
        tracer->traced.clear();
        Color colour(1, 1, 1);
        sample(*g, colour);
        ASSERT_EQ(tracer->traced.size(), 1u);
        EXPECT_TRUE(near(tracer->traced[0].ray.origin, smooth ? instance.lift : Point3(0, 0, 0)))
            << str(tracer->traced[0].ray.origin);
        EXPECT_TRUE(near(tracer->traced[0].end(), Point3(0, 0, 10)));
    }
}

TEST_F(OrvoShadowGenTest, MotionBlurMovesTheLightToTheRaysTime) {
    sd.params.moblur_on = 1;
    start();
    core.cameraMotionTM = TransMatrix(Point3(4, 0, 0));
    rc->ray.timeStart = 0.0f;
    rc->ray.timeEnd = 0.5f; // time 0.25: a quarter of the motion
    auto g = generator(Point3(0, 0, 10));
    Color colour(1, 1, 1);
    sample(*g, colour);
    ASSERT_EQ(tracer->traced.size(), 1u);
    EXPECT_TRUE(near(tracer->traced[0].end(), Point3(1, 0, 10))) << str(tracer->traced[0].end());
}

// ---- area shadows ----

TEST_F(OrvoShadowGenTest, AreaShadowIsTheLitFractionOfItsSamples) {
    // Half of each area light hides behind the half-plane x < 0 at height 5.
    tracer->blocker = halfPlaneBlocker(5.0f);
    block()->SetValue(kShadowAreaShadow, 0, 1);
    block()->SetValue(kShadowUSize, 0, 2.0f);
    block()->SetValue(kShadowVSize, 0, 2.0f);
    block()->SetValue(kShadowWSize, 0, 2.0f);
    block()->SetValue(kShadowTransparentShadows, 0, 0);
    for (int type : {kAreaShadowBox, kAreaShadowSphere}) {
        SCOPED_TRACE(type == kAreaShadowBox ? "box" : "sphere");
        block()->SetValue(kShadowAreaShadowType, 0, type);
        auto g = generator(Point3(0, 0, 10));
        tracer->traced.clear();
        Color colour(1, 1, 1);
        const float factor = sample(*g, colour);

        ASSERT_EQ(tracer->traced.size(), 64u) << "8 subdivs take 64 samples";
        int lit = 0;
        for (const TracedRay& t : tracer->traced) {
            const Point3 x = t.end() - Point3(0, 0, 10);
            // On the box's surface (half size 1) or the sphere (radius 2).
            const float onShape =
                type == kAreaShadowBox
                    ? std::fmax(std::fabs(x.x), std::fmax(std::fabs(x.y), std::fabs(x.z)))
                    : x.Length() * 0.5f;
            EXPECT_NEAR(onShape, 1.0f, 1e-4f) << str(t.end());
            lit += halfPlaneBlocker(5.0f)(t.ray).r > 0.5f;
        }
        EXPECT_NEAR(factor, lit / 64.0f, 1e-6f);
        EXPECT_NEAR(factor, 0.5f, 0.1f);
        EXPECT_EQ(colour, Color(1, 1, 1));
    }
}

TEST_F(OrvoShadowGenTest, TransparentAreaShadowFiltersTheColourByTheMeanTransparency) {
    block()->SetValue(kShadowAreaShadow, 0, 1);
    block()->SetValue(kShadowSubdivs, 0, 3);
    // Green glass over x < 0, clear elsewhere.
    tracer->blocker = [](const RayRecord& r) {
        return (r.origin + r.direction * r.tMax).x < 0.0f ? Color(0, 1, 0) : Color(1, 1, 1);
    };
    auto g = generator(Point3(0, 0, 10));
    Color colour(1, 1, 1);
    EXPECT_EQ(sample(*g, colour), 1.0f);
    ASSERT_EQ(tracer->traced.size(), 9u);
    int clear = 0;
    for (const TracedRay& t : tracer->traced)
        clear += t.end().x >= 0.0f;
    EXPECT_NEAR(colour.r, clear / 9.0f, 1e-6f);
    EXPECT_NEAR(colour.g, 1.0f, 1e-6f);
    EXPECT_NEAR(colour.b, clear / 9.0f, 1e-6f);
}

TEST_F(OrvoShadowGenTest, SamplesBehindTheSurfaceDoNotCount) {
    // A sphere light centred on the shaded point: its lower half lies below the ground.
    block()->SetValue(kShadowAreaShadow, 0, 1);
    block()->SetValue(kShadowTransparentShadows, 0, 0);
    auto g = generator(Point3(0, 0, 0));
    Color colour(1, 1, 1);
    EXPECT_NEAR(sample(*g, colour), 1.0f, 1e-6f) << "the visible half is unblocked";
    EXPECT_GT(tracer->traced.size(), 16u);
    EXPECT_LT(tracer->traced.size(), 48u);
    for (const TracedRay& t : tracer->traced)
        EXPECT_GT(t.ray.view % Point3(0, 0, 1), 0.0f);

    // With half of the visible half blocked, the factor is a half again.
    tracer->traced.clear();
    tracer->blocker = [](const RayRecord& r) {
        return (r.origin + r.direction * r.tMax).x < 0.0f ? Color(0, 0, 0) : Color(1, 1, 1);
    };
    EXPECT_NEAR(sample(*g, colour), 0.5f, 0.15f);
}

TEST_F(OrvoShadowGenTest, GIPrepassLookupTracesOneRay) {
    block()->SetValue(kShadowAreaShadow, 0, 1);
    auto g = generator(Point3(0, 0, 10));
    rc->ray.contextKind = kContextGIPrepass;
    Color colour(1, 1, 1);
    sample(*g, colour);
    EXPECT_EQ(tracer->traced.size(), 1u);
}

// ---- the box's face choice ----

TEST_F(OrvoShadowGenTest, BoxPointsCoverTheFacesInProportionToTheirArea) {
    block()->SetValue(kShadowUSize, 0, 1.0f);
    block()->SetValue(kShadowVSize, 0, 2.0f);
    block()->SetValue(kShadowWSize, 0, 4.0f);
    auto g = generator(Point3(5, 6, 7));
    // Faces: two of 1 x 2, two of 1 x 4, two of 2 x 4; 28 in all.
    const float expected[6] = {2 / 28.f, 2 / 28.f, 4 / 28.f, 4 / 28.f, 8 / 28.f, 8 / 28.f};
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(g->faceProbability(i), expected[i], 1e-6f) << "face " << i;
    EXPECT_EQ(g->faceCumulative(5), 1.0f);

    // On a fine grid the points lie on the box surface and each face (by the axis and side of
    // its plane) gets its area's share.
    const int n = 280;
    int onFace[3][2] = {};
    Point3 sum(0, 0, 0);
    const Point3 half(0.5f, 1.0f, 2.0f);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const Point3 p = g->boxPoint((i + 0.5f) / n, (j + 0.5f) / n) - Point3(5, 6, 7);
            sum += p;
            int axis = -1;
            for (int k = 0; k < 3; k++) {
                EXPECT_LE(std::fabs(p[k]), half[k] + 1e-4f);
                if (std::fabs(std::fabs(p[k]) - half[k]) < 1e-5f && axis < 0)
                    axis = k;
            }
            ASSERT_GE(axis, 0) << "inside the box: " << str(p);
            onFace[axis][p[axis] > 0]++;
        }
    // Faces across the x axis are the v x w ones, and so on.
    const float share[3] = {8 / 28.f, 4 / 28.f, 2 / 28.f};
    for (int k = 0; k < 3; k++)
        for (int side = 0; side < 2; side++)
            EXPECT_NEAR(onFace[k][side] / float(n * n), share[k], 0.01f) << k << side;
    EXPECT_TRUE(near(sum / float(n * n), Point3(0, 0, 0), 0.01f)) << str(sum / float(n * n));
}

TEST_F(OrvoShadowGenTest, FlatOrPointBoxesStayOnTheirFaces) {
    struct Case {
        Point3 size;
        const char* name;
    };
    for (const Case& c :
         {Case{{2, 2, 0}, "flat"}, Case{{0, 0, 3}, "a line"}, Case{{0, 0, 0}, "a point"}}) {
        SCOPED_TRACE(c.name);
        block()->SetValue(kShadowUSize, 0, c.size.x);
        block()->SetValue(kShadowVSize, 0, c.size.y);
        block()->SetValue(kShadowWSize, 0, c.size.z);
        auto g = generator(Point3(1, 2, 3));
        for (float u : {0.0f, 0.3f, 0.999f, 1.0f})
            for (float v : {0.0f, 0.5f, 0.999f}) {
                const Point3 p = g->boxPoint(u, v) - Point3(1, 2, 3);
                for (int k = 0; k < 3; k++) {
                    ASSERT_TRUE(std::isfinite(p[k])) << str(p);
                    EXPECT_LE(std::fabs(p[k]), c.size[k] * 0.5f + 1e-5f) << str(p);
                }
            }
    }
}

} // namespace
