// Instanced objects through `orvo`: nodes that share one object (rotated, scaled, some of them
// mirrored) render the same picture whether the renderer stores each copy's faces in world
// space (InstancedObjects 0) or traces one shared object-space tree through a primitive per
// copy (InstancedObjects 1), still and with moving copies under sampled motion blur; plain
// meshes as well as objects displaced at render time in 2-D and 3-D mapping.

#include <cmath>
#include <ostream>
#include <regex>
#include <string>

#include "OrvoRun.h"

namespace {

using namespace orvotest;

constexpr const char* kDepthChannel = "gbuffer_channelMask=4";

// What the copies share: a smooth cylinder, plain or with a displacement modifier.
struct SharedObject {
    const char* name;
    const char* modifiers; // the object's modifier list
    // A displaced object's amount is measured in its own units, so the copies of one that is
    // shared stay at scale 1 (mirrored or not) to match copies displaced in world space.
    bool scaled;
};

constexpr const char* kDisplaced2D =
    R"({"class": "OrvoDisplacementMod", "params": {"OrvoDisplacementMod": {"Amount": 2.5,
        "Resolution": 129}}, "refs": [{"index": 1, "map": "bumps"}]})";
constexpr const char* kDisplaced3D =
    R"({"class": "OrvoDisplacementMod", "params": {"OrvoDisplacementMod": {"mapType": 1,
        "Amount": 2.5, "Shift": -0.5, "faceSubdivs": 6, "acceleration": 2}},
        "refs": [{"index": 1, "map": "bumps"}]})";

void PrintTo(const SharedObject& o, std::ostream* os) { *os << o.name; }

const SharedObject kObjects[] = {
    {"plain", "", true},
    {"displaced2D", kDisplaced2D, false},
    {"displaced3D", kDisplaced3D, false},
};

// The copies of one smooth cylinder: `count` nodes on a grid, each rotated (and, when the
// object allows, scaled) its own way, every third mirrored; with `moving`, every copy slides
// over the shutter.
std::string copiesScene(int count, bool moving, const SharedObject& shared = kObjects[0]) {
    std::string nodes;
    for (int i = 0; i < count; i++) {
        const int gx = i % 6, gy = i / 6;
        const double x = -75 + 30 * gx, y = -45 + 30 * gy;
        const double s = shared.scaled ? 0.7 + 0.1 * (i % 4) : 1.0;
        const double sx = i % 3 == 0 ? -s : s;
        std::string position = "[" + std::to_string(x) + ", " + std::to_string(y) + ", 10]";
        if (moving)
            position = R"({"keys": [{"frame": 0, "value": )" + position +
                       R"(}, {"frame": 1, "value": [)" + std::to_string(x + 6 + i % 3) + ", " +
                       std::to_string(y - 4) + ", 14]}]}";
        const std::string object =
            i == 0 ? std::string(R"({"type": "cylinder", "radius": 9, "height": 16,
                         "segments": [9, 3], "smooth": true, "generateUV": true,
                         "modifiers": [)") + shared.modifiers + "]}"
                   : R"({"type": "instance", "of": "copy 0"})";
        nodes += R"(    {"name": "copy )" + std::to_string(i) + R"(", "material": "clay",
     "object": )" + object + R"(, "position": )" + position + R"(,
     "rotation": [)" + std::to_string(17 * i % 360) + ", " + std::to_string(29 * i % 360) +
                 ", " + std::to_string(41 * i % 360) + R"(], "scale": [)" + std::to_string(sx) +
                 ", " + std::to_string(s) + ", " + std::to_string(s) + "]},\n";
    }
    return R"({"orvoScene": 1,
  "maps": [{"name": "bumps", "class": "Checker", "color1": [1, 1, 1], "color2": [0.2, 0.2, 0.2],
            "uv": {"tiling": [4, 2]}}],
  "materials": [
    {"name": "clay", "class": "Standard", "diffuse": [0.8, 0.5, 0.3], "ambient": [0.8, 0.5, 0.3],
     "specular": [1, 1, 1], "specularLevel": 0.5, "glossiness": 0.4},
    {"name": "floor", "class": "Standard", "diffuse": [0.5, 0.5, 0.5], "ambient": [0.5, 0.5, 0.5],
     "specular": [0, 0, 0], "specularLevel": 0}],
  "nodes": [
    {"name": "floor", "material": "floor", "object": {"type": "plane", "length": 400,
     "width": 400}},
)" + nodes + R"(    {"name": "sun", "position": [80, -120, 300],
     "object": {"type": "light", "kind": "omni", "intensity": 1.0, "shadow": true}},
    {"name": "camera", "object": {"type": "camera", "fov": 60}, "position": [0, -190, 150],
     "rotation": [52, 0, 0]}],
  "render": {"camera": "camera", "width": 96, "height": 72, "frames": [0, 0],
             "background": [0.1, 0.1, 0.15]}})";
}

class Instances : public OrvoRun {
protected:
    Image renderCopies(const std::string& name, const std::string& scene, int instanced,
                       std::vector<std::string> settings = {}) {
        std::vector<std::string> args = {scene, "--set",
                                         "InstancedObjects=" + std::to_string(instanced), "--set",
                                         kDepthChannel};
        for (const std::string& s : settings)
            args.insert(args.end(), {"--set", s});
        return render(name, args, "96x72");
    }

    // Colour within 1/255 at 99.9% of the pixels, Z within 1e-4 relative where both hit.
    static void expectSamePicture(const Image& a, const Image& b) {
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        int off = 0, zOff = 0, covered = 0;
        const int pixels = a.width * a.height;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                bool same = true;
                for (const char* c : {"R", "G", "B"})
                    same = same && std::fabs(a.at({x, y}, c) - b.at({x, y}, c)) <= 1.0f / 255.0f;
                off += !same;
                const float za = a.at({x, y}, "Z"), zb = b.at({x, y}, "Z");
                if (za > -1e17f && za < 1e17f) {
                    covered++;
                    zOff += std::fabs(za - zb) > 1e-4f * std::fabs(za);
                }
            }
        EXPECT_LE(off, pixels / 1000) << off << " of " << pixels << " pixels differ";
        EXPECT_LE(zOff, pixels / 1000) << zOff << " depths differ";
        EXPECT_GT(covered, pixels / 4);
    }

    std::string log() const { return readText(dir_ / "orvo" / "OrvoLog.txt"); }
};

class SharedObjects : public Instances, public ::testing::WithParamInterface<SharedObject> {};

TEST_P(SharedObjects, SharedTreeRendersLikeFlattenedCopies) {
    const std::string scene = writeScene("copies.json", copiesScene(24, false, GetParam()));
    const Image flat = renderCopies("flat", scene, 0);
    const Image shared = renderCopies("shared", scene, 1);
    expectSamePicture(flat, shared);
    // One primitive per copy in the primitive tree, which reports its memory.
    const std::string text = log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Number of node primitives: (\\d+)")));
    EXPECT_GE(std::stoi(m[1]), 24);
    EXPECT_TRUE(std::regex_search(text, std::regex("SDTree2 takes \\d+ bytes \\([0-9.]+ MBytes\\)")));
}

TEST_P(SharedObjects, MovingCopiesRenderLikeFlattenedCopies) {
    const std::string scene = writeScene("moving.json", copiesScene(24, true, GetParam()));
    const std::vector<std::string> blur = {"moblur_on=1", "moblur_type=0"};
    const Image flat = renderCopies("flat", scene, 0, blur);
    const Image shared = renderCopies("shared", scene, 1, blur);
    expectSamePicture(flat, shared);
}


// Under analytic motion blur the copies are traced through the primitive tree at the time
// samples of every segment: they are there, as bright and as large as their flattened faces.
TEST_P(SharedObjects, MovingCopiesAppearUnderAnalyticBlur) {
    const std::string scene = writeScene("moving.json", copiesScene(24, true, GetParam()));
    const std::vector<std::string> blur = {"moblur_on=1", "moblur_type=1"};
    const Image flat = renderCopies("flat", scene, 0, blur);
    const Image shared = renderCopies("shared", scene, 1, blur);
    ASSERT_EQ(flat.width, shared.width);
    double sumFlat = 0, sumShared = 0;
    int coveredFlat = 0, coveredShared = 0;
    for (int y = 0; y < flat.height; y++)
        for (int x = 0; x < flat.width; x++) {
            for (const char* c : {"R", "G", "B"}) {
                sumFlat += flat.at({x, y}, c);
                sumShared += shared.at({x, y}, c);
            }
            coveredFlat += flat.at({x, y}, "Z") > -1e17f;
            coveredShared += shared.at({x, y}, "Z") > -1e17f;
        }
    EXPECT_NEAR(sumShared, sumFlat, 0.02 * sumFlat);
    EXPECT_NEAR(coveredShared, coveredFlat, 0.02 * coveredFlat);
}

INSTANTIATE_TEST_SUITE_P(Objects, SharedObjects, ::testing::ValuesIn(kObjects),
                         [](const auto& info) { return std::string(info.param.name); });

// The examples (a thousand copies, and copies of a displaced sphere) render the same with
// instancing switched off.
TEST_F(Instances, ExamplesRenderTheSameWithoutInstancing) {
    for (const char* example : {"instances.json", "instances-displaced.json"}) {
        SCOPED_TRACE(example);
        const std::string scene = std::string(ORVO_EXAMPLES) + "/" + example;
        const Image shared = render("shared", {scene, "--set", kDepthChannel}, "96x72");
        const Image flat = render(
            "flat", {scene, "--set", kDepthChannel, "--set", "InstancedObjects=0"}, "96x72");
        expectSamePicture(flat, shared);
    }
}

} // namespace
