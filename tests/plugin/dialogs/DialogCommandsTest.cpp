// `orvo dialog`, `orvo presets` and `orvo props` on the example Cornell box, from a layout of
// their own (bin/orvo, lib/, plugins/ORender50.dlr) with private configuration and state
// folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// search in the tests.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The outcome of one program run. The status stays -1 unless the program yields an exit code.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Each test gets a folder holding a copy of the program, links to its libraries and the renderer
// plug-in, and later its configuration, state and captured output. Nothing carries over between
// tests, but several runs inside one test share the folder, which lets a preset saved by one
// process be loaded by the next.
class DialogCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvo-dialogs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "plugins");
        fs::copy_file(ORVO_PROGRAM, dir / "bin" / "orvo");
        // The libraries are found from the built program by going up two levels: /b/bin/orvo leads
        // to /b/lib.
        fs::create_directory_symlink(fs::path(ORVO_PROGRAM).parent_path().parent_path() / "lib", dir / "lib");
        fs::create_symlink(ORENDER_PLUGIN, dir / "plugins" / "ORender50.dlr");
        scene = std::string(ORVO_EXAMPLES) + "/cornell-box.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program with the given arguments and waits for it to end. A small shell script only
    // redirects the two output streams; "$0" is the program and "$@" its arguments, so quotes and
    // spaces in them are not interpreted again. Since exec replaces the shell, the exit status is
    // the program's own. Each run overwrites the captured output of the one before.
    ProgramRun orvo(std::vector<std::string> args) {
        std::vector<std::string> argv = {"env", "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                         "XDG_STATE_HOME=" + (dir / "state").string(), "sh", "-c",
                                         "exec \"$0\" \"$@\" >\"$ORVO_OUT\" 2>\"$ORVO_ERR\""};
        // The assignments must come before "sh", because env takes the first word without an
        // equals sign as the command. Index 3 is just behind "env" and the two folder variables,
        // and index 4 follows the entry inserted here.
        argv.insert(argv.begin() + 3, "ORVO_OUT=" + (dir / "out").string());
        argv.insert(argv.begin() + 4, "ORVO_ERR=" + (dir / "err").string());
        argv.push_back((dir / "bin" / "orvo").string());
        argv.insert(argv.end(), args.begin(), args.end());
        platform::ChildProcess p;
        std::string error;
        ProgramRun r;
        EXPECT_TRUE(p.start(argv, error)) << error;
        r.status = p.wait(platform::kInfinite).value_or(-1);
        r.out = readText(dir / "out");
        r.err = readText(dir / "err");
        return r;
    }
    // The path follows from XDG_CONFIG_HOME as set for each run, so tests read the file the
    // program itself wrote.
    fs::path presetsFile() { return dir / "config" / "orvo" / "orvo.cfg"; }

    fs::path dir;
    std::string scene;
};

TEST_F(DialogCommandsTest, PageAsTheHostOpensIt) {
    ProgramRun r = orvo({"dialog", scene});
    ASSERT_EQ(r.status, 0) << r.err;
    const char* titles[] = {"Override output settings", "Global switches", "Image sampler (Antialiasing)",
                            "Depth of field/Antialiasing filter", "Indirect illumination (GI)",
                            "Advanced irradiance map parameters", "Global photon map", "Caustics", "Environment",
                            "Motion blur", "QMC Sampler", "G-Buffer/Color mapping", "Camera", "System", "About Orvo"};
    size_t at = 0;
    for (int i = 0; i < 15; i++) {
        // Only rollup 2 is expected to be open at the start; the other fourteen are closed.
        const std::string head = "[" + std::to_string(i) + "] " + titles[i] + (i == 2 ? " (open" : " (closed");
        size_t found = r.out.find(head, at);
        ASSERT_NE(found, std::string::npos) << head;
        // The next search starts at this heading, so the titles must appear in page order and not
        // merely somewhere in the text.
        at = found;
    }
    EXPECT_NE(r.out.find("450 checkbox \"Distributed rendering\" = 0 (system_networkRender) disabled"), std::string::npos);
    EXPECT_NE(r.out.find("452 button \"Settings...\" disabled"), std::string::npos);
    EXPECT_NE(r.out.find("selected []"), std::string::npos);  // list 615: no channel
    EXPECT_NE(r.out.find("610 label \"Irradiance map has 0 samples"), std::string::npos);
    // The plug-in's listing goes to the error stream, which keeps standard output for the page
    // alone.
    EXPECT_NE(r.err.find("\nListing aa filters:\n"), std::string::npos);
}

TEST_F(DialogCommandsTest, ActionsJsonAndTheSavedScene) {
    // The actions run in the order given, and the order matters: control 885 takes a selection
    // only after the click on 320. The second run below leaves that click out and gets a refusal
    // because 885 is disabled.
    ProgramRun r = orvo({"dialog", scene, "--json", "--do", "320 click", "--do", "885 select High", "--do",
                  "615 select Z-value|Normal", "--save", (dir / "saved.json").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json page = nlohmann::json::parse(r.out);
    // Controls are indexed by id so that the checks do not depend on their position in the array.
    // Dialog 4 is the indirect illumination rollup.
    std::map<int, nlohmann::json> gi;
    for (const auto& c : page["dialogs"][4]["controls"])
        gi[c["id"].get<int>()] = c;
    EXPECT_EQ(gi[885]["value"], "High");
    // Choosing the preset in 885 also fills in the dependent control 378 and leaves 382 disabled.
    EXPECT_EQ(gi[378]["value"], "-3");
    EXPECT_EQ(gi[382]["enabled"], false);
    EXPECT_EQ(page["dialogs"][4]["open"], false);
    const std::string saved = readText(dir / "saved.json");
    EXPECT_NE(saved.find("\"gi_irradmap_preset\""), std::string::npos);

    // An action a user could not do fails the command, after the others.
    r = orvo({"dialog", scene, "--do", "885 select High", "--do", "99999 click"});
    EXPECT_EQ(r.status, 1);
    // Both complaints are expected, which shows that a refused action does not stop the ones after
    // it.
    EXPECT_NE(r.err.find("action \"885 select High\" refused: control 885 is disabled"), std::string::npos);
    EXPECT_NE(r.err.find("there is no control 99999"), std::string::npos);
}

TEST_F(DialogCommandsTest, PresetsSaveListAndLoad) {
    ProgramRun r = orvo({"presets", scene, "save", "Test", "--rollouts", "QMC Sampler"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison covers every byte: CRLF line ends, floats with six decimals, and integers and
    // switches without any.
    EXPECT_EQ(readText(presetsFile()),
              "preset \"Test\" {\r\n  rollup 11 \"QMC Sampler\" {\r\n"
              "    parameter 94 \"qmc_lockToPixels\" 1\r\n    parameter 95 \"qmc_adaptToResult\" 1.000000\r\n"
              "    parameter 96 \"qmc_adaptive_amount\" 0.850000\r\n"
              "    parameter 97 \"qmc_adaptive_threshold\" 0.005000\r\n"
              "    parameter 148 \"qmc_adaptive_minSamples\" 15\r\n  }\r\n}\r\n");
    // Each command is a new process, so the list can only come from the file on disk.
    r = orvo({"presets", scene, "list"});
    EXPECT_EQ(r.out, "Test\n");
    r = orvo({"presets", scene, "load", "Test", "--save", (dir / "loaded.json").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "loaded.json"));
    // Names are written between double quotes, so one inside the name would end it early.
    r = orvo({"presets", scene, "save", "Bad\"Name"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("double quote"), std::string::npos);
}

TEST_F(DialogCommandsTest, PropertiesWrittenOnClose) {
    // One click switches "Generate GI" off for the floor. The page shows the new value, and the
    // saved scene holds it as text in the node's user properties.
    ProgramRun r = orvo({"props", "objects", scene, "--select", "floor", "--do", "1300 click", "--save",
                  (dir / "props.json").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Orvo object properties (dialog 128)"), std::string::npos);
    EXPECT_NE(r.out.find("1300 checkbox \"Generate GI\" = 0"), std::string::npos);
    const nlohmann::json saved = nlohmann::json::parse(readText(dir / "props.json"));
    // Without this flag a saved scene that lacks the floor node would skip every check in the loop
    // and pass.
    bool found = false;
    for (const auto& n : saved["nodes"])
        if (n["name"] == "floor") {
            found = true;
            const std::string props = n.value("userProps", "");
            EXPECT_NE(props.find("Orvo_GI_Generate = false"), std::string::npos) << props;
            // The shadow colour was not touched by any action, so closing the dialog writes more
            // than the changed values.
            EXPECT_NE(props.find("Orvo_Matte_ShadowColor = [0,0,0]"), std::string::npos);
        }
    EXPECT_TRUE(found);
    // A selection that matches no node fails the command.
    r = orvo({"props", "lights", scene, "--select", "nothing-here"});
    EXPECT_EQ(r.status, 1);
}

} // namespace
