// The program `orvo` run as users run it: from an installed layout (bin/orvo, lib/,
// plugins/) made in a temporary folder, with the test renderer as its only plug-in.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <OpenImageIO/imageio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Each test gets a fresh temporary folder with its own copy of the program and starts it there as
// a child process. run() sends both output streams to files, waits, and returns the exit status
// with the two texts. What the renderer was asked to do comes back by another route: traceSet()
// passes a file path as a renderer parameter, the plug-in appends a line per call to that file,
// and traceText() reads it. Because the trace is appended to, a test that runs the program again
// and expects a new trace must remove the file first.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// status stays -1 when the child could not be started. A normal exit gives its exit code, and
// death by a signal gives 128 plus the signal number, so SIGKILL (9) gives 137.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, with no error. A trace that was never
// written therefore compares equal to "".
std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A small scene: a camera and a box, no light.
constexpr const char* kScene = R"({
  "orvoScene": 1,
  "nodes": [
    {"name": "box", "object": {"type": "box"}},
    {"name": "cam", "position": [0, -100, 0], "rotation": [90, 0, 0],
     "object": {"type": "camera", "fov": 45}}
  ],
  "render": {"width": 8, "height": 4}
})";

class OrvoProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-program-XXXXXX";
        // mkdtemp fills in the X's in place, so tmpl has to be a writable array and holds the real
        // path only after this call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "plugins");
        fs::copy_file(ORVO_PROGRAM, dir_ / "bin" / "orvo");
        // A link is enough for the libraries. remove_all in TearDown deletes the link itself and
        // does not follow it into the build folder.
        fs::create_directory_symlink(fs::path(ORVO_BUILD_DIR) / "lib", dir_ / "lib");
        fs::copy_file(TEST_RENDERER_PLUGIN, dir_ / "plugins" / "TestRenderer.dlr");
        std::ofstream(dir_ / "scene.json") << kScene;
        // Only the path is made here, not the file, so the file's existence later proves that the
        // renderer traced a call. The path is absolute and does not depend on the child's working
        // directory.
        trace_ = (dir_ / "trace.txt").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Relative paths in args are resolved against dir_, where the child starts. The call blocks
    // until the child ends, and each run overwrites the output files of the run before.
    ProgramRun run(std::vector<std::string> args) {
        args.insert(args.begin(), (dir_ / "bin" / "orvo").string());
        std::vector<char*> argv;
        // argv points into the strings of args, so the loop takes references and args must not
        // change until the child has been started.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outFile = (dir_ / "stdout").string(),
                          errFile = (dir_ / "stderr").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // This changes the folder in the child only; the test process keeps its own. The program
        // and the two output files are named by absolute paths, so the change does not affect
        // them.
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
        pid_t pid = 0;
        ProgramRun r;
        // posix_spawn returns 0 on success and an error number otherwise, so only a child that
        // exists is waited for.
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
            int ws = 0;
            waitpid(pid, &ws, 0);
            r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = readText(outFile);
        r.err = readText(errFile);
        return r;
    }

    std::string traceText() { return readText(trace_); }
    // Gives the option as a single argument, while the other settings in these tests follow --set
    // as a separate one, so both spellings are exercised.
    std::string traceSet() { return "--set=trace=" + trace_; }

    // Reads an image: its channel names and all values as floats.
    static std::vector<float> readImage(const fs::path& p, OIIO::ImageSpec& spec) {
        auto in = OIIO::ImageInput::open(p.string());
        EXPECT_TRUE(in) << "cannot open " << p;
        // EXPECT_TRUE records the failure but does not leave the function, and ASSERT_TRUE cannot
        // be used where a value is returned. This return keeps the null pointer from being used;
        // spec is then left as the caller passed it.
        if (!in)
            return {};
        spec = in->spec();
        // Values are interleaved: channel c of pixel (x, y) is at (y * width + x) * nchannels + c.
        // Integer formats are scaled on reading, so 65535 in a 16-bit file arrives as 1.0.
        std::vector<float> px(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
        EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data()));
        return px;
    }

    fs::path dir_;
    std::string trace_;
};

TEST_F(OrvoProgram, RendersPngAndExrWithTheGBufferChannels) {
    ProgramRun r = run({"render", "scene.json", "--out", "frame.png", "--set", "value=0.25"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("wrote frame.png"));
    OIIO::ImageSpec spec;
    std::vector<float> png = readImage(dir_ / "frame.png", spec);
    ASSERT_EQ(spec.width, 8);
    ASSERT_EQ(spec.height, 4);
    ASSERT_EQ(spec.nchannels, 4);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::UINT16);
    auto pngAt = [&](int x, int y, int c) { return png[size_t((y * 8 + x) * 4 + c)]; };
    // The renderer rounds to 16 bits: 0.25 * 65535 = 16383.75 becomes 16384, which reads back as
    // about 0.250004. The tolerance covers that step.
    EXPECT_NEAR(pngAt(0, 0, 0), 0.25f, 1e-4);
    EXPECT_NEAR(pngAt(7, 0, 1), 1.0f, 1e-4);
    EXPECT_NEAR(pngAt(3, 0, 1), 3.0f / 7.0f, 1e-4);
    EXPECT_NEAR(pngAt(5, 3, 2), 1.0f, 1e-4);
    EXPECT_NEAR(pngAt(5, 1, 2), 1.0f / 3.0f, 1e-4);
    EXPECT_NEAR(pngAt(2, 2, 3), 1.0f, 1e-4);

    // value is not set this time, so red falls back to its default of 0.5. The size from --size
    // replaces the 8x4 of the scene.
    r = run({"render", "scene.json", "--out", "frame.exr", "--size", "6x5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<float> exr = readImage(dir_ / "frame.exr", spec);
    ASSERT_EQ(spec.width, 6);
    ASSERT_EQ(spec.height, 5);
    // Finds channels by name because their order in the file is not assumed. A missing name fails
    // the test but still yields index 0, so the lookup stays inside the pixel data.
    auto channel = [&](const std::string& name) {
        for (int c = 0; c < spec.nchannels; c++)
            if (spec.channelnames[size_t(c)] == name)
                return c;
        ADD_FAILURE() << "no channel " << name;
        return 0;
    };
    const int nc = spec.nchannels;
    auto at = [&](int x, int y, const std::string& name) {
        return exr[size_t((y * 6 + x) * nc + channel(name))];
    };
    // 0.5 * 65535 = 32767.5 rounds to 32768, so red is slightly above 0.5. Half-precision storage
    // would lose that difference and fail the comparison.
    EXPECT_FLOAT_EQ(at(4, 3, "R"), float(std::lround(0.5 * 65535)) / 65535.0f);
    EXPECT_FLOAT_EQ(at(3, 0, "G"), float(std::lround(0.6 * 65535)) / 65535.0f);
    EXPECT_FLOAT_EQ(at(1, 4, "B"), 1.0f);
    EXPECT_FLOAT_EQ(at(1, 4, "A"), 1.0f);
    // At (4, 3) the pattern gives Z = -(4 + 10 * 3) = -34 and node id 4 + 3 = 7.
    EXPECT_FLOAT_EQ(at(4, 3, "Z"), -34.0f);
    EXPECT_FLOAT_EQ(at(4, 3, "NodeID"), 7.0f);
    EXPECT_FLOAT_EQ(at(2, 1, "N.X"), 0.0f);
    EXPECT_FLOAT_EQ(at(2, 1, "N.Y"), 0.0f);
    EXPECT_FLOAT_EQ(at(2, 1, "N.Z"), 1.0f);
}

TEST_F(OrvoProgram, DrivesOpenRenderCloseOncePerFrameIntoNumberedFiles) {
    ProgramRun r = run({"render", "scene.json", "--frames", "2-3", "--threads", "3", traceSet()});
    // Standard error is a file here: plain lines, no carriage return.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // One Open and one Close enclose both frames. Times are in ticks, 160 to a frame here: frame 2
    // is 320 and frame 3 is 480. The scene has no light, hence one default light, and processors=3
    // comes from --threads.
    EXPECT_EQ(traceText(),
              "Open camera=cam children=2 defaultLights=1 size=8x4 processors=3 level=1,2\n"
              "Render t=320\nRender t=480\nClose\n");
    EXPECT_TRUE(fs::exists(dir_ / "render0002.png"));
    EXPECT_TRUE(fs::exists(dir_ / "render0003.png"));
    EXPECT_FALSE(fs::exists(dir_ / "render.png"));
}

TEST_F(OrvoProgram, ClosesARendererWhoseOpenFailed) {
    ProgramRun r = run({"render", "scene.json", "--set", "failOpen=on", traceSet()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("orvo: the renderer could not start the render"));
    // MatchesRegex must match the whole text, so this also proves that no Render line stands
    // between Open and Close.
    EXPECT_THAT(traceText(), ::testing::MatchesRegex("Open [^\n]*\nClose\n"));
    EXPECT_FALSE(fs::exists(dir_ / "render.png"));
}

TEST_F(OrvoProgram, SetsParametersByNameBlockNameAndId) {
    struct Case {
        std::vector<std::string> sets;
        std::string levels;
    };
    // The trace shows Output.level and then Extra.level, with defaults 1 and 2. The last case
    // addresses the same two parameters by id, 5 and 10.
    const Case cases[] = {
        {{"Output.level=3"}, "level=3,2"},
        {{"Extra.level=7"}, "level=1,7"},
        {{"5=4", "10=0"}, "level=4,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sets.front());
        // Without this, a line left by an earlier case could satisfy the check below.
        fs::remove(trace_);
        std::vector<std::string> args = {"render", "scene.json", traceSet()};
        for (const std::string& s : c.sets)
            args.insert(args.end(), {"--set", s});
        ProgramRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The leading space and the newline pin the whole field, so level=1,7 would not match
        // level=1,70.
        EXPECT_THAT(traceText(), HasSubstr(" " + c.levels + "\n"));
    }
}

TEST_F(OrvoProgram, RefusesParametersItCannotSetBeforeOpening) {
    struct Case {
        const char* set;
        const char* message;
    };
    // The cases are an ambiguous name, an unknown name, text that is no number, a number out of
    // range and too few components.
    const Case cases[] = {
        {"level=3", "orvo: --set level=3: \"level\" names more than one parameter; use one of: "
                    "Output.level, Extra.level\n"},
        {"nothing=1", "orvo: --set nothing=1: no parameter is called \"nothing\"\n"},
        {"value=abc", "orvo: --set value=abc: \"abc\" does not fit parameter id 1 "
                      "(Output.value) (float): expected a finite number\n"},
        {"value=2", "orvo: --set value=2: \"2\" does not fit parameter id 1 (Output.value) "
                    "(float): expected a value in 0 .. 1\n"},
        {"tint=1,2", "orvo: --set tint=1,2: \"1,2\" does not fit parameter id 11 (Extra.tint) "
                     "(colour): expected three numbers separated by commas\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        fs::remove(trace_);
        ProgramRun r = run({"render", "scene.json", traceSet(), "--set", c.set});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        // The trace setting itself is valid, so a missing file means that Open was never called.
        EXPECT_FALSE(fs::exists(trace_));
    }
}

TEST_F(OrvoProgram, CtrlCCancelsTheRenderAndKeepsWhatWasRendered) {
    ProgramRun r = run({"render", "scene.json", "--size", "4x6", "--set", "interruptAtRow=2",
                        "--frames", "0-4", traceSet()});
    // 130 is 128 + SIGINT (2). run() would report the same for a child killed by the signal, so
    // the message and the traced Close are what show an orderly end.
    EXPECT_EQ(r.status, 130);
    EXPECT_THAT(r.err, HasSubstr("orvo: render cancelled at frame 0; what was rendered is in "
                                 "render0000.png"));
    EXPECT_EQ(traceText().substr(traceText().find("Render")),
              "Render t=0\nCancelled at row 2\nClose\n");
    OIIO::ImageSpec spec;
    std::vector<float> px = readImage(dir_ / "render0000.png", spec);
    ASSERT_EQ(spec.height, 6);
    // Rows are 4 pixels of 4 channels, so y * 16 + 3 is the alpha of the first pixel in row y. The
    // signal is raised before row 2 is painted but acted on after it, so rows 0 to 2 are opaque
    // and 3 to 5 stay empty.
    for (int y = 0; y < 6; y++)
        EXPECT_EQ(px[size_t(y * 4 * 4 + 3)], y <= 2 ? 1.0f : 0.0f) << "row " << y;
    EXPECT_FALSE(fs::exists(dir_ / "render0001.png"));
}

TEST_F(OrvoProgram, ListsTheRendererParameters) {
    ProgramRun r = run({"params"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Output (block 0)\n"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex(" 1  value +float +default 0.5, range 0 .. 1\n"));
    // level exists in both blocks and is listed with its block name, while value and tint are
    // unique and stand alone.
    EXPECT_THAT(r.out,
                ::testing::ContainsRegex(" 5  Output.level +int +default 1, range 0 .. 10\n"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("11  tint +colour +default 1,1,1\n"));
}

TEST_F(OrvoProgram, SaysClearlyWhenThereIsNoRenderer) {
    fs::remove(dir_ / "plugins" / "TestRenderer.dlr");
    for (const auto& args :
         {std::vector<std::string>{"render"}, std::vector<std::string>{"params"}}) {
        ProgramRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "orvo: no renderer was found: no plug-in in " +
                             (dir_ / "plugins").string() + " offers a renderer class\n");
    }
}

TEST_F(OrvoProgram, RendersTheBuiltInCornellBoxWithoutAScene) {
    ProgramRun r = run({"render", "--size", "4x4", traceSet()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The built-in scene brings its own light, so no default light is added.
    EXPECT_THAT(traceText(), HasSubstr("Open camera=camera children=10 defaultLights=0 size=4x4"));
}

// An output that cannot be written is refused as a usage error before the scene is even
// read, not after the render.
TEST_F(OrvoProgram, RefusesAnOutputItCannotWriteBeforeRendering) {
    fs::create_directory(dir_ / "taken.png");
    // The link's target does not exist. The last check of this test proves that writing through
    // the link did not create it.
    fs::create_symlink(dir_ / "elsewhere.png", dir_ / "link.png");
    struct Case {
        std::string out;
        std::string message;
    };
    const Case cases[] = {
        {"x.jpg", "x.jpg: the image type is chosen by the extension, .png or .exr"},
        {"gone/x.png", "gone/x.png: cannot be written: the folder gone does not exist"},
        {"scene.json/x.png",
         "scene.json/x.png: cannot be written: scene.json is not a folder"},
        {"/proc/x.png", "/proc/x.png: cannot be written: the folder /proc is not writable ("},
        {"taken.png", "taken.png: cannot be written: it exists and is not a regular file"},
        {"link.png",
         "link.png: cannot be written: it is a symbolic link, and links are not followed for "
         "this file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        ProgramRun r = run({"render", "scene.json", "--out", c.out, traceSet()});
        // A refused output gives status 2, whereas failures such as an unreadable scene give 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("orvo: " + c.message));
        EXPECT_EQ(traceText(), "") << "nothing was rendered";
    }
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere.png"));
}

TEST_F(OrvoProgram, FailsWithAClearMessage) {
    std::ofstream(dir_ / "nocamera.json") << R"({"orvoScene": 1, "nodes": [{"name": "a"}]})";
    std::ofstream(dir_ / "broken.json") << R"({"orvoScene": 1, "nodes": [{"name": 3}]})";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"render", "missing.json"},
         "orvo: missing.json: cannot be read: No such file or directory\n"},
        {{"render", "broken.json"},
         "orvo: broken.json: /nodes/0/name: expected a string, found a number\n"},
        {{"render", "nocamera.json"}, "orvo: the scene has no camera to render from\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        // Compares from the last "orvo: " onwards, ignoring anything printed before it. If there
        // is none, the whole text is compared and so appears in the failure.
        const size_t bar = r.err.rfind("orvo: ");
        EXPECT_EQ(bar == std::string::npos ? r.err : r.err.substr(bar), c.message);
    }
}

} // namespace
