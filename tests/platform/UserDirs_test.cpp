/*
 * Checks how the per-user folders follow from environment variables, and which folders are
 * accepted as private. The environment is shared by the whole process, so each change goes through
 * a scoped object that puts the old value back when its block ends. The folder tests work below a
 * temporary directory and read a true error code as a refusal.
 */
#include "platform/UserDirs.h"

#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using test::TempDir;

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because setenv and unsetenv may invalidate the pointer
        // that getenv returned. An empty optional records that the variable was unset, which
        // differs from being set to an empty value.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserDirsTest, FoldersFromTheEnvironment) {
    const struct {
        const char* name;
        const char* xdgConfig;
        const char* xdgState;
        const char* tmpDir;
        const char* config;
        const char* state;
        const char* temp;
    } cases[] = {
        {"XDG variables", "/cfg", "/st", "/scratch", "/cfg/orvo", "/st/orvo", "/scratch/orvo-"},
        {"unset: below home", nullptr, nullptr, nullptr, "/home/u/.config/orvo",
         "/home/u/.local/state/orvo", "/tmp/orvo-"},
        {"relative values ignored", "cfg", "st", "scratch", "/home/u/.config/orvo",
         "/home/u/.local/state/orvo", "/tmp/orvo-"},
        {"empty values ignored", "", "", "", "/home/u/.config/orvo", "/home/u/.local/state/orvo",
         "/tmp/orvo-"},
    };
    ScopedEnv home("HOME", "/home/u");
    const std::string uid = std::to_string(::geteuid());
    for (const auto& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.xdgConfig);
        ScopedEnv state("XDG_STATE_HOME", c.xdgState);
        ScopedEnv temp("TMPDIR", c.tmpDir);
        EXPECT_EQ(userConfigDir(), c.config) << c.name;
        EXPECT_EQ(userStateDir(), c.state) << c.name;
        // The temporary folder name ends in the effective user id, so for user 1000 the default is
        // "/tmp/orvo-1000".
        EXPECT_EQ(userTempDir(), c.temp + uid) << c.name;
    }
}

TEST(UserDirsTest, EnsurePrivateDirMakesOwnerOnlyFolders) {
    TempDir dir;
    // None of the four levels exists yet, so the call must make the parents as well.
    std::filesystem::path state = dir / "home/.local/state/orvo";
    ASSERT_FALSE(ensurePrivateDir(state));
    struct stat info;
    ASSERT_EQ(::lstat(state.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Again, and with a trailing separator: the folder is there and passes.
    EXPECT_FALSE(ensurePrivateDir(state));
    EXPECT_FALSE(ensurePrivateDir(state.string() + "/"));
}

TEST(UserDirsTest, EnsurePrivateDirRefusesFoldersOthersCouldControl) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "orvo-link");
    EXPECT_EQ(ensurePrivateDir(dir / "orvo-link"), std::errc::too_many_symbolic_link_levels);
    // With a trailing separator the system would resolve the link and report the folder behind it,
    // so the check must still notice the link itself.
    EXPECT_EQ(ensurePrivateDir((dir / "orvo-link").string() + "/"),
              std::errc::too_many_symbolic_link_levels);

    std::filesystem::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    EXPECT_EQ(ensurePrivateDir(dir / "open"), std::errc::permission_denied);

    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(ensurePrivateDir(dir / "file"), std::errc::not_a_directory);
    // An empty path is an error as well; which one is left open.
    EXPECT_TRUE(ensurePrivateDir(""));
}

} // namespace
} // namespace platform
