// The Cornell box rendered end to end: the program `orvo` loads the scene, the renderer
// plug-in ORender50.dlr from the build's plug-in folder drives the render core through its
// render API, and the image that comes out is checked for what a correct render of the box
// shows. Images are 64 x 64 so that the sanitized build stays quick.
//
// Where the camera of the example scenes sees what, at 64 x 64: the red wall on the left
// (x 1-12), the green wall on the right (x 51-62), the light quad under the ceiling near the
// top centre (y 8-9), the floor at the bottom; between the tall block and the red wall the
// floor lies in the tall block's shadow (12, 52), in front of the right wall in the short
// block's (48, 58), and the floor near the front left corner (8, 60) is lit.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

using orvotest::Image;
using orvotest::Pixel;
namespace fs = std::filesystem;

constexpr int kSize = 64;
// Region ids of the G-buffer mask: the render id of each pixel's node.
constexpr const char* kRenderIdMask = "gbuffer_channelMask=1024";
// Nodes are scanned in scene order, so the floor, the first node, has render id 0.
constexpr float kFloorId = 0.0f;

constexpr Pixel kLitFloor{8, 60};
constexpr Pixel kShadowedFloors[] = {{12, 52}, {48, 58}};
constexpr Pixel kLightQuad{30, 8};

using CornellBox = orvotest::OrvoRun;

// The log line with the frame's count of static raycasts.
std::string raycastLine(const std::string& log) {
    const std::string key = "Total static raycasts: ";
    const std::size_t at = log.find(key);
    if (at == std::string::npos)
        return "";
    return log.substr(at, log.find('\n', at) - at);
}

TEST_F(CornellBox, TheBuiltInBoxShowsItsWallsLightAndSharpShadows) {
    const Image img = render("builtin", {"--set", kRenderIdMask});
    ASSERT_EQ(img.width, kSize);
    ASSERT_EQ(img.height, kSize);

    // Every colour is finite, and the box fills the frame but for its outermost pixels.
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            for (const char* c : {"R", "G", "B", "A"})
                ASSERT_TRUE(std::isfinite(img.at({x, y}, c))) << c << " at " << x << "," << y;
    for (int y = 1; y < kSize - 1; y++)
        for (int x = 1; x < kSize - 1; x++)
            ASSERT_EQ(img.at({x, y}, "A"), 1.0f) << "alpha at " << x << "," << y;

    // Red on the left and green on the right: not mirrored.
    const float leftR = img.mean(1, 18, 6, 30, "R"), leftG = img.mean(1, 18, 6, 30, "G"),
                leftB = img.mean(1, 18, 6, 30, "B");
    EXPECT_GT(leftR, 0.2f);
    EXPECT_GT(leftR, 4 * leftG);
    EXPECT_GT(leftR, 4 * leftB);
    const float rightR = img.mean(52, 18, 61, 30, "R"), rightG = img.mean(52, 18, 61, 30, "G"),
                rightB = img.mean(52, 18, 61, 30, "B");
    EXPECT_GT(rightG, 0.1f);
    EXPECT_GT(rightG, 2 * rightR);
    EXPECT_GT(rightG, 4 * rightB);

    // The glowing light quad is near the top: not upside down.
    EXPECT_GT(img.at(kLightQuad, "R"), 0.9f);
    EXPECT_GT(img.at(kLightQuad, "G"), 0.7f);

    // The floor in the blocks' shadows gets none of the light that the lit floor gets.
    ASSERT_EQ(img.at(kLitFloor, "RenderID"), kFloorId);
    const float lit = img.at(kLitFloor, "R");
    EXPECT_GT(lit, 0.3f);
    for (Pixel p : kShadowedFloors) {
        SCOPED_TRACE(::testing::Message() << "shadowed floor at " << p.x << "," << p.y);
        ASSERT_EQ(img.at(p, "RenderID"), kFloorId);
        EXPECT_LT(img.at(p, "R"), 0.05f * lit);
    }
}

TEST_F(CornellBox, AreaShadowsHavePenumbrasWhereSharpShadowsHaveEdges) {
    // The same pixel centres in all three images (one sample each), so that a pixel's ratio
    // to the render without shadows is the fraction of the light that reaches it.
    const Image unshadowed =
        render("unshadowed", {"--set", kRenderIdMask, "--set", "options_shadows=0"});
    const Image sharp = render("sharp", {"--set", kRenderIdMask});
    const Image area =
        render("area", {fs::path(ORVO_EXAMPLES).append("cornell-box-area.json").string(), "--set",
                        "imageSampler_type=0"});
    ASSERT_EQ(area.width, kSize);
    ASSERT_EQ(sharp.width, kSize);
    ASSERT_EQ(unshadowed.width, kSize);

    // The area scene asks for Z, normals and render ids besides the colours.
    EXPECT_EQ(area.channels,
              (std::vector<std::string>{"R", "G", "B", "A", "Z", "RenderID", "N.X", "N.Y", "N.Z"}));

    int sharpPartial = 0, areaPartial = 0, areaUmbra = 0;
    for (int y = 0; y < kSize; y++) {
        for (int x = 0; x < kSize; x++) {
            const Pixel p{x, y};
            const float full = unshadowed.at(p, "R");
            ASSERT_TRUE(std::isfinite(area.at(p, "R"))) << x << "," << y;
            if (unshadowed.at(p, "RenderID") != kFloorId || full < 0.05f)
                continue;
            const float a = area.at(p, "R") / full, s = sharp.at(p, "R") / full;
            EXPECT_LE(a, 1.0f + 1e-4f) << "a shadow added light at " << x << "," << y;
            sharpPartial += s > 0.1f && s < 0.9f;
            areaPartial += a > 0.1f && a < 0.9f;
            areaUmbra += a < 0.02f;
        }
    }
    EXPECT_EQ(sharpPartial, 0);
    EXPECT_GE(areaPartial, 30);
    EXPECT_GE(areaUmbra, 30);
}

// With samples locked to pixels, a frame does not depend on how many threads render it: every
// image sampler (and the lens sampler) gives the same pixels in every channel and traces the
// same number of rays on one thread as on fifteen.
TEST_F(CornellBox, EverySamplerRendersTheSameOnOneThreadAsOnFifteen) {
    const std::string scene = fs::path(ORVO_EXAMPLES).append("cornell-box-area.json").string();
    const std::vector<std::vector<std::string>> samplers = {
        {"--set", "imageSampler_type=0", "--set", "fixedRate_subdivs=2"},
        {"--set", "imageSampler_type=1"},
        {"--set", "imageSampler_type=2"},
        {"--set", "imageSampler_type=0", "--set", "dof_on=1", "--set", "dof_subdivs=2"},
    };
    for (const std::vector<std::string>& sampler : samplers) {
        SCOPED_TRACE(sampler[1] + " " + sampler.back());
        Image images[2];
        std::string raycasts[2];
        for (int i = 0; i < 2; i++) {
            std::vector<std::string> args = {scene, "--threads", i == 0 ? "1" : "15"};
            args.insert(args.end(), sampler.begin(), sampler.end());
            images[i] = render(i == 0 ? "one" : "fifteen", args);
            raycasts[i] = raycastLine(orvotest::readText(dir_ / "orvo" / "OrvoLog.txt"));
        }
        ASSERT_FALSE(raycasts[0].empty());
        EXPECT_NE(raycasts[0], "Total static raycasts: 0");
        EXPECT_EQ(raycasts[0], raycasts[1]);
        ASSERT_EQ(images[0].channels, images[1].channels);
        ASSERT_EQ(images[0].values.size(), images[1].values.size());
        std::size_t differ = 0;
        for (std::size_t v = 0; v < images[0].values.size(); v++)
            differ += images[0].values[v] != images[1].values[v];
        EXPECT_EQ(differ, 0u);
    }
}

} // namespace
