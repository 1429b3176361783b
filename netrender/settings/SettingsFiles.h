#pragma once
// The settings files of distributed rendering and the files kept beside them in the host's
// root folder:
//
//   "OrvoNet.ini": the manager's settings and the server list.
//     [Directories] ProjectDir (at most 259 characters; default: a private folder in the
//       user's temp folder), NetworkDir and MaxDir (obsolete: deleted by every save);
//     [OrvoSystem] PromoteNewServers (default 1), LeaveBucketLabel (default 0),
//       DiscoveryInterfaces (default "lo": the interfaces a search broadcasts on);
//     [Server0], [Server1], ... the server list (ServerList.h).
//   "OrvoSpawner.ini": the render machine's settings, written by the set-up wizard.
//     [Directories] TempDir, AppName (at most 259 characters each; default empty).
//   "OVNMLOG.TXT" and "OVSRVLOG.TXT": the manager's and the render server's logs.
//
// Both INI files are read and written one key at a time through the platform's INI functions.
// A missing file reads as all defaults.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace netrender {

inline constexpr const char* kOrvoNetIni = "OrvoNet.ini";
inline constexpr const char* kOrvoSpawnerIni = "OrvoSpawner.ini";
inline constexpr const char* kManagerLogFile = "OVNMLOG.TXT";
inline constexpr const char* kServerLogFile = "OVSRVLOG.TXT";
// Longest folder or program path the files keep.
constexpr std::size_t kMaxPathChars = 259;

// `name` in `folder`, joined with "/" after removing one trailing separator ("/" or "\");
// empty for an empty folder (nothing is read or written at the filesystem's root).
std::filesystem::path rootFilePath(std::string_view folder, std::string_view name);
std::filesystem::path orvoNetIniPath(std::string_view folder);
std::filesystem::path spawnerIniPath(std::string_view folder);

// The host's root folder (the host interface's directory 18), where the files above live.
std::string hostRootFolder();

// Writes `value` as decimal text.
std::error_code writeIniInt(std::string_view section, std::string_view key, int value,
                            const std::filesystem::path& file);

struct NetSettings {
    std::string projectDir;
    int promoteNewServers = 1;
    int leaveBucketLabel = 0;
    // The interfaces a search broadcasts on: "lo", "all", or names separated by commas.
    std::string discoveryInterfaces = "lo";
};

// The default projects folder: "projects" in the user's private temp folder. Make it with
// prepareDefaultProjectDir before writing there.
std::filesystem::path defaultProjectDir();
std::error_code prepareDefaultProjectDir();
// Makes the projects folder `dir` (the default one privately; empty means the default).
std::error_code prepareProjectDir(const std::string& dir);

// Reads the three settings with their defaults.
void loadNetSettings(NetSettings& settings, std::string_view folder);
// Writes ProjectDir, deletes NetworkDir and MaxDir, writes PromoteNewServers and
// LeaveBucketLabel. The first failing write's error, or success.
std::error_code saveNetSettings(const NetSettings& settings, std::string_view folder);

struct SpawnerSettings {
    std::string tempDir;
    std::string appName;
};

// Reads TempDir and AppName (default empty). Answers 0.
int readSpawnerSettings(SpawnerSettings& out, std::string_view folder);
// Writes TempDir, then AppName: 0 when both were written, else the system error code of the
// failed write (AppName is not written after a failed TempDir).
int writeSpawnerSettings(const SpawnerSettings& settings, std::string_view folder);

// A new private folder (mode 0700) in the user's temp folder for this render server process's
// temporary files, for a TempDir that is not set.
std::error_code makeServerTempDir(std::string& out);

} // namespace netrender
