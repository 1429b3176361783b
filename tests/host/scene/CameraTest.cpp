/*
 * Feeds a camera out-of-range clip distances and view angles and checks that its setters keep the
 * stored values usable, both through the getters and through the evaluated camera state.
 */
#include "host/scene/Camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(GenCamera, ClipDistancesStayPositiveAndOrdered) {
    GenCamera cam(FREE_CAMERA);
    cam.SetManualClip(TRUE);
    struct Step {
        int which;
        float d;
        float hither, yon;
    } steps[] = {
        {CAM_HITHER_CLIP, 5, 5, 1000},
        {CAM_YON_CLIP, 3, 3, 3},  // a far plane in front of the near one pulls it along
        {CAM_HITHER_CLIP, 10, 10, 10},
        {CAM_HITHER_CLIP, -4, 0, 10},
        {CAM_YON_CLIP, NAN, 0, 10},
    };
    // The steps share one camera, so their order matters: a near plane of 10 pushes the far plane
    // up from 3, -4 becomes 0, and NAN changes nothing.
    for (const Step& s : steps) {
        cam.SetClipDist(0, s.which, s.d);
        EXPECT_FLOAT_EQ(cam.GetClipDist(0, CAM_HITHER_CLIP), s.hither);
        EXPECT_FLOAT_EQ(cam.GetClipDist(0, CAM_YON_CLIP), s.yon);
    }
    CameraState cs;
    Interval valid = FOREVER;
    EXPECT_EQ(cam.EvalCameraState(0, valid, &cs), REF_SUCCEED);
    EXPECT_TRUE(cs.manualClip);
    EXPECT_FLOAT_EQ(cs.hither, 0);
    EXPECT_FLOAT_EQ(cs.yon, 10);
    EXPECT_EQ(valid, FOREVER);
}

TEST(GenCamera, FieldOfViewStaysInsideAHalfTurn) {
    GenCamera cam(TARGETED_CAMERA);
    EXPECT_EQ(cam.ClassID(), TARGET_CAMERA_CLASS_ID);
    cam.SetFOV(0, 1.0f);
    EXPECT_FLOAT_EQ(cam.GetFOV(0), 1.0f);
    cam.SetFOV(0, 10.0f);
    // 10 radians is cut to just below pi, and 0 is raised to a small positive angle.
    EXPECT_LT(cam.GetFOV(0), 3.1416f);
    cam.SetFOV(0, 0.0f);
    EXPECT_GT(cam.GetFOV(0), 0.0f);
    cam.SetOrtho(TRUE);
    CameraState cs;
    Interval valid = FOREVER;
    cam.EvalCameraState(0, valid, &cs);
    EXPECT_TRUE(cs.isOrtho);
}

}  // namespace
