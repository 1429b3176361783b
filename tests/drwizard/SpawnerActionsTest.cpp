/*
 * Exercises the desktop shortcut, the start of the launcher and the systemctl calls against a
 * temporary home folder. The fixture points the environment there before each test, so lookups and
 * written files stay inside it. Scripts stand in for the launcher and systemctl and record their
 * arguments, which the tests then compare word for word.
 */
#include "drwizard/SpawnerActions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/drwizard/WizardTestSupport.h"

namespace {

using wiztest::readFile;
using wiztest::TempFolder;
using wiztest::writeFile;
namespace fs = std::filesystem;

class Actions : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = folder_ / "home";
        fs::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        // Set as well as HOME, since a value inherited from the session would lead to the real
        // user's configuration.
        setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    }
    // The variable belongs to the whole process; left set, it would point later tests at a script
    // in a deleted folder.
    void TearDown() override { unsetenv("ORVO_SYSTEMCTL"); }
    TempFolder folder_;
    std::string home_;
};

} // namespace

TEST_F(Actions, DesktopFolderComesFromTheUserDirsFileElseHomeDesktop) {
    // The Desktop folder does not exist at this point, so the answer is only a path and no promise
    // that it can be written to.
    EXPECT_EQ(desktopFolder(), home_ + "/Desktop");
    fs::create_directories(home_ + "/.config");
    writeFile(home_ + "/.config/user-dirs.dirs",
              "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(desktopFolder(), home_ + "/Schreibtisch");
    writeFile(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ(desktopFolder(), "/srv/desk");
}

TEST_F(Actions, ExecValuesAreQuotedByTheDesktopEntryRules) {
    // Two rounds of escaping apply. Quoting puts a backslash before a quote, backtick, dollar sign
    // or backslash, then the string rule doubles every backslash. A quote thus ends up behind two
    // backslashes and a single backslash becomes four. A percent sign is doubled because it would
    // otherwise begin a field code.
    const struct {
        const char* program;
        const char* value;
    } cases[] = {
        {"/opt/orvo/OrvoSpawner50", "\"/opt/orvo/OrvoSpawner50\""},
        {"/my render/spawner", "\"/my render/spawner\""},
        {"/a\"b/$x`y", "\"/a\\\\\"b/\\\\$x\\\\`y\""},
        {"/back\\slash/100%", "\"/back\\\\\\\\slash/100%%\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktopExecValue(c.program), c.value) << c.program;
}

TEST_F(Actions, ShortcutIsNamedAfterTheProgramWithoutItsExtension) {
    fs::create_directories(home_ + "/Desktop");
    // This target is never created: the shortcut has to be written without the program being
    // there.
    const std::string target = folder_ / "my spawner/OrvoSpawner50.exe";
    ASSERT_EQ(createDesktopShortcut(target, "OrvoSpawner"), 0);
    const std::string link = home_ + "/Desktop/OrvoSpawner50.desktop";
    EXPECT_EQ(readFile(link), "[Desktop Entry]\nType=Application\nName=OrvoSpawner50\n"
                              "Comment=OrvoSpawner\nExec=\"" +
                                  target + "\"\nTerminal=false\n");
    struct stat st {};
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Actions, ShortcutFailsWithoutADesktopAndNeverWritesThroughALink) {
    // The missing desktop folder is an error and is not created on the way.
    EXPECT_EQ(createDesktopShortcut(folder_ / "OrvoSpawner50", "OrvoSpawner"), 1);
    fs::create_directories(home_ + "/Desktop");
    writeFile(folder_ / "victim", "keep");
    // A link already sits under the shortcut's name. Following it would overwrite the victim, so
    // the call must fail and leave the text "keep" alone.
    fs::create_symlink(folder_ / "victim", home_ + "/Desktop/OrvoSpawner50.desktop");
    EXPECT_EQ(createDesktopShortcut(folder_ / "OrvoSpawner50", "OrvoSpawner"), 1);
    EXPECT_EQ(readFile(folder_ / "victim"), "keep");
}

TEST_F(Actions, InstallerThatCannotStartReportsTheSystemError) {
    std::string error;
    // The folder was never made, so the errno value itself comes back as the result.
    EXPECT_EQ(installService(folder_ / "empty", error), ENOENT);
    EXPECT_FALSE(error.empty());
    fs::create_directories(folder_ / "noexec");
    // Mode 0644 lacks the execute bit, which turns the failure from ENOENT into EACCES.
    writeFile(folder_ / "noexec/OrvoSpawner50", "#!/bin/sh\n", fs::perms(0644));
    EXPECT_EQ(installService(folder_ / "noexec", error), EACCES);
}

TEST_F(Actions, LauncherInAFolderWithBlanksGetsItsSwitchAsOneArgument) {
    const std::string dir = folder_ / "render farm/spawner";
    fs::create_directories(dir);
    // Including $0 shows that the program path, blank and all, arrived in one piece next to its
    // switch.
    writeFile(dir + "/OrvoSpawner50",
              "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"[$a]\"; done > \"$(dirname \"$0\")/args\"\n",
              fs::perms(0755));
    std::string error;
    ASSERT_EQ(installService(dir, error), 0) << error;
    EXPECT_EQ(readFile(dir + "/args"), "[" + dir + "/OrvoSpawner50]\n[-service]\n");
}

TEST_F(Actions, SystemctlRunsAsAnArgumentVectorOnTheUsersManager) {
    const std::string fake = folder_ / "systemctl";
    // Calls are appended, so their order can be checked. $1 is "--user" and $2 the subcommand:
    // only "cat" fails, which makes openService fail while the manager and the start succeed.
    writeFile(fake,
              "#!/bin/sh\necho \"$*\" >> \"" + (folder_ / "calls") +
                  "\"\n[ \"$2\" = cat ] && exit 1\nexit 0\n",
              fs::perms(0755));
    setenv("ORVO_SYSTEMCTL", fake.c_str(), 1);
    SystemctlServiceControl sc;
    std::string error;
    EXPECT_EQ(SystemctlServiceControl::unitName(kSpawnerService), "orvospawner50.service");
    EXPECT_TRUE(sc.openManager(error));
    EXPECT_FALSE(sc.openService(kSpawnerService, error));
    EXPECT_EQ(error, "systemctl cat ended with status 1");
    EXPECT_TRUE(sc.startService(kSpawnerService, error));
    EXPECT_EQ(readFile(folder_ / "calls"),
              "--user show-environment\n--user cat orvospawner50.service\n"
              "--user start orvospawner50.service\n");
}
