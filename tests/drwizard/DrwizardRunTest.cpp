// The programs drwizard and OrvoSpawner50 as a user runs them: the wizard in a terminal with
// its answers piped in, and the launcher it sets up.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Starts the built wizard and launcher as separate processes in a scratch folder and judges them
// by exit status, captured output and the files they leave behind. The fixture makes fresh home,
// temp and spawner folders for each test. run() feeds the answers from a file and waits for the
// program it started, while awaitFile() polls for the work of a program that outlives it. Small
// shell scripts take the place of the launcher or the render program and write down the arguments
// they receive.
extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text, fs::perms perms) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/orvo-drwizard-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ / "home/Desktop");
        fs::create_directories(dir_ / "temp");
        fs::create_directories(dir_ / "spawner");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs argv in dir_ with `input` on standard input, HOME in the test's folder and no
    // service manager to reach; the exit status.
    int run(const std::vector<std::string>& args, const std::string& input, std::string& out) {
        // With a plain file as standard input, the program meets end of input after the last
        // answer instead of waiting for more.
        writeFile(dir_ / "input", input, fs::perms(0600));
        // This is the whole environment of the child; nothing is inherited from the test. envp
        // points into these strings, so the vector must stay unchanged until the spawn is done.
        std::vector<std::string> env{"HOME=" + (dir_ / "home").string(),
                                     "XDG_CONFIG_HOME=" + (dir_ / "home/.config").string(),
                                     "PATH=/usr/bin:/bin",
                                     "ORVO_SYSTEMCTL=/nonexistent/systemctl",
                                     // A launcher copied out of the build finds its libraries.
                                     "LD_LIBRARY_PATH=" +
                                         (fs::path(SPAWNER_PROGRAM).parent_path().parent_path() /
                                          "lib")
                                             .string()};
        std::vector<char*> envp, argv;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // argv needs writable char pointers and args is const, hence the copy.
        std::vector<std::string> a = args;
        for (std::string& s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string in = (dir_ / "input").string(), o = (dir_ / "output").string();
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        // O_TRUNC lets a second run in the same test start with empty output. Standard error is
        // not redirected.
        posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Answers such as "temp" are relative and resolve against dir_ because of this change of
        // folder.
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
        pid_t pid = 0;
        // Stays -1 if the program cannot be started, a value that no exit status can equal.
        int status = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            int ws = 0;
            waitpid(pid, &ws, 0);
            // Death by a signal is reported as a shell does it: signal 11 gives 139, so a crash is
            // not taken for an ordinary failure with status 1.
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        posix_spawn_file_actions_destroy(&fa);
        out = readFile(o);
        return status;
    }

    // Waits up to ten seconds for a file a detached program writes.
    std::string awaitFile(const fs::path& p) {
        // 200 rounds of 50 ms make the ten seconds. The loop looks for a newline and not just for
        // the file, because the shell creates the file before echo fills it. After a timeout the
        // caller gets whatever is there, possibly nothing, and its comparison fails.
        for (int i = 0; i < 200 && readFile(p).find('\n') == std::string::npos; i++)
            usleep(50000);
        return readFile(p);
    }

    fs::path dir_;
};

} // namespace

TEST_F(Programs, DrwizardWithPipedAnswersSetsUpTheLauncher) {
    writeFile(dir_ / "spawner/OrvoSpawner50",
              "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/launched.txt\"\n", fs::perms(0755));
    // The line after "click 208" is the program path, which must come back as AppName in the
    // settings. The folders are given as relative names, yet the settings are expected to hold the
    // absolute path of temp.
    const std::string input = "next\n"
                              "choose 202\n"
                              "next\n"
                              "set 209 temp\n"
                              "click 208\n" ORVO_PROGRAM "\n"
                              "set 211 spawner\n"
                              "next\n"
                              "check 218\n"
                              "finish\n";
    std::string out;
    EXPECT_EQ(run({DRWIZARD_PROGRAM}, input, out), 0) << out;
    EXPECT_NE(out.find("Welcome to the Orvo for 3dsmax/AutodeskVIZ 5.x"), std::string::npos);
    EXPECT_NE(out.find("-- Choose MAX/VIX exe location --"), std::string::npos);
    EXPECT_NE(out.find("217 label \"orvo 5.0\""), std::string::npos);
    EXPECT_EQ(readFile(dir_ / "spawner/OrvoSpawner.ini"),
              "[Directories]\nTempDir=" + (dir_ / "temp").string() + "\nAppName=" +
                  ORVO_PROGRAM + "\n");
    // run() waits for the wizard only, so the launcher's script may still be running here and its
    // file has to be awaited.
    EXPECT_EQ(awaitFile(dir_ / "spawner/launched.txt"), "-stdapp\n");
    const std::string link = readFile(dir_ / "home/Desktop/OrvoSpawner50.desktop");
    EXPECT_NE(link.find("Exec=\"" + (dir_ / "spawner/OrvoSpawner50").string() + "\"\n"),
              std::string::npos);
}

TEST_F(Programs, DrwizardEndsWithOneWhenAnActionFails) {
    // With no desktop folder the shortcut cannot be made, which is the one failure this test
    // provokes.
    fs::remove(dir_ / "home/Desktop");
    writeFile(dir_ / "spawner/OrvoSpawner50", "#!/bin/sh\n", fs::perms(0755));
    std::string out;
    EXPECT_EQ(run({DRWIZARD_PROGRAM},
                  "next\nchoose 202\nnext\nset 209 temp\nset 207 " ORVO_PROGRAM
                  "\nset 211 spawner\nnext\nfinish\n\n",
                  out),
              1);
    EXPECT_NE(out.find("Could not create desktop shortcut."), std::string::npos);
    // Cancelled at once: nothing to fail.
    EXPECT_EQ(run({DRWIZARD_PROGRAM}, "cancel\n", out), 0);
}

TEST_F(Programs, LauncherRunsTheProgramOfItsSettingsAsARenderServer) {
    // The blank in the folder name shows whether the path reaches the host as one argument.
    const fs::path farm = dir_ / "render farm";
    fs::create_directories(farm);
    fs::copy_file(SPAWNER_PROGRAM, farm / "OrvoSpawner50");
    // Each argument goes on a line of its own in brackets, so a path split at its blank would show
    // up as two lines.
    writeFile(farm / "host",
              "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" + (dir_ / "args").string() +
                  "\"\n",
              fs::perms(0755));
    writeFile(farm / "OrvoSpawner.ini",
              "[Directories]\nTempDir=/tmp\nAppName=" + (farm / "host").string() + "\n",
              fs::perms(0644));
    std::string out;
    for (const char* mode : {"-stdapp", "-service"}) {
        // Removes the record of the previous mode, which would otherwise satisfy the check even if
        // the host was not started.
        fs::remove(dir_ / "args");
        EXPECT_EQ(run({(farm / "OrvoSpawner50").string(), mode}, "", out), 0) << mode;
        // Both modes must give the same host arguments, and the mode itself is not handed on. The
        // file is read without waiting, so the launcher may not return before the host has written
        // it.
        EXPECT_EQ(readFile(dir_ / "args"), "[server]\n[--root]\n[" + farm.string() + "]\n");
    }
    EXPECT_EQ(run({(farm / "OrvoSpawner50").string(), "-bogus"}, "", out), 2);
    std::vector<std::string> before;
    for (auto& e : fs::directory_iterator(farm))
        before.push_back(e.path().filename().string());
    // The three are the launcher, the host script and the settings; the script's record goes to
    // dir_, outside this folder.
    EXPECT_EQ(before.size(), 3u); // it wrote nothing
}
