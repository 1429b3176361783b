/*
 * Checks how ViewToScreen maps view space points to pixels, in perspective and in parallel
 * projection, one table row after another.
 */
#include "host/scene/Object.h"

#include <gtest/gtest.h>

namespace {

TEST(View, DefaultProjectionCentresTheViewAxis) {
    View view;
    view.screenW = 200;
    view.screenH = 100;
    view.fov = 1.57079633f;  // 90 degrees: x = depth lands on the right edge
    struct Case {
        const char* name;
        int proj;
        Point3 p;
        Point2 want;
    } cases[] = {
        {"on the axis", PROJ_PERSPECTIVE, {0, 0, -7}, {100, 50}},
        {"45 degrees right", PROJ_PERSPECTIVE, {10, 0, -10}, {200, 50}},
        {"up is screen up", PROJ_PERSPECTIVE, {0, 5, -10}, {100, 0}},
        {"on the eye plane", PROJ_PERSPECTIVE, {0, 0, 0}, {100, 50}},
        {"parallel", PROJ_PARALLEL, {20, -10, -3}, {110, 55}},
    };
    // The parallel row divides by this: x is 100 + 20 / 2 = 110 and y is 50 - (-10) / 2 = 55.
    view.pixelSize = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.projType = c.proj;
        Point2 s = view.ViewToScreen(c.p);
        EXPECT_NEAR(s.x, c.want.x, 1e-3f);
        EXPECT_NEAR(s.y, c.want.y, 1e-3f);
    }
}

}  // namespace
