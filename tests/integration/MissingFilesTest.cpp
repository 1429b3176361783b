// The missing-files check through the program: the list goes to the log and standard error
// and the render goes on.

#include "tests/integration/OrvoRun.h"

namespace {

using orvotest::OrvoRun;
using orvotest::readText;
namespace fs = std::filesystem;

class MissingFiles : public OrvoRun {};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

TEST_F(MissingFiles, TheListIsLoggedAndTheRenderGoesOn) {
    const std::string scene = ORVO_EXAMPLES "/missing-files.json";
    const std::string missing = ORVO_EXAMPLES "/textures/bricks-not-here.png";
    const auto r = run("check", {"render", scene, "--set", "checkmissfiles=1", "--size", "32x24",
                                 "--out", "out.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "out.png"));
    const std::string log = readText(dir_ / "orvo/OrvoLog.txt");
    EXPECT_EQ(count(log, "Checking for missing files."), 1u) << log;
    EXPECT_EQ(count(log, "The following files are missing:"), 1u);
    // One line, under the first object that uses the bitmap, one level deeper.
    EXPECT_EQ(count(log, "referred by"), 1u);
    const size_t line = log.find("\"" + missing + "\" referred by wall");
    ASSERT_NE(line, std::string::npos) << log;
    const size_t head = log.find("The following files are missing:");
    const size_t headStart = log.rfind('\n', head) + 1, lineStart = log.rfind('\n', line) + 1;
    EXPECT_GT(line - lineStart, head - headStart);
    EXPECT_NE(r.err.find("\"" + missing + "\" referred by wall"), std::string::npos) << r.err;

    // Without the switch there is no check.
    const auto plain = run("plain", {"render", scene, "--size", "32x24", "--out", "plain.png"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(count(readText(dir_ / "orvo/OrvoLog.txt"), "Checking for missing files."), 0u);
}
