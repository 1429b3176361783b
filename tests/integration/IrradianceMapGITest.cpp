// Irradiance-map GI rendered end to end by the program `orvo`: the Cornell box against the
// brute-force image, the map's modes over several frames, saving and rendering from a saved
// map, and the same map from one thread as from many.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

using orvotest::Image;
namespace fs = std::filesystem;

// Runs the renderer as a program of its own and judges it by what it leaves in the test's folder:
// images, the log and saved map files. The fixture's helpers read the log afresh at every call, so
// a count covers whatever the log holds at that moment; tests that read it around several renders
// remove it in between or check it before the next one starts. Sample counts from the log are held
// against the size of the map file, 8 bytes plus 148 for each sample. Comparisons between maps of
// different runs switch off the use of samples from the current pass.
class IrradianceMapGI : public orvotest::OrvoRun {
protected:
    std::string log() const { return orvotest::readText(dir_ / "orvo" / "OrvoLog.txt"); }
    std::string file(const std::string& name) const {
        return orvotest::readText(dir_ / name);
    }
    // The sample counts the log reports, frame after frame.
    std::vector<int> sampleCounts() const {
        std::vector<int> out;
        const std::string text = log();
        const std::string key = "Number of irradiance samples: ";
        // Searching on from at + 1 moves past the match just handled; stoi then reads the digits
        // after the key and stops at the first other character.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
            out.push_back(std::stoi(text.substr(at + key.size())));
        return out;
    }
    // Counts the places where the text starts, so a title cut short, such as "(pass 2 of 4)",
    // matches inside a longer line.
    size_t count(const std::string& what) const {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

std::string example(const char* name) {
    return fs::path(ORVO_EXAMPLES).append(name).string();
}

// The brute-force reference takes minutes in the sanitized build on a busy machine.
constexpr int kSlowRenderLimit = 1200;

// Few rays per sample keep the sanitized build quick.
const std::vector<std::string> kQuick = {"--set", "gi_irradmap_subdivs=6", "--set",
                                         "gi_secondary_depth=1"};

// Takes a by value and extends the copy, so shared lists such as kQuick stay as they are. The
// arguments of a keep their place in front, which leaves the command "render" first.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(IrradianceMapGI, CornellBoxAgreesWithBruteForceOnTheWalls) {
    // The "High" preset: rates -3 and 0, thresholds 0.3, 0.25 and 0.1.
    const std::vector<std::string> common = {
        "--set", "gi_secondary_depth=1", "--set", "gi_irradmap_minRate=-3", "--set",
        "gi_irradmap_maxRate=0", "--set", "gi_irradmap_colorThreshold=0.3", "--set",
        "gi_irradmap_normalThreshold=0.25", "--set", "gi_irradmap_distThreshold=0.1"};
    const Image map = render("map", with({example("cornell-box-gi.json"), "--set",
                                          "gi_irradmap_subdivs=30"},
                                         common),
                             "64x64", kSlowRenderLimit);
    // Rates -3 to 0 make four passes, so the last title must appear once. This is checked here
    // because the next render logs to the same place.
    EXPECT_EQ(count("Computing irradiance map (pass 4 of 4)"), 1u);
    // Same scene and same secondary depth, with only the first diffuse bounce computed directly,
    // so a difference in the image comes from the map.
    const Image qmc = render("qmc", with({example("cornell-box-gi.json"), "--set",
                                          "gi_firstDiffuse_type=2", "--set",
                                          "gi_direct_subdivs=20"},
                                         common),
                             "64x64", kSlowRenderLimit);
    // The patches reach column 60 and row 37, which needs images of the full size.
    ASSERT_EQ(map.width, 64);
    ASSERT_EQ(qmc.width, 64);
    // 8 x 8 patches away from edges on the back wall and the side walls.
    const std::array<std::array<int, 2>, 6> patches = {
        {{16, 18}, {30, 17}, {40, 18}, {42, 30}, {2, 27}, {53, 27}}};
    float worst = 0.0f;
    for (const auto& p : patches)
        for (const char* c : {"R", "G", "B"}) {
            const float a = map.mean(p[0], p[1], p[0] + 7, p[1] + 7, c);
            const float b = qmc.mean(p[0], p[1], p[0] + 7, p[1] + 7, c);
            // The tolerance and the quotient below are relative to b; near zero, noise alone would
            // exceed the first and blow up the second.
            if (b < 0.02f)
                continue; // a channel the wall hardly has
            // Three percent of the reference: a patch of mean 0.5 may differ by 0.015.
            EXPECT_NEAR(a, b, 0.03f * b) << c << " at " << p[0] << "," << p[1];
            worst = std::max(worst, std::fabs(a - b) / b);
        }
    // Goes into the test report only; the verdict comes from the patches above.
    RecordProperty("worstRelativeDifference", std::to_string(worst));
}

TEST_F(IrradianceMapGI, ModesOverThreeFrames) {
    const std::string scene = example("cornell-box-gi.json");
    // Samples of one pass become visible in the next, so that the map is the same on every
    // run.
    const std::vector<std::string> settled = with(kQuick, {"--set", "gi_irradmap_useCurrentPassSamples=0"});
    struct Case {
        int mode;
        size_t frames;     // frames that log a sample count
        size_t passTitles; // first-pass titles
    };
    // Mode 0 has to stay first: its sample count becomes the yardstick `single` for the modes
    // after it.
    const Case cases[] = {{0, 3, 3}, {1, 3, 3}, {4, 3, 3}, {3, 3, 3}, {5, 0, 0}};
    int single = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Without this, titles and counts of the mode before could be taken for those of this run.
        fs::remove(dir_ / "orvo" / "OrvoLog.txt");
        const Run r = run("mode" + std::to_string(c.mode),
                          with({"render", scene, "--frames", "0-2", "--size", "32x32", "--out",
                                "m.png", "--set", "gi_irradmap_mode=" + std::to_string(c.mode),
                                "--set", "gi_irradmap_autoSave=1", "--set",
                                "gi_irradmap_autosaveFileName=m.ovmap"},
                               settled));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count("Computing irradiance map (pass 1 of 4)"), c.passTitles);
        const std::vector<int> n = sampleCounts();
        // Fatal on a mismatch, since n[0] and n.back() below rely on the size. For mode 5 the list
        // is empty and the loop over frames does not run.
        ASSERT_EQ(n.size(), c.frames);
        if (c.mode == 0)
            single = n[0];
        for (size_t i = 0; i < n.size(); i++) {
            SCOPED_TRACE(i);
            switch (c.mode) {
            case 0: // recomputed: the same map every frame
                EXPECT_EQ(n[i], single);
                break;
            case 1: // the still camera finds its samples there: little is missing
            case 4:
                EXPECT_EQ(n[0], single);
                // The count may stay level or grow, never shrink; the first frame has no
                // predecessor and is held against `single`.
                EXPECT_GE(n[i], i ? n[i - 1] : single);
                // With 1000 samples in a single map, a later frame must stay below 1250, far from
                // the 2000 that a second full map would give.
                EXPECT_LT(n[i], single + single / 4);
                break;
            case 3: // a fresh map per frame, merged
                // With 1000 samples per map the three frames log 1000, 2000 and 3000: merging
                // drops none, even where the still camera yields the same places again.
                EXPECT_EQ(n[i], single * static_cast<int>(i + 1));
                break;
            }
        }
        // Bucket mode never saves.
        EXPECT_EQ(fs::exists(dir_ / "m.ovmap"), c.mode != 5);
        // The file holds the map as it stood after the last frame: 1000 samples make 148008 bytes.
        // Mode 5 is left out because n.back() needs a non-empty list.
        if (c.mode != 5)
            EXPECT_EQ(fs::file_size(dir_ / "m.ovmap"), 8u + 148u * static_cast<size_t>(n.back()));
        // A file left over would satisfy the next mode's check for existence, and would fail mode
        // 5, which expects none.
        fs::remove(dir_ / "m.ovmap");
    }
    // With no samples at all, the equalities for modes 0 and 3 would hold as 0 == 0.
    ASSERT_GT(single, 0);
}

TEST_F(IrradianceMapGI, ARenderFromTheSavedMapHasThePixelsOfTheRenderThatSavedIt) {
    const std::string scene = example("cornell-box-gi.json");
    const Image saved = render("saved", with({scene, "--set", "gi_irradmap_autoSave=1", "--set",
                                              "gi_irradmap_autosaveFileName=cornell.ovmap"},
                                             kQuick),
                               "32x32");
    ASSERT_TRUE(fs::exists(dir_ / "cornell.ovmap"));
    // The first render did log passes; the count of zero below must see the second one alone.
    fs::remove(dir_ / "orvo" / "OrvoLog.txt");
    const Image loaded = render("loaded",
                                with({scene, "--set", "gi_irradmap_mode=2", "--set",
                                      "gi_irradmap_loadFileName=cornell.ovmap", "--set",
                                      "gi_irradmap_autoSave=1", "--set",
                                      "gi_irradmap_autosaveFileName=again.ovmap"},
                                     kQuick),
                                "32x32");
    // No pass title means that the samples came from the file and were not computed again.
    EXPECT_EQ(count("Computing irradiance map (pass"), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "again.ovmap")); // a map from file is never auto-saved
    ASSERT_EQ(saved.values.size(), loaded.values.size());
    // Exact equality, without tolerance: saving and loading may not change a single bit that
    // matters to a pixel.
    EXPECT_EQ(saved.values, loaded.values);
}

// The records of a map file, sorted.
std::vector<std::string> records(const std::string& bytes) {
    std::vector<std::string> out;
    // Skips the 8 bytes in front and takes whole records only. A tail shorter than 148 bytes is
    // dropped, and text shorter than 156 bytes gives an empty list.
    for (size_t at = 8; at + 148 <= bytes.size(); at += 148)
        out.push_back(bytes.substr(at, 148));
    // The order of records in the file may depend on the threads; sorting by bytes leaves only
    // their content to compare. Duplicates stay, so their number counts too.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(IrradianceMapGI, OneThreadAndFifteenMakeTheSameSamples) {
    const std::string scene = example("cornell-box-gi.json");
    for (const char* threads : {"1", "15"}) {
        const Run r = run(std::string("t") + threads,
                          with({"render", scene, "--size", "32x32", "--out", "t.png",
                                "--threads", threads, "--set",
                                "gi_irradmap_useCurrentPassSamples=0", "--set",
                                "gi_irradmap_autoSave=1", "--set",
                                std::string("gi_irradmap_autosaveFileName=t") + threads +
                                    ".ovmap"},
                               kQuick));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto one = records(file("t1.ovmap")), many = records(file("t15.ovmap"));
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(one.empty());
    // Compared inside EXPECT_TRUE so that a failure prints the two counts instead of binary
    // records.
    EXPECT_TRUE(one == many) << one.size() << " and " << many.size() << " samples";
}

TEST_F(IrradianceMapGI, AMovingCameraAddsToOneMapForAllFrames) {
    const Run r = run("fly", with({"render", example("cornell-box-fly.json"), "--frames", "0-3",
                                   "--size", "24x24", "--out", "fly.png", "--set",
                                   "gi_irradmap_autoSave=1", "--set",
                                   "gi_irradmap_autosaveFileName=fly.ovmap"},
                                  kQuick));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int> n = sampleCounts();
    ASSERT_EQ(n.size(), 4u);
    // Strictly more each frame, as the moving camera brings surfaces into view that the map does
    // not cover yet.
    for (size_t i = 1; i < n.size(); i++)
        EXPECT_GT(n[i], n[i - 1]) << "frame " << i;
    EXPECT_EQ(fs::file_size(dir_ / "fly.ovmap"), 8u + 148u * static_cast<size_t>(n.back()));
}

// A glossy plane under the example sky, seen at a slant; the first bounce from the irradiance
// map, which the material's interpolation caches need.
std::string glossyPlane(bool interpolate) {
    // The path is pasted into the JSON text unchanged, so it must contain no quotes or
    // backslashes.
    const std::string sky = fs::path(ORVO_EXAMPLES).append("hdr").append("sky.hdr").string();
    return R"({
  "orvoScene": 1,
  "maps": [{"name": "sky", "class": "OrvoHDRI",
            "params": {"Params": {"HDRIMapName": ")" + sky + R"(", "mapType": 2}}}],
  "materials": [{"name": "glossy", "class": "OrvoMtl", "params": {"Params": {
      "diffuse": [0, 0, 0], "reflection": [0.8, 0.8, 0.8], "reflection_glossiness": 0.6,
      "reflection_subdivs": 8, "reflection_fresnel": false,
      "useInterpolation": )" + (interpolate ? "true" : "false") + R"(}}}],
  "nodes": [
    {"name": "floor", "material": "glossy",
     "object": {"type": "plane", "length": 400, "width": 400}},
    {"name": "camera", "position": [0, -9, 3.2], "rotation": [70, 0, 0],
     "object": {"type": "camera", "fov": 50, "near": 0.1, "far": 1000}}
  ],
  "render": {"camera": "camera", "width": 48, "height": 32, "frames": [0, 0],
    "environment": "sky",
    "renderer": {"class": "Orvo", "params": {"GI": {"gi_on": true}}}}
})";
}

TEST_F(IrradianceMapGI, GlossyInterpolationCachesRenderTheTracedImageWithFewerRays) {
    long long rays[2] = {0, 0};
    Image img[2];
    // Index 0 is the traced image, index 1 the cached one; the two scenes differ in
    // useInterpolation alone.
    for (int on : {0, 1}) {
        fs::remove(dir_ / "orvo" / "OrvoLog.txt");
        img[on] = render(on ? "cached" : "traced",
                         {writeScene(on ? "cached.json" : "traced.json", glossyPlane(on != 0))},
                         "48x32");
        const std::string text = log();
        const std::string key = "Total static raycasts: ";
        const size_t at = text.find(key);
        // Fatal, because npos plus the key's length wraps round to a small offset and the parse
        // would start at unrelated text.
        ASSERT_NE(at, std::string::npos);
        rays[on] = std::stoll(text.substr(at + key.size()));
    }
    ASSERT_EQ(img[0].width, 48);
    ASSERT_EQ(img[1].width, 48);
    // The caches must save more than half: with 1000000 rays traced, fewer than 500000 may remain.
    EXPECT_LT(rays[1], rays[0] / 2) << rays[0] << " traced";
    RecordProperty("raysTraced", std::to_string(rays[0]));
    RecordProperty("raysCached", std::to_string(rays[1]));
    // 8 x 8 patches over the floor; the first rows see the sky beyond the horizon.
    for (int y = 8; y + 8 <= 32; y += 8)
        for (int x = 0; x + 8 <= 48; x += 8)
            for (const char* c : {"R", "G", "B"}) {
                const float traced = img[0].mean(x, y, x + 7, y + 7, c);
                const float cached = img[1].mean(x, y, x + 7, y + 7, c);
                // Two percent of the traced mean, so 0.01 for a patch of 0.5.
                EXPECT_NEAR(cached, traced, 0.02f * traced) << c << " at " << x << "," << y;
            }
}

TEST_F(IrradianceMapGI, CtrlCInTheSecondPassEndsThePassesAndWritesThePartialFrame) {
    // The program is started directly here, not through run(), because the test needs its pid
    // while it is still running; so the list begins with the program itself.
    std::vector<std::string> args = {ORVO_PROGRAM, "render", example("cornell-box-gi.json"),
                                     "--size", "64x64", "--out", "cut.png", "--threads", "1",
                                     "--set", "gi_irradmap_subdivs=40"};
    const std::string errFile = (dir_ / "cut.err").string();
    const pid_t pid = spawn::spawnProgram(std::move(args), dir_, {"/dev/null", errFile}, dir_);
    // kill() treats 0 and negative numbers as groups of processes, so a failed start must not
    // reach the signal below.
    ASSERT_GT(pid, 0);
    // Ctrl-C once the second pass has started (one thread keeps it long enough to be
    // caught in).
    bool sent = false;
    const int status = spawn::waitProgram(pid, 300, [&] {
        // Polls the error output, which carries the pass titles while the program runs. The flag
        // limits the test to one signal, although the title stays in the file.
        if (!sent && orvotest::readText(errFile).find("(pass 2 of 4)") != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    // If the program ended before the title was seen, the checks below would describe an
    // undisturbed render.
    ASSERT_TRUE(sent) << orvotest::readText(errFile);
    // 128 plus 2, the number of SIGINT: the usual exit status after Ctrl-C.
    EXPECT_EQ(status, 130) << orvotest::readText(errFile);
    EXPECT_TRUE(fs::exists(dir_ / "cut.png"));
    EXPECT_EQ(count("(pass 2 of 4)"), 1u);
    EXPECT_EQ(count("(pass 3 of 4)"), 0u);
    // The closing lines of the map still appear once, so the interrupted computation is wound up
    // in the normal way and not abandoned.
    EXPECT_EQ(count("Number of irradiance samples: "), 1u);
    EXPECT_EQ(count("Irradiance map takes "), 1u);
}

} // namespace
