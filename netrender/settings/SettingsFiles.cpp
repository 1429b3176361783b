/*
 * Builds the paths of the two INI files, moves settings between their keys and the structs, and
 * creates the folders for projects and server temporary files. An empty folder gives an empty
 * path, which the write functions turn into an error before touching a file. Folder and program
 * paths are cut to the same length on reading and on writing. A failed key does not stop
 * saveNetSettings, but it ends writeSpawnerSettings.
 */
#include "netrender/settings/SettingsFiles.h"

#include <cstdlib>

#include "host/core/Interface.h"
#include "platform/IniFile.h"
#include "platform/UserDirs.h"

namespace netrender {

namespace {

constexpr const char* kDirectories = "Directories";
constexpr const char* kSystem = "OrvoSystem";

std::string cut(std::string text, std::size_t chars) {
    if (text.size() > chars)
        text.resize(chars);
    return text;
}

} // namespace

std::filesystem::path rootFilePath(std::string_view folder, std::string_view name) {
    if (folder.empty())
        return {};
    std::string path(folder);
    // The folder "/" becomes empty here and gets its separator back below, giving "/OrvoNet.ini".
    if (path.back() == '/' || path.back() == '\\')
        path.pop_back();
    path += '/';
    path += name;
    return path;
}

std::filesystem::path orvoNetIniPath(std::string_view folder) {
    return rootFilePath(folder, kOrvoNetIni);
}

std::filesystem::path spawnerIniPath(std::string_view folder) {
    return rootFilePath(folder, kOrvoSpawnerIni);
}

std::string hostRootFolder() { return GetCOREInterface()->GetDir(APP_ROOT_DIR); }

std::error_code writeIniInt(std::string_view section, std::string_view key, int value,
                            const std::filesystem::path& file) {
    const std::string text = std::to_string(value);
    return platform::writePrivateProfileString(section, key, std::string_view(text), file);
}

std::filesystem::path defaultProjectDir() {
    const std::filesystem::path temp = platform::userTempDir();
    // An empty temp folder is passed on as empty; joining it would give the relative path
    // "projects", in whatever the current folder is.
    return temp.empty() ? temp : temp / "projects";
}

std::error_code prepareDefaultProjectDir() {
    const std::filesystem::path dir = defaultProjectDir();
    if (dir.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    return platform::ensurePrivateDir(dir);
}

std::error_code prepareProjectDir(const std::string& dir) {
    // The default folder named outright takes the private route as well, so it is not created with
    // ordinary permissions. The paths are compared as text, without resolving links.
    if (dir.empty() || std::filesystem::path(dir) == defaultProjectDir())
        return prepareDefaultProjectDir();
    std::error_code e;
    // Creates missing parents too; a folder that already exists is not an error.
    std::filesystem::create_directories(dir, e);
    return e;
}

void loadNetSettings(NetSettings& settings, std::string_view folder) {
    const std::filesystem::path file = orvoNetIniPath(folder);
    // The default is worked out on each load and only fills in for a missing key; the folder
    // itself is not created here.
    settings.projectDir = cut(platform::getPrivateProfileString(kDirectories, "ProjectDir",
                                                                defaultProjectDir().string(), file),
                              kMaxPathChars);
    settings.promoteNewServers = platform::getPrivateProfileInt(kSystem, "PromoteNewServers", 1, file);
    settings.leaveBucketLabel = platform::getPrivateProfileInt(kSystem, "LeaveBucketLabel", 0, file);
    settings.discoveryInterfaces =
        platform::getPrivateProfileString(kSystem, "DiscoveryInterfaces", "lo", file);
}

std::error_code saveNetSettings(const NetSettings& settings, std::string_view folder) {
    const std::filesystem::path file = orvoNetIniPath(folder);
    if (file.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code first;
    // Goes on after a failure and keeps the first error, so the remaining settings still reach the
    // file.
    auto keep = [&first](std::error_code e) {
        if (e && !first)
            first = e;
    };
    keep(platform::writePrivateProfileString(kDirectories, "ProjectDir",
                                             std::string_view(cut(settings.projectDir,
                                                                  kMaxPathChars)),
                                             file));
    // A missing value deletes the key.
    keep(platform::writePrivateProfileString(kDirectories, "NetworkDir", std::nullopt, file));
    keep(platform::writePrivateProfileString(kDirectories, "MaxDir", std::nullopt, file));
    keep(writeIniInt(kSystem, "PromoteNewServers", settings.promoteNewServers, file));
    keep(writeIniInt(kSystem, "LeaveBucketLabel", settings.leaveBucketLabel, file));
    keep(platform::writePrivateProfileString(kSystem, "DiscoveryInterfaces",
                                             std::string_view(settings.discoveryInterfaces), file));
    return first;
}

int readSpawnerSettings(SpawnerSettings& out, std::string_view folder) {
    const std::filesystem::path file = spawnerIniPath(folder);
    out.tempDir = cut(platform::getPrivateProfileString(kDirectories, "TempDir", "", file),
                      kMaxPathChars);
    out.appName = cut(platform::getPrivateProfileString(kDirectories, "AppName", "", file),
                      kMaxPathChars);
    return 0;
}

int writeSpawnerSettings(const SpawnerSettings& settings, std::string_view folder) {
    const std::filesystem::path file = spawnerIniPath(folder);
    if (file.empty())
        return ENOENT;
    // The pairs hold pointers, so the strings are copied only when cut. Their order is the write
    // order, and the plain error number is returned, as with ENOENT above.
    for (auto [key, value] : {std::pair<const char*, const std::string*>{"TempDir", &settings.tempDir},
                              {"AppName", &settings.appName}})
        if (std::error_code e = platform::writePrivateProfileString(
                kDirectories, key, std::string_view(cut(*value, kMaxPathChars)), file))
            return e.value();
    return 0;
}

std::error_code makeServerTempDir(std::string& out) {
    const std::filesystem::path temp = platform::userTempDir();
    if (temp.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    // mkdtemp does not create parent folders, so the temp folder must exist first.
    if (std::error_code e = platform::ensurePrivateDir(temp))
        return e;
    // mkdtemp replaces the six X characters in place, which needs a writable buffer. The finished
    // name reaches out only on success.
    std::string pattern = (temp / "server-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return std::error_code(errno, std::generic_category());
    out = pattern;
    return {};
}

} // namespace netrender
