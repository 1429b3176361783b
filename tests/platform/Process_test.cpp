// Programs started by argument vector: arguments reach the program unchanged, descriptors
// are not inherited, the program has its own session, waits time out on the clock, nothing
// is left as a zombie.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Process.h"
#include <sstream>

namespace {

// A folder of the test's own, removed at the end.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/orvo-process-XXXXXX";
        const char* d = mkdtemp(pattern);
        path = d ? d : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    operator std::string() const { return path; }
    std::string operator+(const char* s) const { return path + s; }
    std::string path;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProcessTest, ArgumentsArriveAsGivenWithoutAShell) {
    const TempDir dir;
    const std::string out = dir + "/out";
    platform::ChildProcess p;
    std::string error;
    // A shell would expand these; as one argument each they are plain text.
    ASSERT_TRUE(p.start({"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$(id)", ";x"}, error))
        << error;
    EXPECT_EQ(p.wait(platform::kInfinite), 0);
    EXPECT_EQ(slurp(out), "a b|$(id)|;x|");
    EXPECT_FALSE(p.running());
}

TEST(ProcessTest, NoDescriptorIsInheritedAndTheSessionIsNew) {
    const TempDir dir;
    const std::string out = dir + "/fds";
    int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaked, 3);
    platform::ChildProcess p;
    std::string error;
    const std::string script =
        "ls /proc/self/fd > \"$0\"; cut -d' ' -f6 /proc/$$/stat >> \"$0\"; echo $$ >> \"$0\"";
    ASSERT_TRUE(p.start({"sh", "-c", script, out}, error)) << error;
    EXPECT_EQ(p.wait(platform::kInfinite), 0);
    close(leaked);
    std::istringstream lines(slurp(out));
    std::vector<std::string> v;
    for (std::string l; std::getline(lines, l);)
        v.push_back(l);
    ASSERT_GE(v.size(), 3u);
    for (size_t i = 0; i + 2 < v.size(); i++)
        EXPECT_LE(std::stoi(v[i]), 3) << "descriptor " << v[i] << " was inherited";  // 3: ls's own
    EXPECT_EQ(std::stoi(v[v.size() - 2]), std::stoi(v.back()));  // session leader
}

TEST(ProcessTest, WaitTimesOutOnTheTestClockAndTheDestructorReaps) {
    platform::TestClock clock;
    platform::setClock(&clock);
    pid_t pid = 0;
    {
        platform::ChildProcess p;
        std::string error;
        ASSERT_TRUE(p.start({"sleep", "30"}, error)) << error;
        pid = p.pid();
        std::thread advancer([&clock] {
            clock.awaitWaiters(1);
            clock.advance(100);
        });
        EXPECT_EQ(p.wait(50), std::nullopt);
        advancer.join();
        EXPECT_TRUE(p.running());
    }
    platform::setClock(nullptr);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);  // reaped: no longer our child
}

TEST(ProcessTest, MissingProgramsAndEmptyVectorsAreErrors) {
    platform::ChildProcess p;
    std::string error;
    EXPECT_FALSE(p.start({}, error));
    EXPECT_FALSE(p.start({"no-such-program-orvo"}, error));
    EXPECT_NE(error.find("not found"), std::string::npos);
    EXPECT_FALSE(platform::startDetached({"/nonexistent/prog"}, error));
    EXPECT_TRUE(platform::findProgram("sh").size() > 0);
}

TEST(ProcessTest, DetachedProgramsAreNotOurChildren) {
    const TempDir dir;
    std::string error;
    ASSERT_TRUE(platform::startDetached({"sh", "-c", "true", dir + "/d"}, error)) << error;
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // no child of ours is left
}

} // namespace
