// The environment and reflection maps end to end: a Radiance panorama written in the test's
// own folder as the environment (OrvoHDRI), and a Standard material with a mirror OrvoMap in
// its reflection slot, rendered by `orvo` with the real renderer.
//
// The scene: a large plane at z = 0 seen from straight above, its only light switched off so
// that no default light comes in, and GI on with the first diffuse bounce computed directly.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"
#include "tools/hdrsky/RGBEWriter.h"

namespace {

using Maps = orvotest::OrvoRun;

constexpr int kHdrWidth = 64, kHdrHeight = 32;

// A plane with the given material (a JSON object, named "plane") under the panorama at hdr.
std::string planeScene(const std::string& hdr, const std::string& maps,
                       const std::string& material) {
    return R"({
  "orvoScene": 1,
  "maps": [
    {"name": "sky", "class": "OrvoHDRI",
     "params": {"Params": {"HDRIMapName": ")" +
           hdr + R"(", "mapType": 2}}})" + maps + R"(
  ],
  "materials": [)" +
           material + R"(],
  "nodes": [
    {"name": "plane", "material": "plane",
     "object": {"type": "plane", "length": 100000, "width": 100000}},
    {"name": "light", "position": [0, 0, 500],
     "object": {"type": "light", "kind": "omni", "on": false}},
    {"name": "camera", "position": [0, 0, 100],
     "object": {"type": "camera", "fov": 40, "near": 1, "far": 3000}}
  ],
  "render": {"camera": "camera", "width": 32, "height": 32, "frames": [0, 0],
    "environment": "sky",
    "renderer": {"class": "Orvo", "params": {
      "GI": {"gi_on": true, "gi_firstDiffuse_type": 2, "gi_direct_subdivs": 8}}}}
})";
}

// Writes a kHdrWidth x kHdrHeight panorama of colour(x, y) into the test's folder.
template <class F>
std::string writePanorama(const orvotest::fs::path& dir, const std::string& name, F colour) {
    std::vector<float> rgb;
    for (int y = 0; y < kHdrHeight; y++)
        for (int x = 0; x < kHdrWidth; x++) {
            const auto c = colour(x, y);
            rgb.insert(rgb.end(), {c[0], c[1], c[2]});
        }
    const std::string path = (dir / name).string();
    std::string error;
    EXPECT_TRUE(writeRGBEFile(path, encodeRGBE(rgb.data(), kHdrWidth, kHdrHeight), &error))
        << error;
    return path;
}

TEST_F(Maps, UniformPanoramaLightsDiffusePlaneToRhoTimesL) {
    // Radiance 2.0 everywhere (exact in RGBE) on a plane of reflectance 0.5: 1.0.
    const std::string hdr = writePanorama(dir_, "uniform.hdr", [](int, int) {
        return std::array<float, 3>{2.0f, 2.0f, 2.0f};
    });
    const std::string scene = writeScene(
        "diffuse.json",
        planeScene(hdr, "",
                   R"({"name": "plane", "class": "OrvoMtl",
                       "params": {"Params": {"diffuse": [0.5, 0.5, 0.5]}}})"));
    const orvotest::Image img = render("diffuse", {scene}, "32x32");
    ASSERT_EQ(img.width, 32);
    ASSERT_EQ(img.height, 32);
    for (const char* c : {"R", "G", "B"}) {
        const float m = img.mean(8, 8, 23, 23, c);
        EXPECT_NEAR(m, 1.0f, 0.02f) << c;
    }
    EXPECT_EQ(img.at({16, 16}, "A"), 1.0f);
}

TEST_F(Maps, StandardWithMirrorMapRendersLikeMirrorMaterial) {
    // A panorama that varies across and down, so that the mirrors must reflect the same
    // directions to agree.
    const std::string hdr = writePanorama(dir_, "varied.hdr", [](int x, int y) {
        const float u = (x + 0.5f) / kHdrWidth, v = (y + 0.5f) / kHdrHeight;
        return std::array<float, 3>{0.2f + 1.5f * u, 0.3f + 1.2f * v,
                                    1.0f + 0.5f * std::sin(6.2831853f * u)};
    });
    const std::string mirrorMap = R"(,
    {"name": "mirror", "class": "OrvoMap",
     "params": {"params": {"Type": 0, "reflect_color": [1, 1, 1]}}})";
    const std::string standard = writeScene(
        "standard.json",
        planeScene(hdr, mirrorMap,
                   R"({"name": "plane", "class": "Standard", "diffuse": [0, 0, 0],
                       "ambient": [0, 0, 0], "specular": [0, 0, 0], "specularLevel": 0,
                       "maps": {"reflection": {"map": "mirror", "amount": 1}}})"));
    const std::string orvoMtl = writeScene(
        "orvomtl.json",
        planeScene(hdr, "",
                   R"({"name": "plane", "class": "OrvoMtl",
                       "params": {"Params": {"diffuse": [0, 0, 0], "reflection": [1, 1, 1],
                                             "reflection_fresnel": false}}})"));
    const orvotest::Image a = render("standard", {standard}, "32x32");
    const orvotest::Image b = render("orvomtl", {orvoMtl}, "32x32");
    ASSERT_EQ(a.width, 32);
    ASSERT_EQ(b.width, 32);
    ASSERT_EQ(a.height, b.height);
    float lo = 1e9f, hi = -1e9f;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            for (const char* c : {"R", "G", "B"}) {
                const float want = b.at({x, y}, c);
                EXPECT_NEAR(a.at({x, y}, c), want, 0.01f * std::fabs(want) + 1e-3f)
                    << c << " at " << x << "," << y;
                if (std::string(c) == "R") {
                    lo = std::min(lo, want);
                    hi = std::max(hi, want);
                }
            }
    // The mirror shows the panorama: bright, and not one flat colour.
    EXPECT_GT(b.mean(8, 8, 23, 23, "R"), 0.2f);
    EXPECT_GT(hi - lo, 0.02f);
}

} // namespace
