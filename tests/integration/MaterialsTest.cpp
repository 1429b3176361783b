// The renderer's own materials rendered end to end through the program `orvo`: a new OrvoMtl
// against the host's Standard material, and the wrapper's matte surface over the background.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

using orvotest::Image;
using orvotest::Pixel;
using Materials = orvotest::OrvoRun;
namespace fs = std::filesystem;

// A wall at z = 500 facing the camera at the origin (which looks along +z), lit by an omni
// light at (150, 100, 100); `material` is the wall's material entry, `extra` more of them.
std::string wallScene(const std::string& material, const std::string& extra = "",
                      const std::string& wallMaterial = "wall", const std::string& more = "") {
    return R"({"orvoScene": 1,
  "materials": [)" +
           material + extra + R"(],
  "nodes": [
    {"name": "wall", "material": ")" +
           wallMaterial + R"(",
     "object": {"type": "mesh",
       "vertices": [[500, -500, 500], [-500, -500, 500], [-500, 500, 500], [500, 500, 500]],
       "faces": [[0, 1, 2], [0, 2, 3]]}},)" +
           more + R"(
    {"name": "light", "position": [150, 100, 100],
     "object": {"type": "light", "kind": "omni", "color": [1, 0.9, 0.8], "intensity": 1.0,
                "shadow": true, "shadowType": {"class": "OrvoShadow"}}},
    {"name": "camera", "position": [0, 0, 0], "rotation": [0, 180, 0],
     "object": {"type": "camera", "fov": 60, "near": 1, "far": 3000}}],
  "render": {"camera": "camera", "width": 32, "height": 32, "frames": [0, 0],
             "background": [0.2, 0.4, 0.6]}})";
}

TEST_F(Materials, NewOrvoMtlMatchesADiffuseStandardMaterial) {
    const std::string standard =
        R"({"name": "wall", "class": "Standard", "diffuse": [0.5, 0.5, 0.5],
            "ambient": [0, 0, 0], "specular": [0, 0, 0], "specularLevel": 0})";
    const std::string orvo = R"({"name": "wall", "class": "OrvoMtl", "params": {"Params": {}}})";
    const Image a =
        render("standard", {writeScene("standard.json", wallScene(standard))}, "32x32");
    const Image b = render("orvo", {writeScene("orvo.json", wallScene(orvo))}, "32x32");
    ASSERT_EQ(a.width, 32);
    ASSERT_EQ(b.width, 32);
    int lit = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            for (const char* c : {"R", "G", "B"}) {
                const float s = a.at({x, y}, c), o = b.at({x, y}, c);
                ASSERT_TRUE(std::isfinite(o)) << x << "," << y;
                EXPECT_NEAR(o, s, 0.01f * s + 1e-4f) << c << " at " << x << "," << y;
                lit += s > 0.05f;
            }
    EXPECT_GT(lit, 32 * 32);
}

TEST_F(Materials, WrappedMatteWallShowsTheBackgroundAndItsShadowColour) {
    // The wall is matte by its wrapper (its node has no matte properties); a blocker between
    // the light and the wall casts a shadow on the middle of the wall.
    const std::string materials =
        R"({"name": "base", "class": "OrvoMtl", "params": {"Params": {}}},
           {"name": "matte", "class": "OrvoMtlWrapper",
            "params": {"OrvoMtlWrapper parameters": {"BaseMtl": "base", "MatteSurface": true,
              "Matte_Shadows": true, "Matte_ShadowColor": [1, 0, 0]}}},
           {"name": "grey", "class": "OrvoMtl", "params": {"Params": {}}})";
    const std::string blocker = R"(
    {"name": "blocker", "material": "grey",
     "object": {"type": "mesh",
       "vertices": [[125, 0, 300], [25, 0, 300], [25, 100, 300], [125, 100, 300]],
       "faces": [[0, 1, 2], [0, 2, 3]]}},)";
    const Image img = render(
        "matte", {writeScene("matte.json", wallScene(materials, "", "matte", blocker))}, "32x32");
    ASSERT_EQ(img.width, 32);
    // The corners see the wall outside the shadow: exactly the background.
    for (Pixel p : {Pixel{1, 1}, Pixel{30, 1}, Pixel{1, 30}, Pixel{30, 30}}) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
        EXPECT_FLOAT_EQ(img.at(p, "R"), 0.2f);
        EXPECT_FLOAT_EQ(img.at(p, "G"), 0.4f);
        EXPECT_FLOAT_EQ(img.at(p, "B"), 0.6f);
        EXPECT_FLOAT_EQ(img.at(p, "A"), 1.0f);
    }
    // The middle lies in the blocker's shadow: the shadow colour.
    const Pixel mid{16, 16};
    EXPECT_NEAR(img.at(mid, "R"), 1.0f, 1e-5f);
    EXPECT_NEAR(img.at(mid, "G"), 0.0f, 1e-5f);
    EXPECT_NEAR(img.at(mid, "B"), 0.0f, 1e-5f);
}

TEST_F(Materials, TheMaterialsExampleRendersFiniteWithItsMatteFloor) {
    const Image img =
        render("example", {fs::path(ORVO_EXAMPLES).append("materials.json").string()}, "64x48");
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            for (const char* c : {"R", "G", "B", "A"})
                ASSERT_TRUE(std::isfinite(img.at({x, y}, c))) << c << " at " << x << "," << y;
    // The floor in front of the row, far from every shadow, is the background.
    EXPECT_NEAR(img.at({32, 46}, "R"), 0.42f, 1e-3f);
    EXPECT_NEAR(img.at({32, 46}, "B"), 0.66f, 1e-3f);
}

} // namespace
