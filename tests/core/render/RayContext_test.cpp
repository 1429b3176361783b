/*
 * Checks how a shading context answers host queries, converts between coordinate spaces, bends
 * rays, loads hits and spawns child rays. The fixture ties one context to a real core and pool,
 * with a recording tracer in place of scene intersection. A test sets ray and hit fields on that
 * context, calls a method, then compares the returned value or the child rays that the tracer
 * copied. Changing WorkInCameraSpace takes a new bind, because the core receives the mode when a
 * sequence begins.
 */
#include "core/render/RayContext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/render/DirectionSampler.h"
#include "core/render/Orvo.h"
#include "core/render/RayServer.h"
#include "core/render/SceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "core/render/UVWSource.h"
#include "tests/core/render/CoreTestSupport.h"

namespace {

const float kPi = 3.14159265f;

// What a traced child looked like when the tracer got it.
struct TracedChild {
    // The address serves for identity checks. By the time a test looks, the context is back in the
    // pool and may be handed out again, which is why the ray and hit below are copies.
    RayContext* context = nullptr;
    RayRecord ray;
    HitRecord hit;
    int rayLevel = 0;
    bool filterMaps = false;
    RayContext* parent = nullptr;
    ObjectProperties* objectProperties = nullptr;
    LightDesc* sourceLight = nullptr;
};

// Records every traced context and answers a fixed colour and transparency; records the rays
// along which the background was asked.
class RecordingTracer final : public SceneTracer {
public:
    void traceSceneRay(Orvo&, RayContext& rc) override {
        traced.push_back({&rc, rc.ray, rc.hit, rc.rayLevel, rc.filterMaps, rc.parent,
                          rc.objectProperties, rc.sourceLight});
        rc.out.c = colour;
        rc.out.t = transparency;
    }
    Color& getMaxBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) override {
        bgRays.push_back(ray);
        // Forwarding to the base class keeps the real background lookup, so tests see true colours
        // as well as the direction asked for.
        return SceneTracer::getMaxBgColor(core, out, ray, rc);
    }
    std::vector<TracedChild> traced;
    std::vector<Ray> bgRays;
    Color colour{0.5f, 0.5f, 0.5f};
    Color transparency{0, 0, 0};
};

class RayContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto t = std::make_unique<RecordingTracer>();
        // The core takes ownership of the tracer, so a raw pointer is kept before the move to let
        // tests read the recordings.
        tracer = t.get();
        core.setSceneTracer(std::move(t));
        // The camera sits at (0, 0, 10), turned a quarter about z.
        fd.cameraToWorld = RotateZMatrix(0.5f * kPi) * TransMatrix(Point3(0, 0, 10));
        // Both directions are set by hand; changing one without the other would break the round
        // trips between frames.
        fd.worldToCamera = Inverse(fd.cameraToWorld);
        fd.imageWidth = 100;
        fd.imageHeight = 50;
        fd.fov = 1.0f;
        // Three different colours let a test tell from a result which background was used: the
        // scene's, the reflection one in red or the GI one in blue.
        fd.background = Color(0.2f, 0.3f, 0.4f);
        fd.reflEnvColor = Color(1, 0, 0);
        fd.giEnvColor = Color(0, 0, 1);
        sd.params.options_maps = 1;
        sd.params.options_filterMaps = 1;
        sd.params.options_shadows = 1;
        bind(0);
    }

    // Starts a sequence and frame with WorkInCameraSpace on or off and takes a context whose
    // ray from (0, 0, 5) straight down hits the plane z = 0 at (1, 2, 0).
    void bind(int workInCameraSpace) {
        // The mode is stored before beginSequence and beginFrame run, so the core starts both with
        // the new value. Ray and hit are loaded last, under that mode.
        sd.params.WorkInCameraSpace = workInCameraSpace;
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        pool.core = &core;
        // A second bind reuses the same context, so a test can switch modes without taking another
        // one from the pool.
        if (!rc)
            rc = pool.allocContext();
        rc->setRay(Ray{Point3(1, 2, 5), Point3(0, 0, -1)}, 0.0f, 1e18f);
        SurfaceHit h;
        h.point = Point3(1, 2, 0);
        h.distance = 5.0f;
        // With lengths 2 and 3, the normal queries can match the expected (0, 0, 1) only if the
        // vectors are normalised on the way.
        h.shadingNormal = Point3(0, 0, 2);
        h.geometricNormal = Point3(0, 0, 3);
        h.faceIndex = 4;
        // The address of faceRecord identifies the face; child rays are expected to carry it as
        // skipFace.
        h.element = &faceRecord;
        rc->setHit(h);
    }

    // Members are destroyed in reverse order, so the pool goes before the core it points to, and
    // the core before the sequence and frame data it was given.
    SequenceData sd;
    FrameData fd;
    Orvo core;
    RecordingTracer* tracer = nullptr;
    RayServer pool;
    RayContext* rc = nullptr;
    int faceRecord = 0;
};

// Asks the same questions in both modes and compares them with one world-space answer moved into
// the mode's space. V and the normals look the same in both, because they lie along z and the
// camera turns about z; P, PointFrom and VectorFrom show the turn.
TEST_F(RayContextTest, HostQueriesAnswerInCameraSpaceOrWorldSpace) {
    struct Query {
        const char* name;
        std::function<Point3(RayContext&)> ask;
        Point3 world; // the answer in world space
        bool isPoint;
    };
    const Point3 p(3, -1, 2), v(0, 1, 1);
    const std::vector<Query> queries = {
        {"Normal", [](RayContext& c) { return c.Normal(); }, {0, 0, 1}, false},
        {"GNormal", [](RayContext& c) { return c.GNormal(); }, {0, 0, 1}, false},
        {"OrigNormal", [](RayContext& c) { return c.OrigNormal(); }, {0, 0, 1}, false},
        {"V", [](RayContext& c) { return c.V(); }, {0, 0, -1}, false},
        {"OrigView", [](RayContext& c) { return c.OrigView(); }, {0, 0, -1}, false},
        {"ReflectVector", [](RayContext& c) { return c.ReflectVector(); }, {0, 0, 1}, false},
        {"P", [](RayContext& c) { return c.P(); }, {1, 2, 0}, true},
        {"CamPos", [](RayContext& c) { return c.CamPos(); }, {0, 0, 10}, true},
        {"PointFrom world", [&](RayContext& c) { return c.PointFrom(p, REF_WORLD); }, p, true},
        {"VectorFrom world", [&](RayContext& c) { return c.VectorFrom(v, REF_WORLD); }, v, false},
    };
    for (int ws : {0, 1}) {
        bind(ws);
        // The default matrix has to act as identity, as world answers are expected unchanged in
        // mode 0. The conditional yields a temporary whose life the const reference extends to the
        // end of the loop body.
        const Matrix3& toInternal = ws ? fd.worldToCamera : Matrix3();
        for (const Query& q : queries) {
            const Point3 expected = q.isPoint ? toInternal.PointTransform(q.world)
                                              : toInternal.VectorTransform(q.world);
            const Point3 got = q.ask(*rc);
            EXPECT_TRUE(near(got, expected)) << q.name << " WorkInCameraSpace " << ws << ": "
                                             << str(got) << " expected " << str(expected);
        }
    }
    // In camera space the camera sits at the origin.
    EXPECT_TRUE(near(rc->CamPos(), Point3(0, 0, 0)));
}

// Takes one point through the camera, world and object frames and back, in both modes. PointFrom
// leads from the named frame into the working space and PointTo leads out, so a chain of the two
// also converts between two named frames.
TEST_F(RayContextTest, ConversionsBetweenFramesRoundTripAndSetNormalStoresWorldSpace) {
    FakeInstance inst(ScaleMatrix(Point3(2, 2, 2)) * TransMatrix(Point3(5, 0, 0)));
    // The product reads from left to right: object to world, then world to camera. These two
    // matrices have to be set again whenever objToWorld or the camera changes.
    inst.objToCam = inst.objToWorld * fd.worldToCamera;
    inst.camToObj = Inverse(inst.objToCam);
    const Point3 p(0.5f, -2, 3);
    for (int ws : {0, 1}) {
        SCOPED_TRACE("WorkInCameraSpace " + std::to_string(ws));
        bind(ws);
        rc->hit.instance = &inst;
        for (int frame : {REF_CAMERA, REF_WORLD, REF_OBJECT}) {
            EXPECT_TRUE(near(rc->PointTo(rc->PointFrom(p, frame), frame), p, 1e-4f)) << frame;
            EXPECT_TRUE(near(rc->VectorTo(rc->VectorFrom(p, frame), frame), p, 1e-4f)) << frame;
        }
        // An object point reaches world space through the instance's transform.
        const Point3 world = rc->PointTo(rc->PointFrom(p, REF_OBJECT), REF_WORLD);
        // Scaled by 2 and then moved by 5 along x, (0.5, -2, 3) lands at (6, -4, 6), whichever
        // space the context works in.
        EXPECT_TRUE(near(world, inst.objToWorld.PointTransform(p), 1e-4f)) << str(world);
        // A camera-space point reaches world space through the camera.
        const Point3 fromCamera = rc->PointTo(rc->PointFrom(p, REF_CAMERA), REF_WORLD);
        EXPECT_TRUE(near(fromCamera, fd.cameraToWorld.PointTransform(p), 1e-4f));

        // VectorFrom moves the world axis into working space and SetNormal moves it back for
        // storage, so hit.normal reads (1, 0, 0) in both modes. The initial normal must stay as
        // the hit loaded it.
        rc->SetNormal(rc->VectorFrom(Point3(1, 0, 0), REF_WORLD));
        EXPECT_TRUE(near(rc->hit.normal, Point3(1, 0, 0)));
        EXPECT_TRUE(near(rc->hit.initialNormal, Point3(0, 0, 1)));
        rc->SetView(rc->VectorFrom(Point3(0, 1, 0), REF_WORLD));
        EXPECT_TRUE(near(rc->ray.view, Point3(0, 1, 0)));
        EXPECT_TRUE(near(rc->ray.initialView, Point3(0, 0, -1)));
    }
}

// First reads the fallbacks of a hit that has no instance, then attaches one and reads through it.
// A map evaluated on a bare hit thus gets defined values.
TEST_F(RayContextTest, InstanceQueriesAndTheirNeutralAnswersWithoutOne) {
    // Without an instance or a map-coordinate source.
    EXPECT_EQ(rc->Light(0), nullptr);
    EXPECT_EQ(rc->NodeID(), 0);
    EXPECT_EQ(rc->Node(), nullptr);
    EXPECT_EQ(rc->PObj(), Point3(0, 0, 0));
    EXPECT_EQ(rc->DPObj(), Point3(0, 0, 0));
    EXPECT_EQ(rc->ObjectBox().pmin, Point3(-1, -1, -1));
    EXPECT_EQ(rc->ObjectBox().pmax, Point3(1, 1, 1));
    EXPECT_EQ(rc->UVW(1), Point3(0, 0, 0));
    EXPECT_EQ(rc->DUVW(1), Point3(0, 0, 0));
    EXPECT_EQ(rc->UVWNormal(1), Point3(0, 0, 1));
    // The nines are markers: the first entry has to survive DPdUVW, so without a source of map
    // coordinates a caller cannot count on the array being filled.
    Point3 dp[3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    rc->DPdUVW(dp, 1);
    EXPECT_EQ(dp[0], Point3(9, 9, 9));
    EXPECT_EQ(rc->FaceNumber(), 4);
    EXPECT_EQ(rc->CurTime(), fd.time);

    LightDesc light;
    FakeInstance inst(TransMatrix(Point3(0, 0, -1)));
    inst.nodeID = 12;
    inst.lights = {&light};
    inst.offset = Point3(0.5f, 0, 0); // the hit point at the ray's time
    inst.obBox = Box3(Point3(0, 0, 0), Point3(4, 4, 4));
    rc->hit.instance = &inst;
    // One derivative is negative to show that DPObj reports extents without sign: (-1, 0, 0) and
    // (0, 2, 0) give (1, 2, 0).
    rc->hit.dPdx = Point3(-1, 0, 0);
    rc->hit.dPdy = Point3(0, 2, 0);
    EXPECT_EQ(rc->Light(0), &light);
    EXPECT_EQ(rc->NodeID(), 12);
    // The instance's offset of 0.5 is added to the hit point (1, 2, 0). PObj builds on the moved
    // point, and undoing the shift of -1 in z gives (1.5, 2, 1).
    EXPECT_TRUE(near(rc->P(), Point3(1.5f, 2, 0)));
    EXPECT_TRUE(near(rc->PObj(), Point3(1.5f, 2, 1)));
    EXPECT_TRUE(near(rc->DPObj(), Point3(1, 2, 0)));
    // The box runs from 0 to 4, so its centre is 2 and its half size 2: x gives (1.5 - 2) / 2 =
    // -0.25, y gives 0 and z gives (1 - 2) / 2 = -0.5.
    EXPECT_TRUE(near(rc->PObjRelBox(), Point3(-0.25f, 0, -0.5f)));
    EXPECT_EQ(rc->ObjectBox().pmax, Point3(4, 4, 4));
}

// Turns fractional image positions into UVs and whole pixels, including positions that no int can
// hold. A plain cast from float to int is undefined for those, so the conversion has to limit the
// value first.
TEST_F(RayContextTest, ScreenPositionsStayDefinedForAnyImagePosition) {
    rc->ray.screenX = 25.5f;
    rc->ray.screenY = 10.25f;
    Point2 uv, duv;
    rc->ScreenUV(uv, duv);
    EXPECT_FLOAT_EQ(uv.x, 0.255f);
    // V runs upwards while image rows run down: 10.25 of 50 rows is 0.205 from the top, thus
    // 0.795.
    EXPECT_FLOAT_EQ(uv.y, 1.0f - 0.205f);
    EXPECT_FLOAT_EQ(duv.x, 0.01f);
    EXPECT_FLOAT_EQ(duv.y, 0.02f);
    EXPECT_EQ(rc->ScreenCoord(), IPoint2(25, 10));

    struct Case {
        float screen;
        int pixel;
    };
    // Minus a half gives pixel -1, which rules out truncation towards zero; huge values stop at
    // the int limits and NaN gives 0.
    const Case cases[] = {{-0.5f, -1},
                          {1e20f, INT_MAX},
                          {-1e20f, INT_MIN},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases) {
        rc->ray.screenX = c.screen;
        EXPECT_EQ(rc->ScreenCoord().x, c.pixel) << c.screen;
    }
}

TEST_F(RayContextTest, BackgroundQueriesAnswerTheSceneBackground) {
    Color bg, transp(5, 5, 5);
    rc->GetBGColor(bg, transp);
    EXPECT_EQ(bg, fd.background);
    EXPECT_EQ(transp, Color(0, 0, 0));

    // A camera-space direction is looked up along its world-space direction.
    tracer->bgRays.clear();
    // The recordings were emptied first, so the single ray counted below belongs to this call. The
    // direction goes through cameraToWorld even though WorkInCameraSpace is off here.
    const AColor env = rc->EvalGlobalEnvironMap(Point3(1, 0, 0));
    EXPECT_EQ(env, AColor(fd.background, 1.0f));
    ASSERT_EQ(tracer->bgRays.size(), 1u);
    EXPECT_TRUE(near(tracer->bgRays[0].dir, fd.cameraToWorld.VectorTransform(Point3(1, 0, 0))));
    EXPECT_TRUE(near(tracer->bgRays[0].p, rc->hit.point));

    // In background evaluation the point and the map coordinates follow the view.
    rc->ray.rayFlags |= kRayBackground;
    // The position is the view direction (0, 0, -1) scaled by 100. The flag takes precedence over
    // the loaded hit point (1, 2, 0).
    EXPECT_TRUE(near(rc->P(), Point3(0, 0, -100)));
    EXPECT_TRUE(near(rc->UVW(1), Point3(0, 0, -100)));
    EXPECT_TRUE(near(rc->PObj(), Point3(0, 0, -100)));
}

// Runs with WorkInCameraSpace off, so views and normals written in world space compare directly
// with the results. RefractVector divides or multiplies by the index depending on whether the view
// enters or leaves the surface.
TEST_F(RayContextTest, ReflectAndRefractFollowTheNormalAndTheIndex) {
    struct Case {
        const char* name;
        Point3 normal;
        int normalFlipped;
        Point3 view;
        float ior; // 0: reflection
        Point3 expected;
        int tir;
    };
    const float s45 = std::sqrt(0.5f), s60 = std::sqrt(0.75f);
    // Entering at 45 degrees with index 1.5, x shrinks to 0.7071 / 1.5 = 0.4714; leaving, it
    // grows, 0.5 * 1.5 = 0.75. Leaving at x 0.866 would need 1.299, above 1, so the ray reflects
    // instead. Entering at index 0.5 would need 1.732, but there x is held at 0.95 and z follows
    // as -sqrt(1 - 0.9025) = -0.31225, without reporting total internal reflection.
    const Case cases[] = {
        {"mirror", {0, 0, 1}, 0, {s45, 0, -s45}, 0, {s45, 0, s45}, 0},
        {"along the normal", {0, 0, 1}, 0, {0, 0, -1}, 1.5f, {0, 0, -1}, 0},
        {"into glass", {0, 0, 1}, 0, {s45, 0, -s45}, 1.5f, {0.471405f, 0, -0.881917f}, 0},
        {"flipped normal", {0, 0, -1}, 1, {s45, 0, -s45}, 1.5f, {0.471405f, 0, -0.881917f}, 0},
        {"out of glass", {0, 0, 1}, 0, {0.5f, 0, s60}, 1.5f, {0.75f, 0, 0.661438f}, 0},
        {"total internal reflection", {0, 0, 1}, 0, {s60, 0, 0.5f}, 1.5f, {s60, 0, -0.5f}, 1},
        {"entering beyond the critical angle",
         {0, 0, 1},
         0,
         {s60, 0, -0.5f},
         0.5f,
         {0.95f, 0, -0.312250f},
         0},
    };
    for (const Case& c : cases) {
        rc->hit.normal = c.normal;
        // With normalFlipped set, a normal that points away from the viewer still counts as
        // entering, so the flipped case has to match the plain one into glass.
        rc->hit.normalFlipped = c.normalFlipped;
        rc->ray.view = c.view;
        // Both start from values that reveal a missing write: 7 matches no expected result, and
        // backFace begins true so that total internal reflection must turn it off.
        rc->backFace = true;
        rc->totalInternalReflection = 7;
        const Point3 got = c.ior == 0 ? rc->ReflectVector() : rc->RefractVector(c.ior);
        EXPECT_TRUE(near(got, c.expected)) << c.name << ": " << str(got);
        if (c.ior != 0) {
            EXPECT_EQ(rc->totalInternalReflection, c.tir) << c.name;
            EXPECT_EQ(rc->backFace, !c.tir) << c.name;
        }
    }
}

// Loads hits with known ray differentials and checks their footprint on the surface, the facing
// flag and the unit normal. Offsets grow over the true length of 6 units: 1 + 6 * 0.1 = 1.6.
TEST_F(RayContextTest, LoadHitCarriesTheRayDifferentialsOntoTheSurface) {
    core.renderLights = {nullptr, nullptr, nullptr};
    struct Case {
        const char* name;
        Point3 geometricNormal;
        Point3 view;
        Point3 dPdx;
        bool backFacing;
    };
    // The offset slides along the view until it lies in the surface plane: for the tilted normal,
    // (1.6, 0, 0) has to drop by 1.6 in z. With the view in the plane that slide would divide by
    // zero, so the offset stays unprojected.
    const Case cases[] = {
        {"facing plane", {0, 0, 1}, {0, 0, -1}, {1.6f, 0, 0}, false},
        {"tilted plane", {1, 0, 1}, {0, 0, -1}, {1.6f, 0, -1.6f}, false},
        {"back side", {0, 0, -1}, {0, 0, -1}, {1.6f, 0, 0}, true},
        {"view in the plane", {0, 0, 1}, {1, 0, 0}, {1.6f, 0, 0}, false},
    };
    for (const Case& c : cases) {
        rc->setRay(Ray{Point3(0, 0, 6), Point3(0, 0, -2)}, 0.0f, 1e18f);
        // Set after setRay, which brings its own view, and before setHit, which needs the view for
        // projection and facing.
        rc->ray.view = c.view;
        rc->ray.differentials.dOdx = Point3(1, 0, 0);
        rc->ray.differentials.dDdx = Point3(0.1f, 0, 0);
        SurfaceHit h;
        h.distance = 3.0f; // 6 units along the unnormalised direction
        h.geometricNormal = c.geometricNormal;
        h.shadingNormal = c.geometricNormal;
        rc->setHit(h);
        EXPECT_TRUE(near(rc->hit.dPdx, c.dPdx, 1e-4f)) << c.name << ": " << str(rc->hit.dPdx);
        EXPECT_EQ(rc->hit.backFacing, c.backFacing) << c.name;
        EXPECT_EQ(rc->backFace, c.backFacing) << c.name;
        EXPECT_NEAR(rc->hit.geometricNormal.Length(), 1.0f, 1e-6f) << c.name;
    }
    EXPECT_EQ(rc->nLights, 3);
}

// The child-context protocol as a traced child sees it.
TEST_F(RayContextTest, ChildContextsFollowTheProtocolForEachKindOfBounce) {
    struct Case {
        const char* name;
        int flags;
        int diffuseDepth;
        bool filterMaps;
        int hasDifferentials;
    };
    // A diffuse bounce adds one to diffuseDepth and drops map filtering and differentials; the GI
    // flag changes nothing further in these fields. A reflection keeps the depth at 2 and both
    // features on.
    const Case cases[] = {
        {"reflection", 0, 2, true, 1},
        {"diffuse", kRayDiffuse, 3, false, 0},
        {"GI", kRayDiffuse | kRayGI, 3, false, 0},
    };
    LightDesc light;
    Texmap* override = reinterpret_cast<Texmap*>(&light); // only compared
    // Like the override, this address is a marker; the child must end up without object properties
    // although its parent has some.
    int props = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rc->rayLevel = 4;
        rc->ray.depth = 6;
        rc->ray.diffuseDepth = 2;
        rc->ray.hasDifferentials = 1;
        rc->ray.rayFlags = kRayCamera;
        rc->ray.qmc.qmcDimension = 5;
        rc->ray.qmc.pathWeight = Color(0.5f, 0.5f, 0.5f);
        rc->ray.contextKind = kContextImageSampler;
        rc->ray.passWord = 77;
        rc->ray.screenX = 12;
        rc->ray.environmentOverride = override;
        rc->sourceLight = &light;
        rc->hit.dPdx = Point3(0.1f, 0, 0);
        rc->objectProperties = reinterpret_cast<ObjectProperties*>(&props);
        tracer->traced.clear();

        Color out;
        // The direction has length 5 and is passed on unnormalised, while the child's view becomes
        // the unit vector (0, 0.6, 0.8).
        rc->traceChildRay(out, Point3(0, 3, 4), Color(1, 0.5f, 0.25f), c.flags, 0.01f, 50.0f);
        ASSERT_EQ(tracer->traced.size(), 1u);
        const TracedChild& k = tracer->traced[0];
        EXPECT_NE(k.context, rc);
        EXPECT_EQ(k.parent, rc);
        EXPECT_EQ(k.ray.depth, 7);
        EXPECT_EQ(k.rayLevel, 5);
        EXPECT_EQ(k.ray.diffuseDepth, c.diffuseDepth);
        EXPECT_EQ(k.filterMaps, c.filterMaps);
        EXPECT_EQ(k.ray.hasDifferentials, c.hasDifferentials);
        EXPECT_EQ(k.ray.rayFlags, kRayCamera | c.flags);
        EXPECT_EQ(k.ray.qmc.qmcDimension, 5);
        EXPECT_EQ(k.ray.qmc.rayWeight, Color(1, 0.5f, 0.25f));
        // The path weight multiplies up along the chain: 0.5 times (1, 0.5, 0.25). The ray weight
        // covers this bounce alone.
        EXPECT_EQ(k.ray.qmc.pathWeight, Color(0.5f, 0.25f, 0.125f));
        EXPECT_EQ(k.ray.qmc.windowOffset, Color(0, 0, 0));
        EXPECT_EQ(k.ray.rayStart, rc->hit.point);
        EXPECT_EQ(k.ray.origin, rc->hit.point);
        EXPECT_EQ(k.ray.direction, Point3(0, 3, 4));
        EXPECT_TRUE(near(k.ray.view, Point3(0, 0.6f, 0.8f)));
        EXPECT_EQ(k.ray.skipFace, &faceRecord);
        EXPECT_EQ(k.ray.tMin, 0.01f);
        EXPECT_EQ(k.ray.tMax, 50.0f);
        // The footprint of the parent hit becomes the child's origin offset. It is copied for
        // diffuse bounces too, where hasDifferentials is 0.
        EXPECT_EQ(k.ray.differentials.dOdx, Point3(0.1f, 0, 0));
        EXPECT_EQ(k.ray.contextKind, kContextImageSampler);
        EXPECT_EQ(k.ray.passWord, 77);
        EXPECT_EQ(k.ray.screenX, 12.0f);
        EXPECT_EQ(k.ray.environmentOverride, override);
        EXPECT_EQ(k.sourceLight, &light);
        EXPECT_EQ(k.objectProperties, nullptr);
        EXPECT_EQ(k.hit.instance, nullptr);
        // Opaque child: its colour times the lobe weight; the child went back to the pool.
        EXPECT_EQ(out, Color(0.5f, 0.25f, 0.125f));
        EXPECT_EQ(pool.freeList, k.context);
    }
}

// In contrast to traceChildRay, level, flags and path weight stay as they are and no face is
// skipped. The weight 2 acts on the result alone, 0.5 * 2 = 1, and leaves the child's ray weight
// at 1.
TEST_F(RayContextTest, TraceRayKeepsLevelAndWeightsAndStartsFromTheGivenRay) {
    rc->rayLevel = 2;
    rc->ray.rayFlags = kRayCamera;
    rc->ray.qmc.pathWeight = Color(0.5f, 0.5f, 0.5f);
    Color out;
    rc->traceRay(out, Ray{Point3(7, 7, 7), Point3(0, 0, 2)}, Color(2, 2, 2), 0.0f, 9.0f);
    ASSERT_EQ(tracer->traced.size(), 1u);
    const TracedChild& k = tracer->traced[0];
    EXPECT_EQ(k.rayLevel, 2);
    EXPECT_EQ(k.ray.rayFlags, kRayCamera);
    EXPECT_EQ(k.ray.qmc.rayWeight, Color(1, 1, 1));
    EXPECT_EQ(k.ray.qmc.pathWeight, Color(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(k.ray.origin, Point3(7, 7, 7));
    EXPECT_EQ(k.ray.view, Point3(0, 0, 1));
    EXPECT_EQ(k.ray.skipFace, nullptr);
    EXPECT_EQ(k.hit.hitObject, nullptr);
    EXPECT_EQ(out, Color(1, 1, 1));
}

// A half-transparent child adds half the background to its colour 0.1. At diffuse depth 0 that
// background is the red reflection colour, giving 0.6 in red; the diffuse bounce raises the
// child's depth to 1 and selects the blue GI colour, giving 0.6 in blue.
TEST_F(RayContextTest, BackgroundShowsThroughATransparentChildByItsDiffuseDepth) {
    tracer->colour = Color(0.1f, 0.1f, 0.1f);
    tracer->transparency = Color(0.5f, 0.5f, 0.5f);
    rc->ray.diffuseDepth = 0;
    Color out;
    rc->traceChildRay(out, Point3(0, 0, 1), Color(1, 1, 1), 0, 0.0f, 1e18f);
    EXPECT_TRUE(near(Point3(out), Point3(0.6f, 0.1f, 0.1f))) << str(Point3(out));
    rc->traceChildRay(out, Point3(0, 0, 1), Color(1, 1, 1), kRayDiffuse, 0.0f, 1e18f);
    EXPECT_TRUE(near(Point3(out), Point3(0.1f, 0.1f, 0.6f))) << str(Point3(out));
}

// Hands out a direction for every other pair of sample values.
class AlternatingSampler final : public DirectionSampler {
public:
    explicit AlternatingSampler(bool anyValid) : anyValid_(anyValid) {}
    Point3 sampleDirection(float, float, int& valid) override {
        // The first, third and later odd calls are the accepted ones; the sample values have no
        // influence.
        const bool even = calls++ % 2 == 0;
        valid = anyValid_ && even;
        return {0, 0, 1};
    }
    int getSeed() override { return 1234; }
    int calls = 0;

private:
    bool anyValid_;
};

TEST_F(RayContextTest, SampledRaysAverageOnlyTheValidDirections) {
    rc->ray.qmc.qmcDimension = 3;
    rc->ray.qmc.qmcSampleCount = 1;
    rc->ray.qmc.qmcSampleIndex = 0;
    for (bool anyValid : {true, false}) {
        SCOPED_TRACE(anyValid ? "half valid" : "none valid");
        tracer->traced.clear();
        AlternatingSampler sampler(anyValid);
        // Starting at 9 shows that the result is overwritten, also when no direction was valid and
        // there is nothing to average.
        Color out(9, 9, 9);
        // The lobe weight scales the mean: 0.5 * (1, 2, 4) = (0.5, 1, 2). Dividing by the number
        // of calls instead of the valid ones would give about half of that.
        rc->traceSampledRays(out, 8, Color(1, 2, 4), sampler, kRayDiffuse);
        // The number of samples drawn is left open, but from two calls on at least one direction
        // is invalid, which the mean has to cope with.
        EXPECT_GT(sampler.calls, 1);
        if (anyValid) {
            // Invalid directions count for nothing: the mean is the traced colour.
            EXPECT_EQ(out, Color(0.5f, 1.0f, 2.0f));
            ASSERT_FALSE(tracer->traced.empty());
            // A sample pair uses two dimensions, so the child goes on at 3 + 2 = 5 and does not
            // reuse the numbers that chose its direction.
            EXPECT_EQ(tracer->traced[0].ray.qmc.qmcDimension, 5);
            EXPECT_EQ(tracer->traced[0].ray.diffuseDepth, rc->ray.diffuseDepth + 1);
            EXPECT_EQ(tracer->traced[0].ray.tMin, 0.0f);
            EXPECT_EQ(tracer->traced[0].ray.tMax, 1e18f);
        } else {
            EXPECT_EQ(out, Color(0, 0, 0));
            EXPECT_TRUE(tracer->traced.empty());
        }
        // The children went back to the free list, while the parent context rc is still in use and
        // must not head it.
        EXPECT_NE(pool.freeList, nullptr);
        EXPECT_NE(pool.freeList, rc);
    }
}

} // namespace
