// The program `orvo` with the real renderer on inputs a user gets wrong or an attacker makes:
// each ends with a clear message (or renders on with a warning), never with a crash or a
// hang, and nothing is lost.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/OrvoRun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A lit plane seen by a camera, its material's diffuse map reading `texture`.
std::string texturedScene(const std::string& texture) {
    return R"({"orvoScene": 1,
  "maps": [{"name": "tex", "class": "Bitmap", "file": ")" +
           texture + R"("}],
  "materials": [{"name": "m", "class": "Standard", "maps": {"diffuse": {"map": "tex"}}}],
  "nodes": [
    {"name": "plane", "material": "m", "object": {"type": "plane", "length": 100, "width": 100}},
    {"name": "lamp", "position": [0, 0, 100], "object": {"type": "light", "kind": "omni"}},
    {"name": "cam", "position": [0, 0, 200], "object": {"type": "camera", "fov": 45}}
  ],
  "render": {"camera": "cam", "width": 8, "height": 8, "frames": [0, 1]}})";
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

class BadInput : public orvotest::OrvoRun {};

TEST_F(BadInput, EndsWithAMessageOrRendersOnWithOneWarningPerFile) {
    const fs::path tiles = fs::path(ORVO_EXAMPLES) / "textured" / "tiles.png";
    fs::copy_file(tiles, dir_ / "tiles.png");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
    {
        std::string png = orvotest::readText(tiles);
        std::ofstream(dir_ / "cut.png") << png.substr(0, png.size() / 3);
    }
    fs::create_directory(dir_ / "assets");
    writeScene("assets/real.json", texturedScene("../tiles.png"));
    fs::create_symlink(dir_ / "assets", dir_ / "linked-assets");
    fs::create_symlink(dir_ / "tiles.png", dir_ / "linked.png");

    const std::string notLoaded = "texture not loaded, rendering without it: Cannot open image \"";
    struct Case {
        const char* name;
        std::string scene;     // the scene's text, or empty to render `file`
        std::string file;
        int status;
        std::string message;   // in standard error (and in the log with a warning)
        bool warns;
    };
    const Case cases[] = {
        {"number beyond a double", R"({"orvoScene": 1, "render": {"width": 1e400}})", "", 1,
         "/render/width: expected a number within the range of a double", false},
        {"device as texture", texturedScene("/dev/zero"), "", 0,
         notLoaded + "/dev/zero\": not a regular file", true},
        {"fifo as texture", texturedScene("fifo.png"), "", 0,
         notLoaded + (dir_ / "fifo.png").string() + "\": not a regular file", true},
        {"missing texture", texturedScene("gone.png"), "", 0,
         notLoaded + (dir_ / "gone.png").string() + "\": No such file or directory", true},
        {"truncated texture", texturedScene("cut.png"), "", 0,
         notLoaded + (dir_ / "cut.png").string() + "\"", true},
        {"linked texture", texturedScene("linked.png"), "", 0, "orvo: wrote", false},
        {"scene in a linked folder", "", "linked-assets/real.json", 0, "orvo: wrote", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name).replace(std::string(c.name).find(' '), 1, "-");
        const std::string scene = c.scene.empty() ? c.file : writeScene(name + ".json", c.scene);
        fs::remove(dir_ / "orvo" / "OrvoLog.txt");
        const Run r = run(name, {"render", scene, "--out", name + ".png"}, 120);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        if (c.warns) {
            // Once for the file although both frames load the map.
            EXPECT_EQ(count(r.err, "warning: texture not loaded"), 1u) << r.err;
            EXPECT_THAT(orvotest::readText(dir_ / "orvo" / "OrvoLog.txt"),
                        HasSubstr("WARNING: " + c.message));
        } else {
            EXPECT_THAT(r.err, Not(HasSubstr("warning")));
        }
        if (c.status == 0)
            EXPECT_TRUE(fs::exists(dir_ / (name + "0001.png"))) << r.err;
    }
}

// `orvo params` lists the blocks that hold settings, and no heading without any under it.
TEST_F(BadInput, ParamsListsOnlyBlocksWithSettings) {
    const Run r = run("params", {"params"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line, heading;
    int headings = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ' ') {
            heading.clear();
            continue;
        }
        EXPECT_EQ(heading, "") << "a heading with no settings under it";
        heading = line;
        headings++;
    }
    EXPECT_EQ(heading, "") << "a heading with no settings under it";
    EXPECT_GT(headings, 3);
}

} // namespace
