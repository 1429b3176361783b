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

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 64;
// Region ids of the G-buffer mask: the render id of each pixel's node.
constexpr const char* kRenderIdMask = "gbuffer_channelMask=1024";
// Nodes are scanned in scene order, so the floor, the first node, has render id 0.
constexpr float kFloorId = 0.0f;

struct Pixel {
    int x, y;
};
constexpr Pixel kLitFloor{8, 60};
constexpr Pixel kShadowedFloors[] = {{12, 52}, {48, 58}};
constexpr Pixel kLightQuad{30, 8};

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A rendered image read back as floats, with its channel names.
struct Image {
    int width = 0, height = 0;
    std::vector<std::string> channels;
    std::vector<float> values;

    int channel(const std::string& name) const {
        for (size_t c = 0; c < channels.size(); c++)
            if (channels[c] == name)
                return int(c);
        ADD_FAILURE() << "no channel " << name;
        return 0;
    }
    float at(Pixel p, const std::string& name) const {
        return values[(size_t(p.y) * size_t(width) + size_t(p.x)) * channels.size() +
                      size_t(channel(name))];
    }
    // The mean of one channel over the rectangle [x0, x1] x [y0, y1].
    float mean(int x0, int y0, int x1, int y1, const std::string& name) const {
        double sum = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                sum += at({x, y}, name);
        return float(sum / ((x1 - x0 + 1) * (y1 - y0 + 1)));
    }
};

class CornellBox : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-cornell-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `orvo render ARGS --size 64x64 --out NAME.exr` in the test's folder, with the
    // renderer's log kept there too, and reads the image back.
    Image render(const std::string& name, std::vector<std::string> args) {
        const std::string out = name + ".exr";
        args.insert(args.begin(), {ORVO_PROGRAM, "render"});
        args.insert(args.end(), {"--size", "64x64", "--out", out});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env;
        for (char** e = environ; *e; e++)
            if (std::string(*e).rfind("XDG_STATE_HOME=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("XDG_STATE_HOME=" + dir_.string());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string errFile = (dir_ / (name + ".err")).string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
        pid_t pid = 0;
        int status = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            int ws = 0;
            waitpid(pid, &ws, 0);
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(status, 0) << readText(errFile);

        Image img;
        auto in = OIIO::ImageInput::open((dir_ / out).string());
        EXPECT_TRUE(in) << "no image " << out << ": " << readText(errFile);
        if (!in)
            return img;
        const OIIO::ImageSpec& spec = in->spec();
        img.width = spec.width;
        img.height = spec.height;
        img.channels = spec.channelnames;
        img.values.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
        EXPECT_TRUE(
            in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, img.values.data()));
        return img;
    }

    fs::path dir_;
};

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

} // namespace
