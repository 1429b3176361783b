/*
 * Carries out the wizard's actions on a Linux desktop: installing and starting the launcher's
 * service, starting the launcher as a program, and writing a desktop shortcut. The service calls
 * go through systemctl's per-user manager, as child processes that are waited for. The installer
 * is the launcher itself, run with a switch. Failures come back as codes, flags or texts, and
 * startSpawnerService also shows its own message boxes.
 */
#include "drwizard/SpawnerActions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/MessageBox.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/SafeFile.h"

namespace fs = std::filesystem;

namespace {

// ORVO_SYSTEMCTL replaces the program; set but empty, it counts as not set.
std::string systemctl() {
    const char* p = std::getenv("ORVO_SYSTEMCTL");
    return p && *p ? p : "systemctl";
}

// Runs systemctl --user ARGS; true when it ended with status 0.
bool runSystemctl(const std::vector<std::string>& args, std::string& error) {
    // args must not be empty, since the error text names its first element.
    std::vector<std::string> argv{systemctl(), "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ChildProcess p;
    if (!p.start(argv, error, true))
        return false;
    const std::optional<int> status = p.wait(platform::kInfinite);
    // An empty optional does not equal 0, so a child whose status could not be had counts as
    // failed and is reported as unknown.
    if (status == 0)
        return true;
    error = "systemctl " + args.front() + " ended with status " +
            (status ? std::to_string(*status) : std::string("unknown"));
    return false;
}

// The error code behind a failed start of `path`.
int startErrorCode(const std::string& path) {
    // Looks at the file after the failure to find a likely cause: missing gives the stat error,
    // not a regular executable gives EACCES, the rest EIO. It must not return 0, which
    // installService's caller takes as success.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno ? errno : ENOENT;
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0)
        return EACCES;
    return EIO;
}

void serviceBox(const char* format, const std::string& error) {
    // The format must hold a single %s. The longest one used here has 50 fixed characters, so with
    // 99 of the error it makes 149 and fits.
    char text[256];
    std::snprintf(text, sizeof text, format, error.substr(0, 99).c_str());
    MessageBox(nullptr, text, "DR Wizard error", MB_OK | MB_ICONERROR);
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path.
std::string desktopFromUserDirs(const fs::path& file, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        // The key must start the line, so a line commented out with # does not match. The first
        // match decides.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        // The 5 is the length of "$HOME": with home /home/u, "$HOME/Desk" gives /home/u/Desk. A
        // value of another form gives an empty string, and the caller falls back.
        if (v.rfind("$HOME", 0) == 0)
            return home + v.substr(5);
        return v.rfind('/', 0) == 0 ? v : std::string();
    }
    return {};
}

} // namespace

std::string SystemctlServiceControl::unitName(const std::string& service) {
    std::string unit;
    // "Orvo Spawner" becomes orvospawner.service. The cast is needed because tolower is undefined
    // for negative char values.
    for (char c : service)
        if (c != ' ')
            unit += char(std::tolower(static_cast<unsigned char>(c)));
    return unit + ".service";
}

bool SystemctlServiceControl::openManager(std::string& error) {
    return runSystemctl({"show-environment"}, error);
}

bool SystemctlServiceControl::openService(const std::string& name, std::string& error) {
    // systemctl cat fails when the unit has no file, so this tests that the service exists without
    // starting it.
    return runSystemctl({"cat", unitName(name)}, error);
}

bool SystemctlServiceControl::startService(const std::string& name, std::string& error) {
    return runSystemctl({"start", unitName(name)}, error);
}

std::string spawnerPath(const std::string& spawnerDir) {
    return (fs::path(spawnerDir) / kSpawnerProgram).string();
}

int installService(const std::string& spawnerDir, std::string& error) {
    const std::string path = spawnerPath(spawnerDir);
    platform::ChildProcess p;
    if (!p.start({path, "-service"}, error))
        return startErrorCode(path);
    // Ending within kInstallWaitMs gives 0, whatever the exit status. The -2 for a timeout cannot
    // clash with the positive errno codes above.
    if (p.wait(kInstallWaitMs))
        return 0;
    p.release(); // the installer runs on
    return -2;
}

bool startSpawnerService(ServiceControl& services) {
    std::string error;
    // Each step needs the one before it, and the first failure ends the sequence, so at most one
    // box appears.
    if (!services.openManager(error)) {
        serviceBox("Could not open Service Manager.\rError text: %s", error);
        return false;
    }
    if (!services.openService(kSpawnerService, error)) {
        serviceBox("Could not open Orvo Spawner service.\rError text: %s", error);
        return false;
    }
    if (!services.startService(kSpawnerService, error)) {
        serviceBox("Could not start Orvo Spawner service.\rError text: %s", error);
        return false;
    }
    return true;
}

bool startSpawnerApp(const std::string& spawnerDir, std::string& error) {
    return platform::startDetached({spawnerPath(spawnerDir), "-stdapp"}, error);
}

std::string desktopFolder() {
    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv ? homeEnv : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as not set. The folder found is not checked here;
    // createDesktopShortcut does that.
    const fs::path configDir = config && *config ? fs::path(config) : fs::path(home) / ".config";
    std::string d = desktopFromUserDirs(configDir / "user-dirs.dirs", home);
    if (!d.empty())
        return d;
    return home.empty() ? std::string() : (fs::path(home) / "Desktop").string();
}

std::string desktopExecValue(const std::string& program) {
    // Quoting: inside double quotes, '"', '`', '$' and '\' take a backslash; then the
    // string escapes of a value double every backslash; a '%' is written "%%".
    std::string quoted = "\"";
    // Quoting must run before the second pass, which also doubles the backslashes added here: a$b
    // becomes "a\$b" and then "a\\$b", and a single backslash ends as four.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

int createDesktopShortcut(const std::string& target, const std::string& description) {
    const std::string desktop = desktopFolder();
    std::error_code ec;
    if (desktop.empty() || !fs::is_directory(desktop, ec))
        return 1;
    const fs::path full = fs::absolute(target, ec);
    if (ec)
        return 1;
    std::string name = full.filename().string();
    // The name stops at the first dot, so a.b.exe gives a. A file name that starts with a dot
    // leaves nothing and is refused.
    name = name.substr(0, name.find('.'));
    if (name.empty())
        return 1;
    const fs::path link = fs::path(desktop) / (name + ".desktop");
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nComment=" +
                       description + "\nExec=" + desktopExecValue(full.string()) +
                       "\nTerminal=false\n";
    if (platform::writeFileAtomically(link, text))
        return 1;
    // Many desktops start a .desktop file only if it is executable. The mode is set through a
    // descriptor opened without following a link, so it reaches the file that was opened even if
    // the path changes meanwhile.
    platform::UniqueFd fd = platform::openNoFollow(link, O_RDONLY, ec);
    if (!fd || fchmod(fd.get(), 0755) != 0)
        return 1;
    return 0;
}
