/*
 * Opens a renderer on a view or a camera node, sets up one frame and checks the numbers put into
 * the frame's record. The order matters: open parameters are handed over first, then the frame is
 * set up, and parameter blocks are changed before the setup they should affect. Frames go into a
 * 640 x 480 bitmap, whose height counts as 240 when a single field is rendered. The table-driven
 * tests make a new renderer for each case, so settings do not carry over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "common/records/FrameData.h"
#include "host/render/Bitmap.h"
#include "host/render/ShadeContext.h"
#include "host/scene/Camera.h"
#include "host/scene/INode.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RendererParams.h"
#include "tests/plugin/renderer/RendererTestSupport.h"

namespace {

using namespace rparam;
using rtest::makeRenderer;

constexpr float kPi = std::numbers::pi_v<float>;

struct Frame {
    FrameData fd;
    bool ok = false;
};

// One frame at t of a renderer opened with `rp` on the view `vp` (or its view node when vp
// is null), into a 640 x 480 bitmap.
Frame render(ORender& r, TimeValue t, ViewParams* vp, int fieldMask = 3, FrameRendParams frp = {},
             bool distributed = false) {
    // Static because the frame data keeps a pointer to the bitmap, which must stay valid after
    // this function returns.
    static Bitmap bitmap(640, 480, 1.0f);
    Frame f;
    // The two flags say whether the frame is complete after this pass and whether this is its
    // first field. Mask 1 gives false and true, mask 2 true and false, and mask 3, a whole frame,
    // true for both.
    f.ok = r.setupFrameData(f.fd, t, fieldMask, frp, vp, &bitmap, fieldMask != 1, fieldMask != 2,
                            distributed);
    return f;
}

// vp is taken by value so that the renderer can be given a changeable view; the same object serves
// both the opening and the frame.
Frame renderView(ORender& r, TimeValue t, const RendParams& rp, int fieldMask = 3,
                 FrameRendParams frp = {}, ViewParams vp = {}) {
    r.takeOpenParams(nullptr, &vp, rp);
    return render(r, t, &vp, fieldMask, frp);
}

TEST(FrameDataFill, MotionBlurInterval) {
    struct Case {
        int on;
        TimeValue t;
        float duration, centre;
        TimeValue start, end;
    };
    // A duration of 1 spans 160 ticks, and the interval runs from t + (centre - duration / 2) *
    // 160. At t = 160 that is 80 to 240, and a centre of 0.5 shifts it to 160 to 320. A start
    // below zero is expected one tick lower: -81 rather than -80, and -41 rather than -40.
    const Case cases[] = {
        {0, 160, 1.0f, 0.0f, 160, 160}, {1, 160, 1.0f, 0.0f, 80, 240},
        {1, 0, 1.0f, 0.0f, -81, 80},    {1, 160, 1.0f, 0.5f, 160, 320},
        {1, 0, 0.5f, 0.0f, -41, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " t=" << c.t << " d=" << c.duration
                                        << " c=" << c.centre);
        auto r = makeRenderer();
        IParamBlock2* mb = r->block(kBlockMotionBlur);
        mb->SetValue(moblur_on, 0, c.on);
        mb->SetValue(moblur_duration, 0, c.duration);
        mb->SetValue(moblur_intervalCenter, 0, c.centre);
        const Frame f = renderView(*r, c.t, RendParams());
        EXPECT_EQ(f.fd.time, c.t);
        EXPECT_EQ(f.fd.mbStart, c.start);
        EXPECT_EQ(f.fd.mbEnd, c.end);
    }
}

TEST(FrameDataFill, SizesOfFramesAndFields) {
    struct Case {
        const char* what;
        int fieldMask;
        // 0 stands for no size of its own, and the image then takes the bitmap's.
        int rpWidth, rpHeight;
        int bitmapHeight, imageWidth, imageHeight;
        float aspect, windowHeight;
    };
    // A field halves the rows and with them the pixel aspect. In the last case the image is 200 /
    // 2 = 100 rows high, while the window still follows the bitmap at 480 / 2 = 240.
    const Case cases[] = {
        {"frame", 3, 0, 0, 480, 640, 480, 1.0f, 480.0f},
        {"even field of a bitmap-sized render", 1, 0, 0, 240, 640, 240, 0.5f, 240.0f},
        {"odd field of a smaller render", 2, 320, 200, 240, 320, 100, 0.5f, 240.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = makeRenderer();
        RendParams rp;
        rp.width = c.rpWidth;
        rp.height = c.rpHeight;
        rp.fieldOrder = 1;
        const FrameData fd = renderView(*r, 0, rp, c.fieldMask).fd;
        EXPECT_EQ(fd.fieldMask, c.fieldMask);
        EXPECT_EQ(fd.bitmapWidth, 640);
        EXPECT_EQ(fd.bitmapHeight, c.bitmapHeight);
        EXPECT_EQ(fd.imageWidth, c.imageWidth);
        EXPECT_EQ(fd.imageHeight, c.imageHeight);
        EXPECT_FLOAT_EQ(fd.pixelAspect, c.aspect);
        EXPECT_FLOAT_EQ(fd.windowHeight, c.windowHeight);
        EXPECT_EQ(fd.fieldOrder, 1);
        EXPECT_EQ(fd.firstField, c.fieldMask != 2);
        EXPECT_EQ(fd.frameComplete, c.fieldMask != 1);
    }
}

TEST(FrameDataFill, ViewportProjections) {
    auto r = makeRenderer();
    ViewParams ortho;
    ortho.projType = PROJ_PARALLEL;
    ortho.zoom = 1.5f;
    ortho.hither = 3.0f;
    ortho.yon = 30.0f;
    ortho.affineTM.SetTrans(Point3(1, 2, 3));
    FrameData fd = renderView(*r, 0, RendParams(), 3, {}, ortho).fd;
    EXPECT_EQ(fd.ortho, 1);
    EXPECT_EQ(fd.orthoViewport, 1);
    // A parallel view turns its zoom into orthoScale and reports fixed values for fov and focus,
    // whereas the perspective view below has a scale of 1 and takes both from its settings.
    EXPECT_FLOAT_EQ(fd.orthoScale, 300.0f);
    EXPECT_FLOAT_EQ(fd.fov, 1.5707964f);
    EXPECT_FLOAT_EQ(fd.dofFocus, 1.0f);
    EXPECT_FLOAT_EQ(fd.hither, 3.0f);
    EXPECT_FLOAT_EQ(fd.yon, 30.0f);
    EXPECT_EQ(fd.manualClip, 0);
    // affineTM maps world to camera, so it is taken over as it is and the camera's position is its
    // inverse.
    EXPECT_EQ(fd.worldToCamera.GetTrans(), Point3(1, 2, 3));
    EXPECT_EQ(fd.cameraToWorld.GetTrans(), Point3(-1, -2, -3));
    EXPECT_FLOAT_EQ(fd.viewParams.zoom, 1.5f);

    ViewParams persp;
    persp.fov = 0.5f;
    r->block(kBlockDOF)->SetValue(dof_distance, 0, 42.0f);
    fd = renderView(*r, 0, RendParams(), 3, {}, persp).fd;
    EXPECT_EQ(fd.ortho, 0);
    EXPECT_FLOAT_EQ(fd.orthoScale, 1.0f);
    EXPECT_FLOAT_EQ(fd.fov, 0.5f);
    EXPECT_FLOAT_EQ(fd.dofFocus, 42.0f);

    // The FOV override applies to perspective views only.
    r->block(kBlockCamera)->SetValue(camera_overrideFof, 0, 1);
    // The parameter is in degrees and the frame's fov in radians, so 90 becomes pi / 2.
    r->block(kBlockCamera)->SetValue(camera_fov, 0, 90.0f);
    EXPECT_NEAR(renderView(*r, 0, RendParams(), 3, {}, persp).fd.fov, kPi / 2, 1e-6);
    EXPECT_FLOAT_EQ(renderView(*r, 0, RendParams(), 3, {}, ortho).fd.fov, 1.5707964f);
}

class CameraFrame : public ::testing::Test {
protected:
    CameraFrame() {
        camera_ = new GenCamera(FREE_CAMERA);
        camera_->SetFOV(0, 1.0f);
        camera_->SetManualClip(TRUE);
        camera_->SetClipDist(0, CAM_HITHER_CLIP, 2.0f);
        camera_->SetClipDist(0, CAM_YON_CLIP, 50.0f);
        node_.SetObjectRef(camera_);
        node_.PositionTrack().SetKey(0, Point3(0, 0, 100));
        // The scale is there to be removed: a camera's size must not change the view.
        node_.ScaleTrack().SetKey(0, Point3(2, 2, 2));
    }

    INode node_{"camera"};
    GenCamera* camera_;
};

TEST_F(CameraFrame, CameraNodeGivesTransformsClipAndFocus) {
    auto r = makeRenderer();
    // The view comes from the node this time, so the ViewParams are null here and in the render
    // calls below.
    r->takeOpenParams(&node_, nullptr, RendParams());
    r->block(kBlockDOF)->SetValue(dof_distance, 0, 42.0f);
    Frame f = render(*r, 0, nullptr);
    ASSERT_TRUE(f.ok);
    const FrameData& fd = f.fd;
    EXPECT_EQ(fd.cameraToWorld.GetTrans(), Point3(0, 0, 100));
    EXPECT_NEAR(Length(fd.cameraToWorld.GetRow(0)), 1.0f, 1e-5); // scale removed
    // With the scale of 2 left in, the inverse would give -50 here.
    EXPECT_NEAR(fd.worldToCamera.GetTrans().z, -100.0f, 1e-3);
    EXPECT_FLOAT_EQ(fd.fov, 1.0f);
    EXPECT_EQ(fd.manualClip, 1);
    EXPECT_FLOAT_EQ(fd.hither, 2.0f);
    EXPECT_FLOAT_EQ(fd.yon, 50.0f);
    EXPECT_EQ(fd.ortho, 0);
    EXPECT_FLOAT_EQ(fd.orthoScale, 1.0f);
    EXPECT_FLOAT_EQ(fd.dofFocus, 42.0f);
    // The renderer's view copy now describes the camera.
    EXPECT_NEAR(fd.viewParams.affineTM.GetTrans().z, -100.0f, 1e-3);

    // Focus from the camera: the target's distance, else the camera's own.
    r->block(kBlockDOF)->SetValue(dof_getFromCamera, 0, 1);
    // The node has no target yet, so the camera's own target distance is used.
    EXPECT_FLOAT_EQ(render(*r, 0, nullptr).fd.dofFocus, camera_->GetTDist(0));
    INode target("target");
    target.PositionTrack().SetKey(0, Point3(0, 0, 30));
    ASSERT_TRUE(node_.SetTarget(&target));
    // The camera stands at z = 100 and the target at 30, which puts the focus 70 away, ahead of
    // the camera's own distance.
    EXPECT_NEAR(render(*r, 0, nullptr).fd.dofFocus, 70.0f, 1e-3);
    // target is a local and is destroyed before the fixture's node_, so the link has to be cut
    // first.
    node_.SetTarget(nullptr);
}

// Without a camera object there is no view to set up, and the call must report failure.
TEST_F(CameraFrame, ViewNodeThatIsNotACameraRendersNothing) {
    auto r = makeRenderer();
    INode empty("no object");
    r->takeOpenParams(&empty, nullptr, RendParams());
    EXPECT_FALSE(render(*r, 0, nullptr).ok);
}

TEST(FrameDataFill, ColoursAndColourMapping) {
    auto r = makeRenderer();
    FrameRendParams frp;
    frp.ambient = Color(0.1f, 0.1f, 0.1f);
    frp.background = Color(0.2f, 0.3f, 0.4f);
    frp.globalLightLevel = Color(0.5f, 0.5f, 0.5f);
    IParamBlock2* env = r->block(kBlockEnvironment);
    env->SetValue(reflEnvironment_enable, 0, 1);
    env->SetValue(reflEnvironment_color, 0, Color(1, 0.5f, 0.25f));
    env->SetValue(reflEnvironment_colorMultiplier, 0, 2.0f);
    r->block(kBlockGBuffer)->SetValue(colorMapping_darkMult, 0, 3.0f);
    FrameData fd = renderView(*r, 0, RendParams(), 3, frp).fd;
    EXPECT_EQ(fd.ambient, frp.ambient);
    EXPECT_EQ(fd.globalLight, frp.globalLightLevel);
    // With no GI override set, the GI environment takes the frame's background. The reflection
    // override is enabled, so it gives its colour times the multiplier: (1, 0.5, 0.25) * 2.
    EXPECT_EQ(fd.giEnvColor, frp.background);
    EXPECT_EQ(fd.reflEnvColor, Color(2, 1, 0.5f));
    EXPECT_FLOAT_EQ(fd.darkMult, 3.0f);
    EXPECT_FLOAT_EQ(fd.brightMult, 1.0f);

    // A material editor render ignores the colour mapping block, so the 3 set above comes out as
    // 1.
    RendParams mtlEdit;
    mtlEdit.inMtlEdit = true;
    EXPECT_FLOAT_EQ(renderView(*r, 0, mtlEdit, 3, frp).fd.darkMult, 1.0f);
}

TEST(FrameDataFill, WindowOutputBitmapAndRegion) {
    struct Case {
        const char* what;
        int rendType;
        int fieldMask;
        int x0, y0, x1, y1; // the frame parameters' region
        float wx, wy, ww, wh;
        RegionRect region;
    };
    // Window and region are separate results. A region render keeps the whole window and limits
    // the region to the bitmap, so -10..700 by 470..500 becomes 0..640 by 470..480. Blow-up and
    // crop do the opposite: the window shrinks to the given rectangle and the region is the whole
    // bitmap. For a field the rows are halved, so rows 20 to 60 become a window at 10 that is 20
    // high.
    const Case cases[] = {
        {"normal", RENDTYPE_NORMAL, 3, 10, 20, 30, 40, 0, 0, 640, 480, {0, 0, 640, 480, 640, 480, 0}},
        {"region renders its region in the whole window", RENDTYPE_REGION, 3, 10, 20, 30, 40, 0, 0,
         640, 480, {10, 20, 30, 40, 20, 20, 0}},
        {"region clipped to the bitmap", RENDTYPE_REGION, 3, -10, 470, 700, 500, 0, 0, 640, 480,
         {0, 470, 640, 480, 640, 10, 0}},
        {"region outside the bitmap", RENDTYPE_REGION, 3, 700, 10, 800, 20, 0, 0, 640, 480, {}},
        {"region of a field", RENDTYPE_REGION, 1, 10, 20, 30, 40, 0, 0, 640, 240,
         {10, 10, 30, 20, 20, 10, 0}},
        {"blow-up", RENDTYPE_BLOWUP, 3, 10, 20, 30, 60, 10, 20, 20, 40, {0, 0, 640, 480, 640, 480, 0}},
        {"crop of a field", RENDTYPE_REGIONCROP, 2, 10, 20, 30, 60, 10, 10, 20, 20,
         {0, 0, 640, 240, 640, 240, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = makeRenderer();
        RendParams rp;
        rp.rendType = c.rendType;
        FrameRendParams frp;
        // Set for the normal render as well, which must ignore it.
        frp.regxmin = c.x0, frp.regymin = c.y0, frp.regxmax = c.x1, frp.regymax = c.y1;
        const FrameData fd = renderView(*r, 0, rp, c.fieldMask, frp).fd;
        EXPECT_FLOAT_EQ(fd.windowX, c.wx);
        EXPECT_FLOAT_EQ(fd.windowY, c.wy);
        EXPECT_FLOAT_EQ(fd.windowWidth, c.ww);
        EXPECT_FLOAT_EQ(fd.windowHeight, c.wh);
        EXPECT_NE(fd.outputBitmap, nullptr);
        const RegionRect region = r->frameRegion(fd, frp);
        EXPECT_EQ(region, c.region);
        EXPECT_EQ(region.isEmpty(), c.region.isEmpty());
    }

    // A distributed frame gets no output bitmap although one is passed in. renderView has no
    // argument for this, so the opening is written out here.
    auto r = makeRenderer();
    ViewParams vp;
    r->takeOpenParams(nullptr, &vp, RendParams());
    EXPECT_EQ(render(*r, 0, &vp, 3, {}, true).fd.outputBitmap, nullptr);
}

} // namespace
