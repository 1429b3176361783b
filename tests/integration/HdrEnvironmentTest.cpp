// The HDR environment example rendered end to end at 64 x 40: the panorama is the background
// (alpha 0) and what the chrome ball reflects, and the floor under the sun is lit. GI is
// switched off to keep the sanitized build quick.
//
// Where the camera sees what at 64 x 40: sky across the top rows, the chrome ball around
// (11, 20), the floor along the bottom rows.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

using HdrEnvironment = orvotest::OrvoRun;

TEST_F(HdrEnvironment, PanoramaIsBackgroundAndReflection) {
    const orvotest::Image img = render(
        "hdr", {std::string(ORVO_EXAMPLES) + "/hdr-environment.json", "--set", "gi_on=0"}, "64x40");
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 40);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            for (const char* c : {"R", "G", "B", "A"})
                ASSERT_TRUE(std::isfinite(img.at({x, y}, c))) << c << " at " << x << "," << y;

    // The sky a little above the horizon: pale blue, brighter in blue than in red.
    const orvotest::Pixel sky{32, 1};
    EXPECT_EQ(img.at(sky, "A"), 0.0f);
    EXPECT_GT(img.at(sky, "B"), 0.6f);
    EXPECT_GT(img.at(sky, "B"), img.at(sky, "R"));

    // The chrome ball's upper half mirrors the sky: blue over red as well.
    const orvotest::Pixel ball{10, 17};
    EXPECT_EQ(img.at(ball, "A"), 1.0f);
    EXPECT_GT(img.at(ball, "B"), 0.3f);
    EXPECT_GT(img.at(ball, "B"), img.at(ball, "R"));

    // The floor in front is lit by the warm sun.
    const orvotest::Pixel floor{32, 38};
    EXPECT_GT(img.at(floor, "R"), 0.1f);
    EXPECT_GT(img.at(floor, "R"), img.at(floor, "B"));
}

} // namespace
