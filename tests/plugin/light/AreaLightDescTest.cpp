// The area light's descriptor: its light against analytic values, the cases of its sampling
// loop, its emitter faces and how they answer rays, and its photons. The core's tracer is
// replaced by one that records the rays and answers them as the test wants.

#include "plugin/light/OrvoLightObjLightDesc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/gi/IrradianceSample.h"
#include "core/geometry/ORenderInstance.h"
#include "core/geometry/SDTree.h"
#include "core/primitives/TreeRay.h"
#include "core/gi/BRDF.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "core/scene/ORenderLight.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/INode.h"
#include "plugin/light/AreaLightSamplers.h"
#include "plugin/light/OrvoLight.h"
#include "tests/core/geometry/TreeFixtures.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A copy of what matters about a ray at the moment it was traced. Copies are needed because the
// context that carries the ray can be reused or changed afterwards.
struct TracedRay {
    RayRecord ray;
    int mode = 0;
    LightDesc* sourceLight = nullptr;
    Color pathWeight, rayWeight;
    float energy = 0.0f;
    // For a shadow ray that stops at its light sample, tMax is the distance to the sample, so this
    // is the sampled point on the emitter.
    Point3 end() const { return ray.origin + ray.direction * ray.tMax; }
};

// Records every ray; answers through `answer` when set, else as an unblocked shadow ray.
class RecordingTracer final : public SceneTracer {
public:
    void traceSceneRay(Orvo&, RayContext& rc) override {
        // Recorded before the answer runs, so changes the answer makes to the context do not show
        // in the record. An answer may also trace further rays from inside this call, which
        // appends to the same vector; no reference into it may be held across a trace.
        traced.push_back({rc.ray, rc.mode, rc.sourceLight, rc.ray.qmc.pathWeight,
                          rc.ray.qmc.rayWeight, rc.ray.photonEnergy});
        // Black with full transmission is what an unblocked shadow ray reports. An answer starts
        // from these values and may overwrite them.
        rc.out.c = Color(0, 0, 0);
        rc.out.t = Color(1, 1, 1);
        rc.alphaTransparency = Color(1, 1, 1);
        if (answer)
            answer(rc);
    }
    // A constant unlike the direction-dependent colour of the GI environment below, so that a test
    // can tell from the result which of the two was asked.
    Color& getOrvoBgColor(Orvo&, Color& out, const Ray&, RayContext&) override {
        out = Color(0.25f, 0.5f, 1.0f);
        return out;
    }
    // The GI environment: its colour tells where the ray looked.
    Color& getGIBgColor(Orvo&, Color& out, const Ray& ray, RayContext&) override {
        out = Color(ray.dir.x, ray.dir.y, ray.dir.z);
        return out;
    }
    std::vector<TracedRay> traced;
    std::function<void(RayContext&)> answer;
};

// A diffuse reflector of colour rho.
class DiffuseBRDF final : public BRDF {
public:
    explicit DiffuseBRDF(RayContext& rc, Color rho) : rc_(rc), rho_(rho) {}
    Color& getDiffuse(Color& out) override { return out = rho_; }
    // Returns rho times the cosine, without the factor 1/pi; the expected values in the tests
    // leave that factor to the light. The % operator is the dot product. The normal is read from
    // the live context, so it follows a later aimAt.
    Color& eval(Color& out, const Point3& L, bool, bool) override {
        return out = rho_ * std::max(0.0f, L % rc_.hit.normal);
    }
    bool useIrradianceMap() override { return false; }

private:
    RayContext& rc_;
    Color rho_;
};

// These objects are released through their own DeleteThis rather than by delete. The overloads let
// one deleter serve both smart pointers of the fixture.
struct Deleter {
    void operator()(Animatable* a) const { a->DeleteThis(); }
    void operator()(ObjLightDesc* d) const { d->DeleteThis(); }
};

float mean(const Color& c) {
    return (c.r + c.g + c.b) / 3.0f;
}

// The tolerance is an absolute distance, not relative to the length of the vectors.
bool near(const Point3& a, const Point3& b, float eps = 1e-3f) {
    return (a - b).Length() <= eps;
}

// (1/pi) times the integral of cos * cos_l over a square of half-size a at height h above the
// point, by the midpoint rule.
double squareQuadrature(double a, double h) {
    const int n = 400;
    const double step = 2 * a / n;
    double sum = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const double x = -a + (i + 0.5) * step, y = -a + (j + 0.5) * step;
            const double r2 = x * x + y * y + h * h;
            // The integral runs over solid angle. A cell seen from the point covers h / r^3 times
            // its area, and both cosines are h / r, which together give h^3 / r^5. The code writes
            // r^5 as r2 * r2 * sqrt(r2).
            sum += h * h * h / (r2 * r2 * std::sqrt(r2)) * step * step;
        }
    return sum / M_PI;
}

// Sets up a core with one frame begun, a shading point at the origin facing up, and one area light
// 100 units above it facing down. A test changes parameters, calls eval or update so that the
// descriptor takes them over, and then looks at the result and at the rays in the tracer.
class AreaLightDescTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto t = std::make_unique<RecordingTracer>();
        // Ownership passes to the core in the next line; this plain pointer stays valid as long as
        // the core keeps the tracer.
        tracer = t.get();
        core.setSceneTracer(std::move(t));
        sd.console = &console;
        sd.params.options_shadows = 1;
        // No adaptive reduction and no early stop: an evaluation takes all its samples.
        sd.params.qmc_adaptToResult = 0.0f;
        sd.params.qmc_adaptive_amount = 0.0f;
        sd.params.qmc_adaptive_threshold = 0.0f;
        sd.params.qmc_adaptive_minSamples = 0;
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        core.lightIndexCounter = 1;
        // The pool must know its core before the first context is taken from it.
        pool.core = &core;
        rc = pool.allocContext();
        aimAt(Point3(0, 0, 0), Point3(0, 0, 1));
        light.reset(static_cast<OrvoLight*>(static_cast<Animatable*>(GetOrvoLightDesc().Create())));
        // Above the point, facing down.
        node.PositionTrack().SetConstant(Point3(0, 0, 100));
        // A half turn about x points the emitter's normal along -z. It also flips the emitter's y
        // axis, which shows up in the photon origins further down.
        node.RotationTrack().SetConstant(Point3(kPi, 0, 0));
        desc.reset(static_cast<OrvoLightObjLightDesc*>(light->CreateLightDesc(&node)));
    }

    // The context's camera ray hits `p` with normal n.
    void aimAt(const Point3& p, const Point3& n) {
        // The ray starts 5 units off the surface along the normal and runs back to it, which
        // agrees with the hit distance of 5 below.
        rc->setRay(Ray{p + n * 5.0f, -n}, 0.0f, 1e18f);
        SurfaceHit h;
        h.point = p;
        h.distance = 5.0f;
        h.shadingNormal = n;
        h.geometricNormal = n;
        h.element = &faceRecord;
        rc->setHit(h);
        // Shadows and the context kind are reset here, so a test that wants other values has to
        // set them after aiming.
        rc->shadow = true;
        rc->ray.contextKind = kContextImageSampler;
    }

    IParamBlock2* pb() { return light->pblock(); }
    // The type of the argument picks the overload, and with it the type stored in the parameter
    // block: write 50.0f, not 50, for a size.
    void set(ParamID id, float v) { pb()->SetValue(id, 0, v); }
    void set(ParamID id, int v) { pb()->SetValue(id, 0, v); }
    // The descriptor works on values taken over by Update, so a parameter set after this call has
    // no effect until the next one. Each call also draws a new light index from the core.
    void update() { desc->Update(0, RendContext(), &core, TRUE, TRUE); }

    Color eval(BRDF* brdf = nullptr, IrradianceSample* record = nullptr) {
        update();
        // Starts from -1, a value no light gives, so an evaluation that leaves the result
        // untouched cannot pass for black.
        Color out(-1, -1, -1);
        desc->eval(out, *rc, brdf, record);
        return out;
    }

    // Members are destroyed in reverse order, so the order here matters: the descriptor goes
    // before its light and node, and the core before the sequence and frame data and the console
    // it was given.
    SequenceData sd;
    FrameData fd;
    treetest::RecordingConsole console;
    Orvo core;
    RecordingTracer* tracer = nullptr;
    RayServer pool;
    RayContext* rc = nullptr;
    // Its address alone is used, as the identity of a face; the value means nothing.
    int faceRecord = 0;
    INode node{"area"};
    std::unique_ptr<OrvoLight, Deleter> light;
    std::unique_ptr<OrvoLightObjLightDesc, Deleter> desc;
};

// ---- analytic light ----

TEST_F(AreaLightDescTest, DiffuseFloorMatchesTheFormFactorsAtSixteenSubdivs) {
    // Half size over height is 50 / 100 = 0.5, and A = 0.5 / sqrt(1 + 0.5^2) = 0.4472. The form
    // factor of a centred square is then 4 / pi * A * atan(A) = 0.2395.
    const double A = 0.5 / std::sqrt(1.25);
    const double squareF = 4.0 / M_PI * A * std::atan(A); // a = 50, h = 100
    // Guards the reference values themselves, so that a slip in the formula or the quadrature is
    // not mistaken for a fault of the light.
    ASSERT_NEAR(squareF, 0.23946, 1e-5);
    const double quad = squareQuadrature(50, 100);
    ASSERT_NEAR(quad, 0.22407, 1e-4);
    struct Case {
        const char* name;
        int type;
        float size;
        int ignoreNormals;
        double factor;
    };
    // With normals ignored the factor is the plain form factor; with the emitter cosine it drops
    // from 0.2395 to 0.2241. For a sphere it is (R / d)^2, so 10 / 100 gives 0.01 and 40 / 100
    // gives 0.16.
    const Case cases[] = {
        {"square, normals ignored", kLightPlane, 50, 1, squareF},
        {"square, emitter cosine", kLightPlane, 50, 0, quad},
        {"sphere R = 10 at d = 100", kLightSphere, 10, 1, 0.01},
        {"sphere R = 40 at d = 100", kLightSphere, 40, 1, 0.16},
    };
    const Color rho(0.5f, 0.25f, 0.8f);
    // The light's colour (1, 0.5, 0.25) times its multiplier of 2. In the first case the red
    // channel should come to 0.5 * 2 * 0.2395 = 0.2395.
    const Color C(2.0f, 1.0f, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(kLightType, c.type);
        set(kLightSize0, c.size);
        set(kLightSize1, c.size);
        set(kLightIgnoreNormals, c.ignoreNormals);
        set(kLightSubdivs, 16);
        pb()->SetValue(kLightColor, 0, Color(1, 0.5f, 0.25f));
        set(kLightMultiplier, 2.0f);
        DiffuseBRDF brdf(*rc, rho);
        const Color lit = eval(&brdf);
        const Color want = rho * C * static_cast<float>(c.factor);
        EXPECT_NEAR(lit.r, want.r, 0.01f * want.r);
        EXPECT_NEAR(lit.g, want.g, 0.01f * want.g);
        EXPECT_NEAR(lit.b, want.b, 0.01f * want.b);
        // Without a BRDF: the cosine-weighted irradiance over pi, and Illuminate for host
        // materials gives the same.
        const Color bare = eval();
        EXPECT_NEAR(bare.r, C.r * c.factor, 0.01 * C.r * c.factor);
        Point3 n = rc->hit.normal, dir;
        Color illum;
        float dotNL = 0, coef = 0;
        // Illuminate gives one colour with one direction, the one towards the light's centre. The
        // cosine is already contained in the colour, and coef is 1.
        ASSERT_TRUE(desc->Illuminate(*rc, n, illum, dir, dotNL, coef));
        EXPECT_NEAR(illum.r, bare.r, 1e-5f);
        EXPECT_TRUE(near(dir, Point3(0, 0, 1)));
        EXPECT_FLOAT_EQ(dotNL, 1.0f);
        EXPECT_EQ(coef, 1.0f);
        EXPECT_EQ(tracer->traced.back().sourceLight, desc.get());
    }
}

TEST_F(AreaLightDescTest, ScalingTheNodeScalesTheEmitterNotItsCosine) {
    set(kLightIgnoreNormals, 0);
    set(kLightSubdivs, 16);
    set(kLightSize0, 50.0f);
    set(kLightSize1, 50.0f);
    // The reference: half sizes of 50 on an unscaled node.
    const Color plain = eval();
    // Half the size on a node scaled by 2 is the same rectangle.
    set(kLightSize0, 25.0f);
    set(kLightSize1, 25.0f);
    node.ScaleTrack().SetConstant(Point3(2, 2, 2));
    const Color scaled = eval();
    EXPECT_NEAR(scaled.r, plain.r, 1e-3f * plain.r);
    // The unit normal must ignore the scale, because the emitter cosine is taken from it; the
    // other normal keeps the node's factor of 2 as its length.
    EXPECT_TRUE(near(desc->unitNormal, Point3(0, 0, -1)));
    EXPECT_NEAR(desc->normal.Length(), 2.0f, 1e-5f);
}

// ---- the cases of the light ----

TEST_F(AreaLightDescTest, BackOfASingleSidedPlaneIsBlackDoubleSidedIsLit) {
    const Color front = eval();
    EXPECT_GT(front.r, 0.0f);
    // The point above the light, looking up at its back.
    aimAt(Point3(0, 0, 200), Point3(0, 0, -1));
    tracer->traced.clear();
    EXPECT_EQ(eval(), Color(0, 0, 0));
    // No rays at all: the back is rejected before sampling, not found black sample by sample.
    EXPECT_TRUE(tracer->traced.empty());
    set(kLightDoubleSided, 1);
    const Color back = eval();
    EXPECT_NEAR(back.r, front.r, 1e-3f * front.r);
}

TEST_F(AreaLightDescTest, ColourNormalisationAndOffAndBoxLights) {
    set(kLightNormalizeColor, 1);
    update();
    EXPECT_NEAR(desc->colour.r, 0.3f, 1e-6f); // 30 / (10 x 10)
    set(kLightType, kLightSphere);
    update();
    // Radius 10 gives 30 / (10 x 10) as well, so the sphere's colour is divided without a factor
    // of 4 pi.
    EXPECT_NEAR(desc->colour.r, 0.3f, 1e-6f);
    set(kLightNormalizeColor, 0);

    SDTree tree;
    // The face targets are shared by all instances. They are saved and put back because they point
    // at a tree that lives in this test.
    const FaceTargets saved = ORenderInstance::faceTargets();
    ORenderInstance::setFaceTargets(FaceTargets{&tree, nullptr, nullptr});
    struct Case {
        const char* name;
        int on, type;
    };
    for (const Case& c : {Case{"off", 0, kLightPlane}, Case{"box", 1, kLightBox}}) {
        SCOPED_TRACE(c.name);
        set(kLightOn, c.on);
        set(kLightType, c.type);
        EXPECT_EQ(eval(), Color(0, 0, 0));
        // eval has just updated the descriptor, so storeFaces sees the current switch and type.
        desc->storeFaces(core);
        EXPECT_EQ(tree.faceCount(), 0);
    }
    ORenderInstance::setFaceTargets(saved);
}

TEST_F(AreaLightDescTest, LightsStoredWithTheIrradianceMapReachDirectPointsOnlyThroughIt) {
    set(kLightStoreWithIrradMap, 1);
    struct Case {
        const char* name;
        int diffuseDepth, contextKind;
        bool lit;
    };
    // The first row is dark because the irradiance map already holds this light, and adding it at
    // a directly seen point would count it twice. The other two rows are points whose light goes
    // into the map, so there it must be evaluated.
    const Case cases[] = {
        {"final image, first surface", 0, kContextImageSampler, false},
        {"reached by a GI bounce", 1, kContextImageSampler, true},
        {"GI prepass", 0, kContextGIPrepass, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rc->ray.diffuseDepth = c.diffuseDepth;
        rc->ray.contextKind = c.contextKind;
        EXPECT_EQ(eval().r > 0.0f, c.lit);
    }
}

TEST_F(AreaLightDescTest, PrepassesTakeOneSampleUnlessTheySampleStoredLights) {
    set(kLightSubdivs, 3);
    struct Case {
        const char* name;
        int contextKind, flags;
        size_t rays;
    };
    // 3 subdivisions mean 3 x 3 = 9 samples, with one shadow ray each. A prepass cuts this to one
    // sample unless the flag for stored lights is set, as those lights reach the image through the
    // map alone.
    const Case cases[] = {
        {"image", kContextImageSampler, 0, 9},
        {"prepass", kContextGIPrepass, 0, 1},
        {"prepass, stored lights", kContextGIPrepass, kRayStoredLights, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rc->ray.contextKind = c.contextKind;
        rc->ray.rayFlags = c.flags;
        tracer->traced.clear();
        eval();
        EXPECT_EQ(tracer->traced.size(), c.rays);
    }
}

TEST_F(AreaLightDescTest, ShadowsOffSeeTheLightUnoccluded) {
    // Every shadow ray comes back fully blocked, so light can arrive just by not tracing. That is
    // what the second half checks, with the context's shadow switch off.
    tracer->answer = [](RayContext& k) { k.out.t = Color(0, 0, 0); };
    EXPECT_EQ(eval(), Color(0, 0, 0));
    rc->shadow = false;
    tracer->traced.clear();
    EXPECT_GT(eval().r, 0.0f);
    EXPECT_TRUE(tracer->traced.empty());
}

TEST_F(AreaLightDescTest, SamplesBelowTheSurfaceCountBlack) {
    // The surface now faces away from the light above it, so all directions to the emitter lie
    // below its horizon.
    aimAt(Point3(0, 0, 0), Point3(0, 0, -1));
    rc->ray.contextKind = kContextImageSampler;
    set(kLightDoubleSided, 1);
    update();
    for (int type : {kLightPlane, kLightSphere}) {
        SCOPED_TRACE(type);
        set(kLightType, type);
        // The samplers read the descriptor directly and bypass the eval helper, so the new type
        // has to be taken over by hand.
        update();
        ContextLease child(*rc->pool, newShadowChild(*rc, desc.get(), Color(1, 1, 1)));
        if (type == kLightPlane) {
            PlaneLightSampler s(*rc, *desc, nullptr, nullptr);
            ASSERT_TRUE(s.valid());
            // Rejected samples must still count. If they were left out, the average at a partly
            // lit point would be taken over the lit samples alone and come out too bright.
            integrateLightSamples(*rc, *child, 16, s, 1);
            EXPECT_EQ(s.count, 16);
            EXPECT_EQ(s.sum, Color(0, 0, 0));
        } else {
            SphereLightSampler s(*rc, *desc, nullptr, nullptr);
            integrateLightSamples(*rc, *child, 16, s, 1);
            EXPECT_EQ(s.count, 16);
            EXPECT_EQ(s.sum, Color(0, 0, 0));
        }
    }
    EXPECT_EQ(eval(), Color(0, 0, 0));
}

TEST_F(AreaLightDescTest, APointInsideTheSphereSamplesTheHemisphereWithTheCentreDistance) {
    set(kLightType, kLightSphere);
    set(kLightSize0, 150.0f);
    update();
    SphereLightSampler s(*rc, *desc, nullptr, nullptr);
    // Seen from inside, the sphere has no silhouette to limit the cone of directions. Radius 150
    // is larger than the distance of 100, and the cone opens to a cosine of 0, a full hemisphere.
    EXPECT_EQ(s.cosThetaMax(), 0.0f);
    EXPECT_NEAR(s.distance(), 100.0f, 1e-4f);
    tracer->traced.clear();
    const Color lit = eval();
    EXPECT_TRUE(std::isfinite(lit.r));
    ASSERT_FALSE(tracer->traced.empty());
    for (const TracedRay& t : tracer->traced)
        EXPECT_NEAR(t.ray.tMax, 100.0f, 1e-3f);
    // At the centre itself any frame does.
    aimAt(Point3(0, 0, 100), Point3(0, 0, 1));
    const Color centre = eval();
    EXPECT_TRUE(std::isfinite(centre.r));
}

TEST_F(AreaLightDescTest, WithMotionBlurTheCornersAndTheCentreMoveByTheRayTime) {
    sd.params.moblur_on = 1;
    // The sequence and the frame are begun again after motion blur is switched on, because SetUp
    // began them with it off.
    core.beginSequence(&sd);
    core.beginFrame(&fd);
    core.cameraMotionTM = TransMatrix(Point3(0, 0, 40));
    // The ray's time span shrinks to one instant. Half of the camera motion of 40 is 20, which
    // moves the light from z = 100 to z = 120.
    rc->ray.timeStart = rc->ray.timeEnd = 0.5f;
    set(kLightSubdivs, 2);
    tracer->traced.clear();
    eval();
    ASSERT_FALSE(tracer->traced.empty());
    for (const TracedRay& t : tracer->traced)
        EXPECT_NEAR(t.end().z, 120.0f, 1e-2f);

    set(kLightType, kLightSphere);
    tracer->traced.clear();
    eval();
    ASSERT_FALSE(tracer->traced.empty());
    // Every ray ends on the moved sphere.
    for (const TracedRay& t : tracer->traced)
        EXPECT_NEAR((t.end() - Point3(0, 0, 120)).Length(), 10.0f, 1e-2f);
}

TEST_F(AreaLightDescTest, IrradianceRecordsGetTheColourAndScaleWithTheResult) {
    IrradianceSample record;
    const Color lit = eval(nullptr, &record);
    // No BRDF is given, so the returned colour is the irradiance over pi, and the record has to
    // hold that same value in its channels.
    EXPECT_NEAR(record.irradiance[0], lit.r, 1e-4f * lit.r);
    EXPECT_NEAR(record.irradiance[2], lit.b, 1e-4f * lit.b);
    // Straight below the centre the gradient's rotations cancel.
    for (const auto& row : record.gradient)
        for (float g : row)
            EXPECT_NEAR(g, 0.0f, 1e-2f * lit.r);
}

TEST_F(AreaLightDescTest, ZeroSizesGiveNothingAndWarnOncePerFrame) {
    SDTree tree;
    const FaceTargets saved = ORenderInstance::faceTargets();
    ORenderInstance::setFaceTargets(FaceTargets{&tree, nullptr, nullptr});
    set(kLightNormalizeColor, 1);
    for (int type : {kLightPlane, kLightSphere}) {
        SCOPED_TRACE(type);
        set(kLightType, type);
        set(kLightSize0, 0.0f);
        // Cleared before eval so that the warnings counted are those of a single update.
        console.lines.clear();
        const Color out = eval();
        EXPECT_EQ(out, Color(0, 0, 0));
        EXPECT_TRUE(std::isfinite(desc->colour.r));
        int warnings = 0;
        for (const auto& l : console.lines)
            warnings += l.text.find("zero size") != std::string::npos;
        EXPECT_EQ(warnings, 1);
        desc->storeFaces(core);
        EXPECT_EQ(tree.faceCount(), 0);
        tracer->traced.clear();
        desc->emitPhoton(*rc, 0.5f, 0.5f, 100, 1.0f);
        EXPECT_TRUE(tracer->traced.empty());
    }
    // A point in the emitter's plane beside it.
    set(kLightType, kLightPlane);
    set(kLightSize0, 10.0f);
    // The emitter spans x from -10 to 10, and the point at x = 50 sees it exactly edge-on. Its
    // distance to the plane is zero, and the result must be black rather than a division by zero.
    aimAt(Point3(50, 0, 100), Point3(0, 0, 1));
    const Color side = eval();
    EXPECT_EQ(side, Color(0, 0, 0));
    ORenderInstance::setFaceTargets(saved);
}

TEST_F(AreaLightDescTest, LightIndicesAreUniqueInAFrameFromOne) {
    std::unique_ptr<OrvoLightObjLightDesc, Deleter> second(
        static_cast<OrvoLightObjLightDesc*>(light->CreateLightDesc(&node)));
    core.lightIndexCounter = 1;
    update();
    second->Update(0, RendContext(), &core, TRUE, TRUE);
    EXPECT_EQ(desc->lightIndex, 1);
    EXPECT_EQ(second->lightIndex, 2);
    // An index belongs to the frame, not to the light: the one updated first after the reset gets
    // 1, although it was 2 before.
    core.lightIndexCounter = 1; // the next frame
    second->Update(0, RendContext(), &core, TRUE, TRUE);
    EXPECT_EQ(second->lightIndex, 1);
}

// ---- emitter faces ----

TEST_F(AreaLightDescTest, EmitterFacesOfThePlaneAndTheSphere) {
    SDTree tree;
    const FaceTargets saved = ORenderInstance::faceTargets();
    ORenderInstance::setFaceTargets(FaceTargets{&tree, nullptr, nullptr});
    set(kLightSize0, 3.0f);
    set(kLightSize1, 2.0f);
    // Unrotated, the rectangle faces up at z = 100 and covers x from -3 to 3 and y from -2 to 2.
    node.RotationTrack().SetConstant(Point3(0, 0, 0));
    update();
    desc->storeFaces(core);
    ASSERT_EQ(tree.faceCount(), 2);
    // The stored faces can be hit only after the tree is built from them.
    tree.build(ConsoleRef());
    SDTreeHit hit;
    // Both triangles: through each half of the rectangle.
    ASSERT_TRUE(tree.intersectRay(Point3(2.5f, -1.5f, 0), Point3(0, 0, 1), 0, 1e9, nullptr, hit));
    EXPECT_EQ(hit.face->faceIndex, 0);
    // The face leads back to the descriptor as its render object, which is how a hit reaches the
    // light's shade method.
    EXPECT_EQ(hit.face->owner->getRenderObject(), static_cast<RenderObject*>(desc.get()));
    ASSERT_TRUE(tree.intersectRay(Point3(-2.5f, 1.5f, 0), Point3(0, 0, 1), 0, 1e9, nullptr, hit));
    EXPECT_EQ(hit.face->faceIndex, 1);
    SDTreeHit miss;
    // x = 3.5 is just outside the half size of 3.
    EXPECT_FALSE(tree.intersectRay(Point3(3.5f, 0, 0), Point3(0, 0, 1), 0, 1e9, nullptr, miss));

    SDTree sphere;
    ORenderInstance::setFaceTargets(FaceTargets{&sphere, nullptr, nullptr});
    set(kLightType, kLightSphere);
    update();
    desc->storeFaces(core);
    // 20 x 20 cells of two triangles.
    EXPECT_EQ(sphere.faceCount(), 2 * 20 * 20);
    sphere.build(ConsoleRef());
    // From the centre, the distance to the hit is the local radius of the mesh. Flat triangles lie
    // slightly inside the true sphere, hence the tolerance of 0.05.
    for (const Point3& d : {Point3(1, 0, 0), Point3(0, 0.6f, 0.8f), Point3(0, 0, -1)}) {
        ASSERT_TRUE(sphere.intersectRay(Point3(0, 0, 100), d, 0, 1e9, nullptr, hit));
        // Within the mesh's flattening of a radius-3 sphere.
        EXPECT_NEAR(hit.t, 3.0, 0.05);
    }
    ORenderInstance::setFaceTargets(saved);
}

// How a ray that hits one of the light's faces is answered, in the order of the cases.
TEST_F(AreaLightDescTest, FacesAnswerRaysByKind) {
    // Needed just as a different address in sourceLight; it has no node and is not updated.
    OrvoLightObjLightDesc other(nullptr, light.get());
    struct Case {
        const char* name;
        int flags, mode;
        bool fromThis, fromOther;
        int invisible, portal;
        Point3 direction;
        bool continues;
        Color colour;
    };
    const Color lightC(30, 30, 30), bg(0.25f, 0.5f, 1.0f), black(0, 0, 0);
    const Point3 down(0, 0, -1), up(0, 0, 1);
    // The light faces down, so a ray going up meets its front and a ray going down runs along its
    // normal. For a portal that means down leads from the environment into the room, and up leads
    // out of it.
    const Case cases[] = {
        {"camera sees a visible light", 0, 0, false, false, 0, 0, up, false, lightC},
        {"camera passes an invisible light", 0, 0, false, false, 1, 0, up, true, black},
        {"shadow ray towards this light", 8, 1, true, false, 0, 0, up, false, lightC},
        {"shadow ray through this portal", 8, 1, true, false, 0, 1, up, true, bg},
        {"another light's visible face blocks", 8, 1, false, true, 0, 0, up, false, black},
        {"another light's shadow passes invisible", 8, 1, false, true, 1, 0, up, true, black},
        {"GI ray into the portal", 0x10, 0, false, false, 0, 1, down, true, black},
        {"GI ray out of the portal", 0x10, 0, false, false, 0, 1, up, false, black},
        {"GI ray sees a visible light black", 0x10, 0, false, false, 0, 0, up, false, black},
        {"GI ray passes an invisible light", 0x10, 0, false, false, 1, 0, up, true, black},
        {"photon of this light passes", 0x20, 0, true, false, 0, 0, up, true, black},
        {"photon of another light sees it", 0x20, 0, false, true, 0, 0, up, false, lightC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(kLightInvisible, c.invisible);
        set(kLightSkylightPortal, c.portal);
        update();
        // shade is called directly, with no intersection before it, so the direction alone tells
        // it which side was hit.
        rc->setRay(Ray{Point3(0, 0, 0), c.direction}, 0.0f, 1e18f);
        rc->ray.rayFlags = c.flags;
        rc->mode = c.mode;
        rc->sourceLight = c.fromThis ? static_cast<LightDesc*>(desc.get())
                                     : c.fromOther ? &other : nullptr;
        rc->hit.faceRecord = &faceRecord;
        tracer->traced.clear();
        rc->out.c = Color(-1, -1, -1);
        desc->shade(*rc);
        ASSERT_EQ(tracer->traced.size(), c.continues ? 1u : 0u);
        if (c.continues) {
            const TracedRay& t = tracer->traced[0];
            // The continued ray starts on the face just hit and has to skip it, or it would find
            // the same face again at once. A weight of white means that passing through costs
            // nothing.
            EXPECT_EQ(t.ray.skipFace, &faceRecord);
            EXPECT_EQ(t.ray.depth, 1);
            EXPECT_EQ(t.rayWeight, Color(1, 1, 1));
            EXPECT_EQ(t.ray.direction, c.direction);
        }
        // A continued ray comes back black with full transmission from the tracer, so black is
        // expected there too. The portal row differs because the background is added through that
        // transmission.
        EXPECT_EQ(rc->out.c, c.colour);
        if (!c.continues)
            EXPECT_EQ(rc->out.t, black);
    }
}

TEST_F(AreaLightDescTest, APortalLetsInWhatLiesBeyondWeightedByTheDiffuseColour) {
    set(kLightSkylightPortal, 1);
    set(kLightSize0, 50.0f);
    set(kLightSize1, 50.0f);
    set(kLightSubdivs, 16);
    // Beyond the portal a uniform environment of radiance (0.25, 0.5, 1).
    tracer->answer = [this](RayContext& k) {
        // The mode check ends the recursion: shade sends the continued ray on in another mode, and
        // that ray gets the tracer's default answer, an empty scene behind the portal.
        if (k.mode == SCMODE_SHADOW) {
            k.hit.faceRecord = &faceRecord;
            desc->shade(k);
        }
    };
    const double A = 0.5 / std::sqrt(1.25);
    // The same 0.2395 as in the form factor test, since half size 50 at height 100 is used again.
    // Blue is then 1 * 0.2395 and red 0.25 * 0.2395.
    const float F = static_cast<float>(4.0 / M_PI * A * std::atan(A));
    const Color bare = eval();
    EXPECT_NEAR(bare.b, 1.0f * F, 0.01f * F);
    EXPECT_NEAR(bare.r, 0.25f * F, 0.01f * F);
    // A diffuse floor reflects rho of it; the light's own colour plays no part.
    const Color rho(0.5f, 0.5f, 0.5f);
    DiffuseBRDF brdf(*rc, rho);
    const Color lit = eval(&brdf);
    EXPECT_NEAR(lit.b, 0.5f * F, 0.01f * F);
    // The shadow rays run out of the scene.
    EXPECT_EQ(tracer->traced.front().ray.tMax, 1e18f);
}

TEST_F(AreaLightDescTest, CoincidentFacesEndAtTheDepthLimit) {
    set(kLightInvisible, 1);
    update();
    // Every continuation hits the light's face again, as two coincident lights would.
    int depth = 0;
    // Each trace calls shade again and each shade traces again, so nothing but the depth limit
    // ends this recursion.
    tracer->answer = [&](RayContext& k) {
        depth = std::max(depth, k.ray.depth);
        k.hit.faceRecord = &faceRecord;
        desc->shade(k);
    };
    rc->setRay(Ray{Point3(0, 0, 0), Point3(0, 0, 1)}, 0.0f, 1e18f);
    rc->out.c = Color(-1, -1, -1);
    desc->shade(*rc);
    EXPECT_EQ(depth, OrvoLightObjLightDesc::kMaxContinueDepth);
    EXPECT_EQ(rc->out.c, Color(0, 0, 0));
    // One ray per level, not a doubling with each one.
    EXPECT_EQ(tracer->traced.size(), 50u);

    // A portal's shadow ray too.
    set(kLightInvisible, 0);
    set(kLightSkylightPortal, 1);
    update();
    tracer->traced.clear();
    rc->setRay(Ray{Point3(0, 0, 0), Point3(0, 0, 1)}, 0.0f, 1e18f);
    // The continued ray does not arrive as a shadow ray of this light, so mode and source are set
    // again at each level to take the portal's branch every time.
    tracer->answer = [&](RayContext& k) {
        k.hit.faceRecord = &faceRecord;
        k.mode = SCMODE_SHADOW;
        k.sourceLight = desc.get();
        desc->shade(k);
    };
    rc->mode = SCMODE_SHADOW;
    rc->sourceLight = desc.get();
    desc->shade(*rc);
    EXPECT_EQ(tracer->traced.size(), 50u);
}

// ---- the core's render light ----

TEST_F(AreaLightDescTest, TheRenderLightReachesTheAreaLightThroughItsDescriptor) {
    auto* own = static_cast<OrvoLight*>(static_cast<Animatable*>(GetOrvoLightDesc().Create()));
    // Turned on to check that the render light copies the flag; it also makes the light dark for
    // directly seen points, which matters for the evaluation below.
    own->pblock()->SetValue(kLightStoreWithIrradMap, 0, 1);
    own->pblock()->SetValue(kLightSize0, 0, 3.0f);
    own->pblock()->SetValue(kLightSize1, 0, 2.0f);
    INode lightNode("area light"); // owns the light
    lightNode.SetObjectRef(own);
    lightNode.PositionTrack().SetConstant(Point3(0, 0, 100));
    lightNode.RotationTrack().SetConstant(Point3(kPi, 0, 0));
    ORenderLight rl;
    ASSERT_EQ(rl.init(&lightNode, core), 1);
    EXPECT_TRUE(rl.isAreaLight());
    rl.update(0);
    EXPECT_EQ(rl.storeWithIrradMap, 1);
    auto* d = dynamic_cast<OrvoLightObjLightDesc*>(rl.desc());
    ASSERT_NE(d, nullptr);

    // eval: the descriptor's light (a GI bounce passes its gate).
    rc->ray.diffuseDepth = 1;
    Color viaLight, direct;
    rl.eval(viaLight, *rc, nullptr, nullptr);
    d->eval(direct, *rc, nullptr, nullptr);
    EXPECT_GT(viaLight.r, 0.0f);
    EXPECT_EQ(viaLight, direct);

    // Photons of the global pass: the node's diffuse photon settings (150 x 150, 1.0).
    tracer->traced.clear();
    rc->ray.rayFlags = kRayPhoton | kRayGlobalPhoton;
    rl.emitPhoton(*rc, 0.5f, 0.5f);
    ASSERT_EQ(tracer->traced.size(), 1u);
    // The emitter's area is (2 * 3) * (2 * 2) = 24, shared by 150 * 150 = 22500 photons, about
    // 0.00107 each.
    EXPECT_FLOAT_EQ(tracer->traced[0].energy, 3.0f * 2.0f * 4.0f / (150.0f * 150.0f));

    // Faces, and the light defaults of a primitive-tree hit.
    SDTree tree;
    const FaceTargets saved = ORenderInstance::faceTargets();
    ORenderInstance::setFaceTargets(FaceTargets{&tree, nullptr, nullptr});
    rl.storeFaces(core);
    EXPECT_EQ(tree.faceCount(), 2);
    ORenderInstance::setFaceTargets(saved);
    TreeHit th;
    // For a hit of this kind the normal arrives in cellData. The hit starts with another normal so
    // that the test can see it replaced.
    th.cellData = Point3(0, 1, 0);
    for (RenderObject* ro : {static_cast<RenderObject*>(&rl), static_cast<RenderObject*>(d)}) {
        SurfaceHit sh;
        sh.shadingNormal = Point3(1, 0, 0);
        EXPECT_EQ(ro->getSurfacePoint(nullptr, nullptr, th, sh, 0.0f), 0);
        EXPECT_EQ(sh.shadingNormal, Point3(0, 1, 0));
        EXPECT_EQ(sh.geometricNormal, Point3(0, 1, 0));
        Point3 out;
        // The last argument comes back unchanged: there is no smoothing on a light.
        EXPECT_EQ(ro->smoothNormal(out, 0, Point3(), Point3(0, 0, 1)), Point3(0, 0, 1));
        EXPECT_EQ(ro->getParity(), 0);
    }
    rl.freeData();
}

// ---- photons ----

TEST_F(AreaLightDescTest, PlanePhotonsLeaveTheRectangleCosineWeighted) {
    set(kLightSize0, 3.0f);
    set(kLightSize1, 2.0f);
    set(kLightOn, 0); // emitPhoton itself does not ask
    update();
    rc->ray.rayFlags = 0x420;
    // Serves both as the number of trials and as the photon count by which emitPhoton divides the
    // energy.
    const int n = 100000;
    double cosSum = 0;
    for (int i = 0; i < n; i++) {
        tracer->traced.clear();
        // The periods 317 and 211 have no common factor, so u and v run through many different
        // pairs instead of repeating together.
        const float u = (i % 317) / 317.0f, v = (i % 211) / 211.0f;
        desc->emitPhoton(*rc, u, v, n, 2.0f);
        ASSERT_EQ(tracer->traced.size(), 1u);
        const TracedRay& t = tracer->traced[0];
        if (i < 100) {
            // u = 0, v = 0 gives (-3, 2, 100). y falls as v grows because the node's half turn
            // about x flips that axis.
            EXPECT_TRUE(near(t.ray.origin, Point3(-3 + 6 * u, 2 - 4 * v, 100)));
            // Area 24 times the multiplier 2, over 100000 photons, is 0.00048 each.
            EXPECT_FLOAT_EQ(t.energy, 3.0f * 2.0f * 4.0f * 2.0f / n);
            EXPECT_EQ(t.sourceLight, desc.get());
            EXPECT_EQ(t.pathWeight, Color(30, 30, 30));
            EXPECT_EQ(t.ray.tMax, 1e18f);
            EXPECT_EQ(t.ray.rayFlags, 0x420);
        }
        cosSum += t.ray.direction % Point3(0, 0, -1);
        ASSERT_GE(t.ray.direction % Point3(0, 0, -1), 0.0f);
    }
    // A cosine-weighted hemisphere has a mean cosine of 2/3, while a uniform one would give 1/2,
    // so this tells the two apart.
    EXPECT_NEAR(cosSum / n, 2.0 / 3.0, 0.005);
}

TEST_F(AreaLightDescTest, DoubleSidedPlanesEmitTwoOppositePhotonsWithThePassFlags) {
    set(kLightDoubleSided, 1);
    update();
    rc->ray.rayFlags = 0x20;
    // Dirties the flags as a trace may do. The second photon must start from the pass's own 0x20
    // again, not from what the first one left behind.
    tracer->answer = [](RayContext& k) { k.ray.rayFlags |= 0x4; };
    desc->emitPhoton(*rc, 0.25f, 0.75f, 10, 1.0f);
    ASSERT_EQ(tracer->traced.size(), 2u);
    const TracedRay &a = tracer->traced[0], &b = tracer->traced[1];
    EXPECT_TRUE(near(a.ray.origin, b.ray.origin));
    EXPECT_TRUE(near(a.ray.direction, -b.ray.direction));
    EXPECT_EQ(b.ray.rayFlags, 0x20);
    // The path weight of the second photon is the light's colour as well, but its ray weight is
    // white: the colour enters as a ray weight once, with the first photon.
    EXPECT_EQ(a.rayWeight, Color(30, 30, 30));
    EXPECT_EQ(b.rayWeight, Color(1, 1, 1));
    EXPECT_EQ(b.pathWeight, Color(30, 30, 30));
    EXPECT_EQ(a.energy, b.energy);
}

TEST_F(AreaLightDescTest, PortalPhotonsCarryTheEnvironmentLookingOut) {
    set(kLightSkylightPortal, 1);
    update();
    desc->emitPhoton(*rc, 0.5f, 0.5f, 10, 1.0f);
    ASSERT_EQ(tracer->traced.size(), 1u);
    const TracedRay& t = tracer->traced[0];
    // The photon travels into the room, so its radiance comes from where it started, against its
    // direction. The tracer's environment returns the looked-at direction as a colour, which makes
    // the two directly comparable.
    const Point3 out = -t.ray.direction;
    EXPECT_EQ(t.pathWeight, Color(out.x, out.y, out.z));
}

TEST_F(AreaLightDescTest, SpherePhotonsLeaveItsSurface) {
    set(kLightType, kLightSphere);
    set(kLightSize0, 4.0f);
    update();
    for (int i = 0; i < 50; i++) {
        tracer->traced.clear();
        desc->emitPhoton(*rc, (i % 7) / 7.0f, (i % 11) / 11.0f, 25, 3.0f);
        ASSERT_EQ(tracer->traced.size(), 1u);
        const TracedRay& t = tracer->traced[0];
        const Point3 s = t.ray.origin - Point3(0, 0, 100);
        // The origin lies on the sphere of radius 4 around the node, and the direction points away
        // from the centre or along the surface, so no photon starts into the light itself.
        EXPECT_NEAR(s.Length(), 4.0f, 1e-4f);
        EXPECT_GE(t.ray.direction % s, 0.0f);
        // 12.566371 is 4 pi, so the area is 4 pi * 4^2 = 201.06. Times the multiplier 3 and over
        // 25 photons, that is about 24.13.
        EXPECT_FLOAT_EQ(t.energy, 4.0f * (12.566371f * 4.0f) * 3.0f / 25.0f);
        EXPECT_EQ(t.rayWeight, Color(1, 1, 1));
    }
}

} // namespace
