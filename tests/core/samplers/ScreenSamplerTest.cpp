#include "core/sampling/ScreenSampler.h"

#include <memory>

#include <gtest/gtest.h>

#include "common/records/FrameData.h"
#include "common/records/SequenceData.h"
#include "core/sampling/CameraSampler.h"
#include "core/render/Orvo.h"
#include "core/sampling/OrvoSamplerFactory.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SceneTracer.h"

namespace {

// A scene of one small opaque white ball (radius 1e-3) at `point`, or nothing.
class BallTracer : public SceneTracer {
public:
    void traceSceneRay(Orvo&, RayContext& rc) override {
        const Point3 dir = Normalize(rc.ray.direction);
        const Point3 toBall = point - rc.ray.origin;
        const bool hit = hasBall && LengthSquared(toBall ^ dir) < 1e-6f;
        rc.hit.instance = hit ? reinterpret_cast<ShadedInstance*>(this) : nullptr;
        rc.hit.hitObject = nullptr;
        rc.hit.point = hit ? point : rc.ray.origin + 1e6f * dir;
        rc.hit.distance = hit ? (toBall % dir) / rc.ray.direction.Length() : 1e18f;
        rc.hit.normal = Point3(0, 0, 1);
        const float half = halfTransparent ? 0.5f : 0.0f;
        rc.out.c = hit ? Color(1, 1, 1) * (1 - half) : Color(0, 0, 0);
        rc.out.t = hit ? Color(half, half, half) : Color(1, 1, 1);
        rc.out.gbufId = hit ? 7 : 0;
        rc.alphaTransparency = rc.out.t;
        rc.materialColour = Color(0.5f, 0.5f, 0.5f);
        rc.materialTransparency = Color(0, 0, 0);
        rc.hitVelocity = Point3(0, 0, 0);
    }
    bool hasBall = false;
    bool halfTransparent = false;
    Point3 point;
};

constexpr float kFocus = 10;

class LensRig {
public:
    explicit LensRig(int cameraType = 0, int affectBackground = 0) {
        core.setSamplerFactory(std::make_unique<OrvoSamplerFactory>());
        auto t = std::make_unique<BallTracer>();
        tracer = t.get();
        core.setSceneTracer(std::move(t));
        sd.params.dof_on = 1;
        sd.params.dof_subdivs = 3;
        sd.params.camera_type = cameraType;
        sd.params.colorMapping_affectBackground = affectBackground;
        fd.imageWidth = fd.bitmapWidth = 40;
        fd.imageHeight = fd.bitmapHeight = 20;
        fd.pixelAspect = 1;
        fd.fov = 1;
        fd.dofFocus = kFocus;
        fd.dofAperture = 0.5f;
        fd.background = Color(0.1f, 0.2f, 0.3f);
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        pool.core = &core;
    }
    ~LensRig() {
        core.endFrame();
        core.endSequence();
    }

    // Integrates the lens for the image position (x, y) with n samples.
    ScreenSampler integrate(float x, float y, int n,
                            ScreenSampler::ColourMapping mapping = nullptr) {
        ScreenSampler s(core, mapping);
        ContextLease parent(pool);
        parent->ray.screenX = x;
        parent->ray.screenY = y;
        parent->ray.hasDifferentials = 1;
        parent->ray.qmc = QMCState{};
        ContextLease child(pool);
        child->ray = parent->ray;
        child->ray.qmc.qmcDimension += 2;
        core.qmcIntegrator().integrate(parent.get(), parent->ray.qmc, child.get(), child->ray.qmc,
                                       n, s, 274963);
        return s;
    }

    // The point at the focus distance seen through the lens centre at (x, y).
    Point3 inFocus(float x, float y, float depth = kFocus) {
        Ray r;
        core.cameraSampler()->generateRay(x, y, 1, 0, r, nullptr); // lens radius 0: the centre
        return r.p + (depth / core.cameraSampler()->depthAlongAxis(r.p + r.dir)) * r.dir;
    }

    Orvo core;
    BallTracer* tracer = nullptr;
    SequenceData sd;
    FrameData fd;
    RayServer pool;
};

TEST(ScreenSampler, ConstantBackgroundGivesTheBackground) {
    LensRig rig;
    const ScreenSampler s = rig.integrate(13.5f, 7.5f, 16);
    ASSERT_EQ(s.count, 16);
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(s.colourSum[c] / s.count, rig.fd.background[c], 1e-6f);
        EXPECT_NEAR(s.transparencySum[c] / s.count, 1.0f, 1e-6f);
    }
    EXPECT_EQ(s.nearestKey, -1e30f); // no lens ray hit an instance
    EXPECT_EQ(s.normal, Point3(-1, -1, -1));
}

TEST(ScreenSampler, PointInFocusStaysSharp) {
    LensRig rig;
    rig.tracer->hasBall = true;
    rig.tracer->point = rig.inFocus(20.5f, 10.5f);
    const ScreenSampler on = rig.integrate(20.5f, 10.5f, 16);
    EXPECT_NEAR(on.colourSum.r / on.count, 1.0f, 1e-6f);
    EXPECT_EQ(on.gbufferId, 7);
    EXPECT_FLOAT_EQ(on.nearestKey, -kFocus);
    EXPECT_EQ(on.mtlColour, Color(0.5f, 0.5f, 0.5f));
    // One pixel beside it no lens ray sees the point.
    const ScreenSampler beside = rig.integrate(21.5f, 10.5f, 16);
    EXPECT_NEAR(beside.colourSum.r / beside.count, rig.fd.background.r, 1e-6f);

    // A point at half the focus distance is blurred over the lens: the lens rays through its
    // image position see it only near the lens centre.
    rig.tracer->point = rig.inFocus(20.5f, 10.5f, kFocus / 2);
    const ScreenSampler blurred = rig.integrate(20.5f, 10.5f, 64);
    const float v = blurred.colourSum.r / blurred.count;
    EXPECT_LT(v, 0.9f);
}

TEST(ScreenSampler, LensPositionWithoutARayCountsBlack) {
    LensRig rig(4); // the box camera has no ray in the corners of its cross
    const ScreenSampler s = rig.integrate(1, 1, 9);
    EXPECT_EQ(s.count, 9);
    EXPECT_EQ(s.colourSum, Color(0, 0, 0));
    EXPECT_EQ(s.transparencySum, Color(0, 0, 0));
}

// A half-transparent ball seen through the lens, with a mapping that doubles colours: the
// background behind it is mapped only when colorMapping_affectBackground is on.
TEST(ScreenSampler, BackgroundIsMappedOnlyWhenAsked) {
    for (int affect : {0, 1}) {
        LensRig rig(0, affect);
        rig.tracer->hasBall = true;
        rig.tracer->halfTransparent = true;
        rig.tracer->point = rig.inFocus(20.5f, 10.5f);
        auto doubling = [](const Orvo&, const Color& c) { return c * 2.0f; };
        const ScreenSampler s = rig.integrate(20.5f, 10.5f, 4, doubling);
        // The ball shades 0.5 with transparency 0.5 over the background 0.1.
        const float want = affect ? 2 * (0.5f + 0.5f * 0.1f) : 2 * 0.5f + 0.5f * 0.1f;
        EXPECT_NEAR(s.colourSum.r / s.count, want, 1e-6f) << "affect " << affect;
    }
}

TEST(ScreenSampler, LensIntegralFillsTheImageSample) {
    LensRig rig;
    ContextLease rc(rig.pool);
    rc->ray.screenX = 20.5f;
    rc->ray.screenY = 10.5f;
    rc->ray.hasDifferentials = 1;
    rc->ray.qmc = QMCState{};
    rc->ray.contextKind = kContextImageSampler;

    SampleResult bg;
    ScreenSampler::integrateLens(rig.core, *rc, bg);
    EXPECT_NEAR(bg.colour.g, 0.2f, 1e-6f);
    EXPECT_EQ(bg.transparency, Color(1, 1, 1));
    EXPECT_EQ(bg.z, -1e30f); // no lens ray hit an instance
    EXPECT_EQ(bg.renderID, 0xffff);
    EXPECT_EQ(bg.normal, Point3(-1, -1, -1));

    rig.tracer->hasBall = true;
    rig.tracer->point = rig.inFocus(20.5f, 10.5f);
    SampleResult ball;
    ScreenSampler::integrateLens(rig.core, *rc, ball);
    EXPECT_NEAR(ball.colour.r, 1.0f, 1e-6f);
    EXPECT_EQ(ball.transparency, Color(0, 0, 0));
    EXPECT_FLOAT_EQ(ball.z, -kFocus);
    EXPECT_EQ(ball.mtlID, 7);
    EXPECT_EQ(ball.normal, Point3(0, 0, 1));
}

TEST(ScreenSampler, MotionVectorInPixels) {
    RayDifferentials d;
    d.dOdx = Point3(0.5f, 0, 0);
    d.dOdy = Point3(0, 0, 0);
    d.dDdx = Point3(0, 0, 0);
    d.dDdy = Point3(0, -0.25f, 0);
    // At distance 4 a pixel step moves the point by (0.5, 0, 0) and (0, -1, 0).
    const Point2 mv = motionVector(d, 4, Point3(1, 3, 7));
    EXPECT_FLOAT_EQ(mv.x, 2);
    EXPECT_FLOAT_EQ(mv.y, -3);
    d.dDdy = Point3(0, 0, 0); // no vertical footprint: degenerate
    EXPECT_EQ(motionVector(d, 4, Point3(1, 3, 7)), Point2(0, 0));
}

} // namespace
