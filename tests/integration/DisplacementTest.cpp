// Render-time displacement through `orvo`: a flat plane 40 units wide under an orthographic
// camera looking straight down (one unit per pixel), displaced by maps whose heights are known.
// The Z channel then shows each pixel's height, the alpha channel the silhouette and the
// normal channel the surface's slope.

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "OrvoRun.h"

namespace {

using namespace orvotest;

constexpr int kSize = 64;
// Z, normals and alpha besides the colours.
constexpr const char* kChannels = "gbuffer_channelMask=132";

constexpr const char* kPlane =
    R"("type": "plane", "length": 40, "width": 40, "segments": [2, 2], "generateUV": true)";

// The plane (or another object 40 units wide) with a displacement modifier (or none) whose
// map is `map`; `node` adds fields to the node.
std::string planeScene(const std::string& map, const std::string& modifier,
                       const std::string& object = kPlane, const std::string& node = "") {
    return R"({"orvoScene": 1,
  "maps": [)" + map + R"(],
  "materials": [{"name": "white", "class": "Standard", "diffuse": [1, 1, 1], "ambient": [1, 1, 1],
                 "specular": [0, 0, 0], "specularLevel": 0, "selfIllum": 1}],
  "nodes": [
    {"name": "plane", "material": "white", )" + node + R"(
     "object": {)" + object + R"(, "modifiers": [)" + modifier + R"(]}},
    {"name": "cam", "object": {"type": "camera", "ortho": true, "fov": 90, "targetDistance": 32},
     "position": [0, 0, 100]}],
  "render": {"camera": "cam", "width": 64, "height": 64, "frames": [0, 0],
             "background": [0, 0, 0]}})";
}

std::string checker(float a, float b, int tiling = 1) {
    return R"({"name": "map", "class": "Checker", "color1": [)" + std::to_string(a) + "," +
           std::to_string(a) + "," + std::to_string(a) + R"(], "color2": [)" +
           std::to_string(b) + "," + std::to_string(b) + "," + std::to_string(b) +
           R"(], "uv": {"tiling": [)" + std::to_string(tiling) + "," + std::to_string(tiling) +
           "]}}";
}

std::string modifier(const std::string& params, bool withMap = true) {
    return R"({"class": "OrvoDisplacementMod", "params": {"OrvoDisplacementMod": {)" + params +
           "}}" + (withMap ? R"(, "refs": [{"index": 1, "map": "map"}])" : "") + "}";
}

class Displacement : public OrvoRun {
protected:
    Image renderPlane(const std::string& name, const std::string& map, const std::string& mod,
                      std::vector<std::string> extra = {}, const std::string& object = kPlane,
                      const std::string& node = "") {
        std::vector<std::string> args = {writeScene(name + ".json",
                                                    planeScene(map, mod, object, node)),
                                         "--set", kChannels, "--set", "imageSampler_type=0",
                                         "--set", "fixedRate_subdivs=1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return render(name, args, std::to_string(kSize) + "x" + std::to_string(kSize));
    }
};

// Pixels well inside the plane's silhouette (its 40 x 40 units cover pixels 12 to 51).
bool inside(int x, int y) { return x >= 14 && x <= 49 && y >= 14 && y <= 49; }

TEST_F(Displacement, ConstantMapRaisesThePlaneByAmountTimesValue) {
    const float c = 0.4f, A = 5.0f, shift = 1.5f;
    const Image flat = renderPlane("flat", checker(c, c), "");
    const Image twoD = renderPlane("twoD", checker(c, c),
                                   modifier(R"("Amount": 5, "Resolution": 65)"));
    const Image threeD = renderPlane(
        "threeD", checker(c, c),
        modifier(R"("mapType": 1, "Amount": 5, "Shift": 1.5, "faceSubdivs": 8)"));
    const Image off = renderPlane("off", checker(c, c), modifier(R"("Amount": 5)"),
                                  {"--set", "options_displacement=0"});
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            const Pixel p{x, y};
            // The silhouette does not change: a raised plane seen from straight above.
            EXPECT_EQ(flat.at(p, "A") > 0.5f, twoD.at(p, "A") > 0.5f) << x << "," << y;
            EXPECT_EQ(flat.at(p, "A") > 0.5f, threeD.at(p, "A") > 0.5f) << x << "," << y;
            if (!inside(x, y))
                continue;
            // Z grows towards the camera.
            EXPECT_NEAR(twoD.at(p, "Z") - flat.at(p, "Z"), A * c, 1e-4) << x << "," << y;
            EXPECT_NEAR(threeD.at(p, "Z") - flat.at(p, "Z"), A * c + shift, 1e-4) << x << "," << y;
            EXPECT_EQ(off.at(p, "Z"), flat.at(p, "Z")) << x << "," << y;
            for (const char* n : {"N.X", "N.Y", "N.Z"}) {
                EXPECT_NEAR(twoD.at(p, n), flat.at(p, n), 1e-4) << n << " " << x << "," << y;
                EXPECT_NEAR(threeD.at(p, n), flat.at(p, n), 1e-4) << n << " " << x << "," << y;
            }
        }
}

// The displaced surface's normals are cross products of its tangents, which turn inward with a
// mirrored node or with a map that runs the other way round than the faces: the surface still
// faces the camera, as the undisplaced plane does, and is raised towards it.
TEST_F(Displacement, MirroredNodesAndReversedMapsFaceOutward) {
    // The plane's quad as a mesh whose u runs from right to left.
    const std::string reversed =
        R"("type": "mesh", "vertices": [[-20, -20, 0], [20, -20, 0], [20, 20, 0], [-20, 20, 0]],
           "faces": [[0, 1, 2], [0, 2, 3]],
           "maps": [{"channel": 1, "vertices": [[1, 0, 0], [0, 0, 0], [0, 1, 0], [1, 1, 0]],
                     "faces": [[0, 1, 2], [0, 2, 3]]}])";
    const std::string mirrored = R"("scale": [-1, 1, 1],)";
    const struct {
        const char* name;
        std::string object, node;
    } cases[] = {{"mirrored", kPlane, mirrored}, {"reversedMap", reversed, ""},
                 {"mirroredReversedMap", reversed, mirrored}};
    const float c = 0.4f;
    const Image flat = renderPlane("flat", checker(c, c), "");
    for (const auto& k : cases)
        for (const char* params :
             {R"("Amount": 5, "Resolution": 65)", R"("mapType": 1, "Amount": 5, "faceSubdivs": 8)"}) {
            const Image img = renderPlane(k.name, checker(c, c), modifier(params), {}, k.object,
                                          k.node);
            for (int y = 14; y <= 49; y++)
                for (int x = 14; x <= 49; x++) {
                    const Pixel p{x, y};
                    ASSERT_NEAR(img.at(p, "Z") - flat.at(p, "Z"), 5 * c, 1e-4)
                        << k.name << " " << params << " " << x << "," << y;
                    for (const char* n : {"N.X", "N.Y", "N.Z"})
                        ASSERT_NEAR(img.at(p, n), flat.at(p, n), 1e-4)
                            << k.name << " " << params << " " << n << " " << x << "," << y;
                }
        }
}

TEST_F(Displacement, TwoColourCheckerGivesTwoHeights) {
    const Image flat = renderPlane("flat", checker(0, 0), "");
    const Image img = renderPlane("checker", checker(0.2f, 1.0f, 2),
                                  modifier(R"("Amount": 4, "Resolution": 257)"));
    std::set<long> levels;
    int onLevel = 0, total = 0;
    for (int y = 14; y <= 49; y++)
        for (int x = 14; x <= 49; x++) {
            const float h = img.at({x, y}, "Z") - flat.at({x, y}, "Z");
            EXPECT_GE(h, 0.8f - 1e-3f) << x << "," << y;
            EXPECT_LE(h, 4.0f + 1e-3f) << x << "," << y;
            total++;
            if (std::fabs(h - 0.8f) < 1e-3f || std::fabs(h - 4.0f) < 1e-3f) {
                onLevel++;
                levels.insert(std::lround(h * 10));
            }
        }
    EXPECT_EQ(levels.size(), 2u);
    // Only the pixels over the squares' borders see the slope between the two.
    EXPECT_GE(onLevel, total * 8 / 10);
}

TEST_F(Displacement, WaterLevelAboveEveryHeightLeavesNothing) {
    const Image img = renderPlane(
        "water", checker(0.2f, 0.6f, 2),
        modifier(R"("Amount": 1, "Resolution": 65, "WaterLevelOn": true, "WaterLevelValue": 2)"));
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            EXPECT_EQ(img.at({x, y}, "A"), 0.0f) << x << "," << y;
}

TEST_F(Displacement, BuiltInNoiseAndBothExamplesRender) {
    const Image noise = renderPlane("noise", checker(0, 0),
                                    modifier(R"("Amount": 3, "Resolution": 129)", false));
    float lo = 1e9f, hi = -1e9f;
    for (int y = 14; y <= 49; y++)
        for (int x = 14; x <= 49; x++) {
            lo = std::min(lo, noise.at({x, y}, "Z"));
            hi = std::max(hi, noise.at({x, y}, "Z"));
        }
    EXPECT_GT(hi - lo, 0.1f);
    for (const char* example : {"displacement-2d.json", "displacement-3d.json"}) {
        const Image img = render(example, {fs::path(ORVO_EXAMPLES).append(example).string()},
                                 "80x60");
        ASSERT_EQ(img.width, 80) << example;
        double sum = 0;
        for (float v : img.values)
            sum += v;
        EXPECT_GT(sum, 0.0) << example;
    }
}

} // namespace

namespace {

// Two triangles of different material ids sharing the edge x = 0.5, each displaced in 3-D
// mapping by its own material's displacement map (a constant): with keep-continuity the
// shared edge takes the mean of the two heights, without it each face keeps its own.
std::string twoMaterialScene(bool keepContinuity) {
    return R"({"orvoScene": 1,
  "maps": [{"name": "low", "class": "Checker", "color1": [0.2, 0.2, 0.2], "color2": [0.2, 0.2, 0.2]},
           {"name": "high", "class": "Checker", "color1": [1, 1, 1], "color2": [1, 1, 1]}],
  "materials": [
    {"name": "a", "class": "Standard", "diffuse": [1, 1, 1], "selfIllum": 1,
     "maps": {"displacement": {"map": "low", "amount": 1}}},
    {"name": "b", "class": "Standard", "diffuse": [1, 1, 1], "selfIllum": 1,
     "maps": {"displacement": {"map": "high", "amount": 1}}},
    {"name": "both", "class": "Multi/Sub-Object",
     "slots": [{"material": "a"}, {"material": "b"}]}],
  "nodes": [
    {"name": "pair", "material": "both",
     "object": {"type": "mesh",
                "vertices": [[-19.5, -20, 0], [0.5, -20, 0], [0.5, 20, 0], [20.5, 20, 0]],
                "faces": [[0, 1, 2], [1, 3, 2]], "materialIds": [0, 1],
                "maps": [{"channel": 1, "vertices": [[0, 0, 0], [0.5, 0, 0], [0.5, 1, 0], [1, 1, 0]],
                          "faces": [[0, 1, 2], [1, 3, 2]]}],
                "modifiers": [{"class": "OrvoDisplacementMod",
                               "params": {"OrvoDisplacementMod": {"mapType": 1, "Amount": 10,
                                   "faceSubdivs": 16, "useObjectMtl": true,
                                   "keepContinuity": )" + std::string(keepContinuity ? "true" : "false") +
           R"(, "edgeThresh": 0.1}}}]}},
    {"name": "cam", "object": {"type": "camera", "ortho": true, "fov": 90, "targetDistance": 32},
     "position": [0, 0, 100]}],
  "render": {"camera": "cam", "width": 64, "height": 64, "frames": [0, 0],
             "background": [0, 0, 0]}})";
}

TEST_F(Displacement, KeepContinuityMeetsAtTheMeanAcrossMaterialEdges) {
    auto renderPair = [&](const std::string& name, bool keep) {
        return render(name,
                      {writeScene(name + ".json", twoMaterialScene(keep)), "--set", kChannels,
                       "--set", "imageSampler_type=0", "--set", "fixedRate_subdivs=1"},
                      "64x64");
    };
    const Image kept = renderPair("kept", true);
    const Image apart = renderPair("apart", false);
    // Column 32 (x = 0.5) is the shared edge; columns 26 and 38 lie 6 units inside the faces,
    // beyond the blend near the edge.
    const int y = 32;
    const float za = apart.at({26, y}, "Z"), zb = apart.at({38, y}, "Z");
    ASSERT_GT(std::fabs(za - zb), 1.0f) << "the two materials give different heights";
    // Far from the edge both renders agree.
    EXPECT_NEAR(kept.at({26, y}, "Z"), za, 1e-3);
    EXPECT_NEAR(kept.at({38, y}, "Z"), zb, 1e-3);
    // On the edge the kept surface lies halfway between the two.
    EXPECT_NEAR(kept.at({32, y}, "Z"), 0.5f * (za + zb), 0.05f * std::fabs(za - zb));
}

} // namespace

namespace {

TEST_F(Displacement, RampBitmapGivesTheSlopeNormal) {
    // A ramp in u from 0 to 1 across the plane's 40 units, raised by 8: a slope of 0.2.
    const int w = 256;
    std::vector<float> ramp(size_t(w) * 4 * 3);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                ramp[(size_t(y) * w + size_t(x)) * 3 + size_t(c)] = (float(x) + 0.5f) / float(w);
    const std::string file = (dir_ / "ramp.exr").string();
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(file, OIIO::ImageSpec(w, 4, 3, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, ramp.data()));
    out->close();

    const Image flat = renderPlane("flat", checker(0, 0), "");
    const Image img = renderPlane(
        "ramp", R"({"name": "map", "class": "Bitmap", "file": ")" + file + R"("})",
        modifier(R"("Amount": 8, "Resolution": 65)"));
    const float slope = 8.0f / 40.0f;
    const float nx = slope / std::sqrt(1 + slope * slope), nz = 1 / std::sqrt(1 + slope * slope);
    for (int y = 16; y <= 47; y++)
        for (int x = 16; x <= 47; x++) {
            const Pixel p{x, y};
            EXPECT_NEAR(std::fabs(img.at(p, "N.X")), nx, 1e-3) << x << "," << y;
            EXPECT_NEAR(img.at(p, "N.Y"), flat.at(p, "N.Y"), 1e-3) << x << "," << y;
            EXPECT_NEAR(std::fabs(img.at(p, "N.Z")), nz, 1e-3) << x << "," << y;
        }
}

// A self-illuminated quad 10 units wide sliding 40 units over the shutter, displaced by a
// constant or not: seen from straight above both blur alike.
TEST_F(Displacement, MovingDisplacedFacesBlur) {
    auto scene = [](const std::string& mod) {
        return R"({"orvoScene": 1,
  "maps": [)" + checker(0.5f, 0.5f) + R"(],
  "materials": [{"name": "glow", "class": "Standard", "diffuse": [1, 1, 1], "ambient": [1, 1, 1],
                 "specular": [0, 0, 0], "specularLevel": 0, "selfIllum": 1}],
  "nodes": [
    {"name": "quad", "material": "glow",
     "object": {"type": "plane", "length": 40, "width": 10, "generateUV": true,
                "modifiers": [)" + mod + R"(]},
     "position": {"keys": [{"frame": 0, "value": [-20, 0, 0]}, {"frame": 1, "value": [20, 0, 0]}]}},
    {"name": "cam", "object": {"type": "camera", "ortho": true, "fov": 90, "targetDistance": 32},
     "position": [0, 0, 100]}],
  "render": {"camera": "cam", "width": 64, "height": 4, "frames": [0, 0],
             "background": [0, 0, 0]}})";
    };
    auto renderQuad = [&](const std::string& name, const std::string& mod) {
        return render(name,
                      {writeScene(name + ".json", scene(mod)), "--set", "moblur_on=1", "--set",
                       "moblur_type=0", "--set", "imageSampler_type=0", "--set",
                       "fixedRate_subdivs=2"},
                      "64x4");
    };
    const Image plain = renderQuad("plain", "");
    const Image displaced = renderQuad("displaced", modifier(R"("Amount": 4, "Resolution": 33)"));
    int partial = 0;
    for (int x = 0; x < 64; x++) {
        const float r = displaced.at({x, 1}, "R");
        partial += r > 0.05f && r < 0.95f;
        EXPECT_NEAR(r, plain.at({x, 1}, "R"), 0.1f) << x;
    }
    EXPECT_GE(partial, 20);
}

} // namespace
