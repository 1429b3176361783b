// Brute-force QMC global illumination rendered end to end by the program `orvo`: the Cornell
// box of examples/cornell-box-qmc.json against its direct-light render, and a plane under a
// uniform GI environment, whose diffuse surface must show rho * L (the hemisphere estimators
// average radiance over the cosine lobe).

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

using orvotest::Image;
using orvotest::Pixel;
namespace fs = std::filesystem;

using QmcGI = orvotest::OrvoRun;

constexpr int kSize = 64;
// Few hemisphere rays keep the sanitized build quick; the image stays noisy but bright where
// GI reaches.
constexpr const char* kFewRays = "gi_direct_subdivs=6";

std::string qmcScene() {
    return fs::path(ORVO_EXAMPLES).append("cornell-box-qmc.json").string();
}
std::string directScene() {
    return fs::path(ORVO_EXAMPLES).append("cornell-box.json").string();
}

TEST_F(QmcGI, SwitchedOffGIIsTheDirectImagePixelForPixel) {
    const Image off = render("off", {qmcScene(), "--set", "gi_on=0"});
    const Image direct = render("direct", {directScene()});
    ASSERT_EQ(off.width, kSize);
    ASSERT_EQ(direct.width, kSize);
    ASSERT_EQ(off.values.size(), direct.values.size());
    for (size_t i = 0; i < off.values.size(); i++)
        ASSERT_EQ(off.values[i], direct.values[i]) << "value " << i;
}

TEST_F(QmcGI, TheBoxBleedsColourAndLightsTheCeilingAndShadows) {
    const Image gi = render("qmc", {qmcScene(), "--set", kFewRays});
    const Image direct = render("direct", {directScene()});
    ASSERT_EQ(gi.width, kSize);
    ASSERT_EQ(direct.width, kSize);
    for (float v : gi.values)
        ASSERT_TRUE(std::isfinite(v));
    // GI only adds light.
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            for (const char* c : {"R", "G", "B"})
                EXPECT_GE(gi.at({x, y}, c), direct.at({x, y}, c) - 1e-4f) << x << "," << y;

    // The ceiling, which the light under it cannot reach, is lit by the box.
    const float ceilingDirect = direct.mean(20, 1, 44, 4, "R");
    const float ceilingGI = gi.mean(20, 1, 44, 4, "R");
    EXPECT_GT(ceilingGI, 3.0f * ceilingDirect + 0.02f) << ceilingDirect;
    // The floor in the tall block's shadow gets light bounced off the walls.
    EXPECT_GT(gi.at({12, 52}, "R"), 5.0f * direct.at({12, 52}, "R") + 0.02f);
    // The red wall bleeds red onto the white floor and block beside it, the green wall
    // green: the floor near the red wall gets more red than green, relative to the direct
    // light that each channel already had.
    auto gained = [&](int x0, int y0, int x1, int y1, const char* c) {
        return gi.mean(x0, y0, x1, y1, c) - direct.mean(x0, y0, x1, y1, c);
    };
    EXPECT_GT(gained(6, 44, 14, 50, "R"), 1.3f * gained(6, 44, 14, 50, "G"));
    EXPECT_GT(gained(50, 44, 58, 50, "G"), 1.3f * gained(50, 44, 58, 50, "R"));
}

// The GI environment override's switch and colour, by id (the reflection override shares
// their names).
// A plane of diffuse reflectance rho seen from straight above, its only light switched off
// (so no default light comes in) and the GI environment override at L.
std::string planeScene(const std::string& userProps) {
    return R"({
  "orvoScene": 1,
  "materials": [{"name": "grey", "class": "Standard", "diffuse": [0.5, 0.25, 0.8],
                 "ambient": [0, 0, 0], "specular": [0, 0, 0], "specularLevel": 0}],
  "nodes": [
    {"name": "plane", "material": "grey", "userProps": ")" +
           userProps + R"(",
     "object": {"type": "plane", "length": 100000, "width": 100000}},
    {"name": "light", "position": [0, 0, 500],
     "object": {"type": "light", "kind": "omni", "on": false}},
    {"name": "camera", "position": [0, 0, 100],
     "object": {"type": "camera", "fov": 40, "near": 1, "far": 3000}}
  ],
  "render": {"camera": "camera", "width": 8, "height": 8, "frames": [0, 0],
    "renderer": {"class": "Orvo", "params": {
      "GI": {"gi_on": true, "gi_firstDiffuse_type": 2, "gi_direct_subdivs": 4},
      "Environment": {"60": true, "61": [0.6, 0.4, 0.5]}}}}
})";
}

TEST_F(QmcGI, UniformEnvironmentGivesRhoTimesLOnADiffusePlane) {
    struct Case {
        const char* name;
        std::string userProps;
        std::vector<std::string> sets;
        float factor;
    };
    const Case cases[] = {
        {"plain", "", {}, 1.0f},
        {"twice", "", {"--set", "gi_primaryMultiplier=2"}, 2.0f},
        {"noreceive", "Orvo_GI_Receive = 0", {}, 0.0f},
    };
    const float rho[3] = {0.5f, 0.25f, 0.8f}, light[3] = {0.6f, 0.4f, 0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{writeScene(std::string(c.name) + ".json",
                                                 planeScene(c.userProps))};
        args.insert(args.end(), c.sets.begin(), c.sets.end());
        const Image img = render(c.name, args, "8x8");
        ASSERT_EQ(img.width, 8);
        const char* channels[3] = {"R", "G", "B"};
        for (int ch = 0; ch < 3; ch++) {
            const float want = c.factor * rho[ch] * light[ch];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    EXPECT_NEAR(img.at({x, y}, channels[ch]), want, 0.01f * want + 1e-6f)
                        << channels[ch] << " at " << x << "," << y;
        }
    }
}

} // namespace
