/*
 * Runs the setup wizard on scripted text input and checks what it leaves behind: message boxes,
 * the INI file, the desktop shortcut, launcher starts and calls to the service manager. A test
 * usually turns an Answers record into a script with lines(), gives it to a wiztest::Driven, and
 * then calls run() on a DRWizard whose start folder is a temporary one. The Driven object has to
 * exist before run(), because it supplies the input and collects the output and boxes. The
 * launcher is a shell script that notes its arguments in a file, and the service manager is a
 * recording fake, so starts of both kinds can be read back.
 */
#include "drwizard/DRWizard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "drwizard/SpawnerActions.h"
#include "platform/Clock.h"
#include "tests/drwizard/WizardTestSupport.h"

namespace {

using wiztest::readFile;
using wiztest::TempFolder;
using wiztest::writeFile;
namespace fs = std::filesystem;

// Records what the wizard asks of the service manager; fails at a chosen step.
class FakeServices final : public ServiceControl {
public:
    int failAt = 0; // 1 manager, 2 service, 3 start
    std::vector<std::string> calls;
    bool openManager(std::string& error) override { return step(1, "manager", error); }
    bool openService(const std::string& name, std::string& error) override {
        return step(2, "open " + name, error);
    }
    bool startService(const std::string& name, std::string& error) override {
        return step(3, "start " + name, error);
    }

private:
    // The call is recorded before the failure is decided, so a failing step is listed too: failAt
    // 2 leaves two calls. Steps count from 1, so the default 0 lets all of them succeed.
    bool step(int n, const std::string& call, std::string& error) {
        calls.push_back(call);
        if (failAt == n) {
            error = "step " + std::to_string(n) + " failed";
            return false;
        }
        return true;
    }
};

// The defaults choose the standard application with a desktop shortcut and no start on exit. SetUp
// fills in the three paths.
struct Answers {
    bool service = false;
    bool shortcut = true;
    std::string temp, app, spawner;
    bool startOnExit = false;
};

// Writes one command per line for the four pages: the first is passed over, the second takes the
// mode (201 service, 202 application) and the shortcut box, the third the three paths, and the
// fourth the start box and finish. The finish command must stay last, since tests append to the
// script or replace that word.
std::string lines(const Answers& a) {
    return std::string("next\n") + (a.service ? "choose 201\n" : "choose 202\n") +
           (a.shortcut ? "check 1002\n" : "uncheck 1002\n") + "next\n" + "set 209 " + a.temp +
           "\nset 207 " + a.app + "\nset 211 " + a.spawner + "\nnext\n" +
           (a.startOnExit ? "check 218\n" : "") + "finish\n";
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = folder_ / "home";
        fs::create_directories(home_ + "/Desktop");
        fs::create_directories(folder_ / "temp");
        fs::create_directories(folder_ / "spawner");
        // Both variables are redirected before a wizard is created, so that the desktop it looks
        // up lies inside the temporary folder.
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
        // The launcher notes each start in launched.txt beside itself.
        writeFile(folder_ / "spawner/OrvoSpawner50",
                  "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/launched.txt\"\n",
                  fs::perms(0755));
        answers_.temp = folder_ / "temp";
        answers_.app = ORVO_PROGRAM;
        answers_.spawner = folder_ / "spawner";
    }
    // Waits (up to ten seconds) for the launcher to note a start; its lines.
    std::string launched() {
        const std::string file = folder_ / "spawner/launched.txt";
        for (int i = 0; i < 200 && !fs::exists(file); i++)
            usleep(50000);
        // The shell creates the file when it opens it for appending, a moment before echo writes
        // into it. The extra pause gives the text time to arrive.
        usleep(50000);
        return readFile(file);
    }
    TempFolder folder_;
    std::string home_;
    Answers answers_;
    FakeServices services_;
};

} // namespace

TEST_F(Wizard, DirectoriesAreValidatedInOrderWithTheirMessages) {
    writeFile(folder_ / "no-version-here.txt", "plain text");
    fs::path deep = folder_.path();
    // Each round adds a separator and 40 letters, so the path passes 260 characters while every
    // single folder name stays short enough for the file system.
    while (deep.string().size() <= 260)
        deep /= std::string(40, 'd');
    // The long path really exists, so its length is the only reason left to refuse it.
    fs::create_directories(deep);
    const std::string tempMsg = "The temp path does not seem to be valid.";
    const std::string appMsg = "The application name does not seem to be valid";
    const std::string iniMsg = "The OrvoSpaner INI path name does not seem to be valid.";
    const std::string versionMsg =
        "The application version seems to be incorrect.\rPlease verify that you have enough "
        "priviliges to open the application\r and that the application is the right 3ds "
        "MAX/VIZ file.";
    // Each case fills in valid values up to the field under test. The temp cases leave the later
    // fields empty and still expect only the temp message, which shows that checking stops at the
    // first failure.
    const struct {
        const char* name;
        std::string temp, app, spawner, message;
    } cases[] = {
        {"short temp", "/t", "", "", tempMsg},
        {"missing temp", folder_ / "nothing", "", "", tempMsg},
        {"temp path too long", deep.string(), "", "", tempMsg},
        {"nine characters", answers_.temp, "/bin/true", "", appMsg},
        {"missing program", answers_.temp, folder_ / "no-such-program", "", appMsg},
        {"short spawner folder", answers_.temp, ORVO_PROGRAM, "sp", iniMsg},
        {"no version", answers_.temp, folder_ / "no-version-here.txt", answers_.spawner, versionMsg},
    };
    // The nine character case counts only if the program exists; otherwise it would be refused as
    // missing and say nothing about the length rule.
    ASSERT_TRUE(fs::exists("/bin/true"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After the refused next, the wizard is still on the third page, where cancel closes it
        // and run() returns 0.
        wiztest::Driven d("next\nnext\nset 209 " + c.temp + "\nset 207 " + c.app +
                          "\nset 211 " + c.spawner + "\nnext\ncancel\n");
        DRWizard w(folder_.path().string(), services_);
        EXPECT_EQ(w.run(), 0);
        ASSERT_EQ(d.boxTexts(), std::vector<std::string>{c.message});
        const std::string out = d.out.str();
        EXPECT_EQ(out.find("page 4 of 4"), std::string::npos);
        const MessageBoxRequest box = d.boxes.boxes()[0];
        EXPECT_EQ(box.caption, c.message == tempMsg ? "OrvoSpawner error" : "OrvoSpawner");
        EXPECT_EQ(box.icon(), MB_ICONERROR);
        // Only this case passes the path checks and gets as far as reading the version, so only
        // here does label 217 show the error text.
        if (c.message == versionMsg)
            EXPECT_NE(out.find("217 label \"<err>\""), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(folder_ / "spawner/OrvoSpawner.ini"));
}

TEST_F(Wizard, RelativePathsStartAtTheStartFolderAndTheCurrentDirectoryStays) {
    const fs::path before = fs::current_path();
    Answers a = answers_;
    // The temp and spawner paths are relative and must be resolved against the folder given to the
    // constructor. The INI file then holds the full temp path.
    a.temp = "temp";
    a.spawner = "./spawner/";
    a.shortcut = false;
    wiztest::Driven d(lines(a));
    DRWizard w(folder_.path().string(), services_);
    EXPECT_EQ(w.run(), 0);
    // The current directory belongs to the whole process, so resolving paths must not move it.
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(readFile(folder_ / "spawner/OrvoSpawner.ini"),
              "[Directories]\nTempDir=" + (folder_ / "temp") + "\nAppName=" + ORVO_PROGRAM +
                  "\n");
    // Label 217 shows the version read from the program, the counterpart of the error text for a
    // file without one.
    EXPECT_NE(d.out.str().find("217 label \"orvo 5.0\""), std::string::npos);
}

TEST_F(Wizard, SummaryLinesEndInCarriageReturnLineFeed) {
    DRWizard w(folder_.path().string(), services_);
    // The fields are set directly and run() is never called, so these folders need not exist.
    w.spawnerDir = "/r/spawn";
    w.tempDir = "/r/t";
    w.appName = "/r/orvo";
    w.mode = kModeService;
    w.createShortcut = 1;
    EXPECT_EQ(w.summary(), "Save the following info to \"/r/spawn/OrvoSpawner.ini\":\r\n"
                           "   OrvoSpawner temp dir: \"/r/t\"\r\n"
                           "   Application name: \"/r/orvo\"\r\n"
                           "Register the OrvoSpawner service\r\n"
                           "Create a shortcut to the spawner on the desktop\r\n");
    // The service line and the shortcut line each depend on their own setting. With both off, the
    // three lines about the INI file remain.
    w.mode = kModeApplication;
    w.createShortcut = 0;
    EXPECT_EQ(w.summary(), "Save the following info to \"/r/spawn/OrvoSpawner.ini\":\r\n"
                           "   OrvoSpawner temp dir: \"/r/t\"\r\n"
                           "   Application name: \"/r/orvo\"\r\n");
}

TEST_F(Wizard, AFailedFinishShowsItsBoxAndStays) {
    // Permission bits do not stop root, so the write would succeed and there would be no failure
    // to look at.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    // Mode 0555 still lets the folder be found and entered, so the third page accepts it and the
    // failure comes only when finish writes the INI file.
    fs::permissions(folder_ / "spawner", fs::perms(0555));
    wiztest::Driven d(lines(answers_) + "back\ncancel\n");
    DRWizard w(folder_.path().string(), services_);
    EXPECT_EQ(w.run(), 0);
    // Write access is restored ahead of the assertions, because a failed ASSERT leaves the test at
    // once and the folder's contents could not be deleted afterwards.
    fs::permissions(folder_ / "spawner", fs::perms(0755));
    ASSERT_EQ(d.boxes.boxes().size(), 1u);
    const MessageBoxRequest box = d.boxes.boxes()[0];
    EXPECT_EQ(box.caption, "DR Wizard Error");
    // Searching backwards from position 0 makes this a test of the prefix. The system's own error
    // text follows it and is not compared.
    EXPECT_EQ(box.text.rfind("Could not write to settings file: \"" + (folder_ / "spawner") +
                                 "/OrvoSpawner.ini\".\rError message: ",
                             0),
              0u)
        << box.text;
    // The box belongs to the wizard's window, which is still open at this point. Boxes for a
    // failed service start come without an owner.
    EXPECT_NE(box.owner, nullptr);
    // Back worked: the wizard was still open on its last page.
    EXPECT_NE(d.out.str().rfind("page 3 of 4"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "spawner/launched.txt"));
}

TEST_F(Wizard, CancellingWritesNothingAndStartsNothing) {
    Answers a = answers_;
    a.startOnExit = true;
    std::string input = lines(a);
    // The last match is replaced because the paths earlier in the script could contain the same
    // word. All answers, including start on exit, are therefore given before the cancel.
    input.replace(input.rfind("finish"), 6, "cancel");
    wiztest::Driven d(input);
    DRWizard w(folder_.path().string(), services_);
    // Cancelling counts as a normal end: run() returns 0, as it does after a successful finish.
    EXPECT_EQ(w.run(), 0);
    EXPECT_FALSE(fs::exists(folder_ / "spawner/OrvoSpawner.ini"));
    EXPECT_TRUE(fs::is_empty(home_ + "/Desktop"));
    EXPECT_TRUE(services_.calls.empty());
}

TEST_F(Wizard, StandardApplicationStartsTheLauncherWithStdappWithOrWithoutAShortcut) {
    for (bool shortcut : {true, false}) {
        SCOPED_TRACE(shortcut);
        // The launcher appends to its file, and launched() waits only until the file exists. A
        // file left from the first round would end that wait early and add a second line.
        fs::remove(folder_ / "spawner/launched.txt");
        fs::remove(home_ + "/Desktop/OrvoSpawner50.desktop");
        Answers a = answers_;
        a.shortcut = shortcut;
        a.startOnExit = true;
        wiztest::Driven d(lines(a));
        DRWizard w(folder_.path().string(), services_);
        EXPECT_EQ(w.run(), 0);
        // The whole content is compared, so this also proves that the launcher was started exactly
        // once and with no other argument.
        EXPECT_EQ(launched(), "-stdapp\n");
        EXPECT_EQ(fs::exists(home_ + "/Desktop/OrvoSpawner50.desktop"), shortcut);
        EXPECT_TRUE(services_.calls.empty());
    }
}

TEST_F(Wizard, ServiceWithoutStartOnExitInstallsButDoesNotStart) {
    Answers a = answers_;
    a.service = true;
    a.shortcut = false;
    wiztest::Driven d(lines(a));
    DRWizard w(folder_.path().string(), services_);
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(readFile(folder_ / "spawner/launched.txt"), "-service\n"); // waited for
    // Installing goes through the launcher alone. The service manager is used only for the start
    // on exit.
    EXPECT_TRUE(services_.calls.empty());

    a.startOnExit = true;
    wiztest::Driven again(lines(a));
    DRWizard w2(folder_.path().string(), services_);
    EXPECT_EQ(w2.run(), 0);
    // The first run made no calls, so the shared fake holds just those of the second: manager,
    // open, start, in that order.
    EXPECT_EQ(services_.calls,
              (std::vector<std::string>{"manager", "open OrvoSpawner 50", "start OrvoSpawner 50"}));
}

TEST_F(Wizard, ServiceStartFailuresShowTheirBoxesAndFailTheRun) {
    // The last column counts the calls up to and including the failing one, so a later step that
    // was still attempted would show.
    const struct {
        int failAt;
        const char* text;
        size_t calls;
    } cases[] = {
        {1, "Could not open Service Manager.\rError text: step 1 failed", 1},
        {2, "Could not open Orvo Spawner service.\rError text: step 2 failed", 2},
        {3, "Could not start Orvo Spawner service.\rError text: step 3 failed", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        // A fresh fake for each round keeps the calls of earlier rounds out of the count.
        FakeServices services;
        services.failAt = c.failAt;
        Answers a = answers_;
        a.service = true;
        a.shortcut = false;
        a.startOnExit = true;
        wiztest::Driven d(lines(a));
        DRWizard w(folder_.path().string(), services);
        // A failed start makes the run return 1 even though the installation before it went
        // through.
        EXPECT_EQ(w.run(), 1);
        ASSERT_EQ(d.boxTexts(), std::vector<std::string>{c.text});
        EXPECT_EQ(d.boxes.boxes()[0].caption, "DR Wizard error");
        EXPECT_EQ(d.boxes.boxes()[0].owner, nullptr);
        EXPECT_EQ(services.calls.size(), c.calls);
    }
}

TEST_F(Wizard, InstallerStillRunningAfterTenSecondsOfTheClockEndsTheProgram) {
    // The script writes its process id and then uses exec, so sleep takes over that same id. The
    // kill at the end therefore reaches the sleeping process itself and not just a parent shell.
    writeFile(folder_ / "spawner/OrvoSpawner50",
              "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/installer.pid\"\nexec sleep 600\n",
              fs::perms(0755));
    Answers a = answers_;
    a.service = true;
    a.shortcut = false;
    a.startOnExit = true;
    wiztest::Driven d(lines(a));
    platform::TestClock clock;
    // The test clock is installed before the wizard runs, so the wizard's time limit moves only
    // when the test advances it and no real ten seconds pass.
    platform::setClock(&clock);
    DRWizard w(folder_.path().string(), services_);
    int status = -1;
    // run() blocks until the clock moves, so it needs a thread of its own while this one advances
    // the time.
    std::thread run([&] { status = w.run(); });
    // The clock may move only once the wizard is waiting on it. An earlier advance could fall
    // before the wizard takes its start time and would not count towards the limit.
    ASSERT_TRUE(clock.awaitWaiters(1));
    clock.advance(kInstallWaitMs - 1);
    ASSERT_TRUE(clock.awaitWaiters(1)); // still waiting one millisecond before the end
    clock.advance(1);
    // Joining comes before status is read, so the value written by the other thread is complete
    // and visible here.
    run.join();
    // The clock is a local object, so the platform must stop using it before the test returns.
    platform::setClock(nullptr);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(d.boxTexts(), std::vector<std::string>{
                                "Timeout waiting for the service to be installed. You can check "
                                "and see later if its installed and start it manually."});
    EXPECT_EQ(d.boxes.boxes()[0].caption, "DR Error");
    // Start on exit was requested, but an installation that did not finish in time skips it.
    EXPECT_TRUE(services_.calls.empty());
    // The installer was left running; the test ends it.
    for (int i = 0; i < 200 && readFile(folder_ / "spawner/installer.pid").empty(); i++)
        usleep(50000);
    const pid_t pid = pid_t(std::atoi(readFile(folder_ / "spawner/installer.pid").c_str()));
    // An empty or unreadable file gives 0, and kill with pid 0 would signal the test's whole
    // process group.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, SIGKILL), 0);
    // Collects the killed installer if it is a child of this process, so that no zombie is left.
    waitpid(pid, nullptr, 0);
}
