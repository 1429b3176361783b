/*
 * Works out where the program keeps a user's files and makes those folders on request. The path
 * functions take an absolute path from the environment or a fallback and append the program's own
 * folder name; when no home is found, an empty path travels up unchanged. Computing a path creates
 * nothing, so a caller passes it to ensurePrivateDir and checks the error before using it.
 */
#include "platform/UserDirs.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

const char kAppFolder[] = "orvo";

// An absolute path from the environment variable `name`, or empty.
std::filesystem::path absoluteFromEnv(const char* name) {
    // secure_getenv yields null in a process running with raised privileges, so such a run falls
    // through to the password database or /tmp.
    const char* value = secure_getenv(name);
    if (!value || value[0] != '/')
        return {};
    return value;
}

std::filesystem::path homeDir() {
    std::filesystem::path home = absoluteFromEnv("HOME");
    if (!home.empty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit. `found->pw_dir` points into this buffer,
    // so the path is built from it before the buffer goes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves `found` null.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::filesystem::path xdgDir(const char* variable, const char* fallbackBelowHome) {
    std::filesystem::path base = absoluteFromEnv(variable);
    if (base.empty()) {
        std::filesystem::path home = homeDir();
        if (home.empty())
            return {};
        base = home / fallbackBelowHome;
    }
    return base / kAppFolder;
}

} // namespace

std::filesystem::path userConfigDir() {
    return xdgDir("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path userStateDir() {
    return xdgDir("XDG_STATE_HOME", ".local/state");
}

std::filesystem::path userTempDir() {
    std::filesystem::path base = absoluteFromEnv("TMPDIR");
    if (base.empty())
        base = "/tmp";
    return base / (std::string(kAppFolder) + "-" + std::to_string(geteuid()));
}

std::error_code ensurePrivateDir(const std::filesystem::path& requested) {
    // Without a trailing separator, so that lstat looks at a link itself instead of through it.
    std::filesystem::path dir = requested.lexically_normal();
    // "/tmp/orvo-7/" keeps its separator when normalised, so its filename is empty and parent_path
    // gives "/tmp/orvo-7". The root has no relative part and stays.
    if (!dir.has_filename() && dir.has_relative_path())
        dir = dir.parent_path();
    if (dir.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);

    // Make each missing folder on the way down; one made meanwhile by someone else is fine
    // here and judged by the checks below.
    std::filesystem::path partial;
    for (const std::filesystem::path& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return std::error_code(errno, std::generic_category());
    }

    struct stat info;
    // EEXIST above also covers a plain file or a link, so this look decides what is really there.
    if (::lstat(dir.c_str(), &info) != 0)
        return std::error_code(errno, std::generic_category());
    if (S_ISLNK(info.st_mode))
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!S_ISDIR(info.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    if (info.st_uid != geteuid() || (info.st_mode & S_IWOTH))
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

} // namespace platform
