// The area light rendered end to end by the program `orvo`: a diffuse floor straight below a
// square or spherical OrvoLight must show rho * C * F with the emitter's form factor F, for
// the renderer's own material (through the lighting integrator) and for a Standard material
// (through Illuminate); and the example scenes render.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

using orvotest::Image;
namespace fs = std::filesystem;

using AreaLight = orvotest::OrvoRun;

// A floor of reflectance rho at z = 0 seen from 10 units above through a narrow lens, under
// an area light facing down from z = 100 with colour C = (1, 0.5, 0.25) x 2.
std::string floorScene(const std::string& material, const std::string& lightParams) {
    const std::string mtl =
        material == "OrvoMtl"
            ? R"({"name": "floor", "class": "OrvoMtl", "params": {"Params": {"diffuse": [0.5, 0.5, 0.5]}}})"
            : R"({"name": "floor", "class": "Standard", "diffuse": [0.5, 0.5, 0.5],
                  "ambient": [0, 0, 0], "specular": [0, 0, 0], "specularLevel": 0})";
    return R"({
  "orvoScene": 1,
  "materials": [)" + mtl + R"(],
  "nodes": [
    {"name": "floor", "material": "floor",
     "object": {"type": "plane", "length": 10000, "width": 10000}},
    {"name": "area", "position": [0, 0, 100], "rotation": [180, 0, 0],
     "object": {"type": "plugin", "class": "OrvoLight", "superclass": "light",
                "params": {"params": {"color": [1, 0.5, 0.25], "multiplier": 2,
                                      "subdivs": 16, )" +
           lightParams + R"(}}}},
    {"name": "camera", "position": [0, 0, 10],
     "object": {"type": "camera", "fov": 2, "near": 1, "far": 3000}}
  ],
  "render": {"camera": "camera", "width": 4, "height": 4, "frames": [0, 0]}
})";
}

TEST_F(AreaLight, DiffuseFloorsShowTheFormFactors) {
    const double A = 0.5 / std::sqrt(1.25);
    struct Case {
        const char* name;
        const char* params;
        double factor;
    };
    const Case cases[] = {
        {"square", R"("size0": 50, "size1": 50, "ignoreNormals": true)",
         4.0 / M_PI * A * std::atan(A)},
        {"square with emitter cosine", R"("size0": 50, "size1": 50, "ignoreNormals": false)",
         0.22407},
        {"sphere", R"("type": 2, "size0": 20, "ignoreNormals": true)", 0.04},
    };
    const float C[3] = {2.0f, 1.0f, 0.5f};
    const char* channels[3] = {"R", "G", "B"};
    for (const char* material : {"OrvoMtl", "Standard"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(material) + ", " + c.name);
            const std::string name = std::string(material) + "-" + std::to_string(&c - cases);
            const Image img =
                render(name,
                       {writeScene(name + ".json", floorScene(material, c.params)), "--set",
                        "qmc_adaptive_amount=0", "--set", "qmc_adaptive_threshold=0", "--set",
                        "qmc_adaptToResult=0"},
                       "4x4");
            ASSERT_EQ(img.width, 4);
            for (int ch = 0; ch < 3; ch++) {
                const float want = 0.5f * C[ch] * static_cast<float>(c.factor);
                EXPECT_NEAR(img.mean(0, 0, 3, 3, channels[ch]), want, 0.01f * want)
                    << channels[ch];
            }
        }
    }
}

TEST_F(AreaLight, TheAreaLitCornellBoxRendersWithSoftShadows) {
    const std::string scene = fs::path(ORVO_EXAMPLES).append("cornell-box-arealight.json");
    const Image img = render("box", {scene, "--set", "imageSampler_type=0"}, "32x32");
    ASSERT_EQ(img.width, 32);
    for (float v : img.values)
        ASSERT_TRUE(std::isfinite(v));
    // The visible light in the ceiling opening is its colour, 70 x (1, 0.78, 0.47), which the
    // output clamps to white.
    float brightest = 0.0f;
    for (int y = 0; y < 8; y++)
        for (int x = 12; x < 20; x++)
            brightest = std::max(brightest, img.at({x, y}, "R"));
    EXPECT_GE(brightest, 0.99f);
    // The floor is lit, the ceiling beside the light only by nothing (no GI).
    EXPECT_GT(img.mean(12, 28, 20, 30, "R"), 0.1f);
    EXPECT_LT(img.mean(2, 1, 5, 2, "R"), 0.01f);
}

TEST_F(AreaLight, TheWindowPortalLetsTheEnvironmentIntoTheRoom) {
    const std::string scene = fs::path(ORVO_EXAMPLES).append("portal.json");
    const Image lit = render("portal", {scene, "--set", "imageSampler_type=0"}, "32x24");
    // Without the environment nothing lights the closed room.
    const Image dark = render("dark", {scene, "--set", "imageSampler_type=0", "--set",
                                       "62=0"},
                              "32x24");
    ASSERT_EQ(lit.width, 32);
    ASSERT_EQ(dark.width, 32);
    // The floor in front of the camera, below the block's shadow.
    EXPECT_GT(lit.mean(2, 21, 8, 23, "B"), 0.05f);
    EXPECT_LT(dark.mean(2, 21, 8, 23, "B"), 1e-4f);
}

} // namespace
