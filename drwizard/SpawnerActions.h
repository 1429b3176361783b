#pragma once
// What the set-up wizard does after its pages: starts the render-slave launcher
// "OrvoSpawner50" of the spawner folder as a service installer ("-service") or as an
// application ("-stdapp"), starts its service "OrvoSpawner 50", and puts a shortcut to it on
// the desktop. Programs start from argument vectors; nothing passes through a shell.

#include <string>

// The launcher's file name in the spawner folder, and its service.
inline constexpr const char* kSpawnerProgram = "OrvoSpawner50";
inline constexpr const char* kSpawnerService = "OrvoSpawner 50";
// How long installService waits for the installer to end.
constexpr uint32_t kInstallWaitMs = 10000;

// The service manager, as the wizard uses it. Every operation answers true, or false with
// the reason in `error`.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    virtual bool openManager(std::string& error) = 0;
    virtual bool openService(const std::string& name, std::string& error) = 0;
    virtual bool startService(const std::string& name, std::string& error) = 0;
};

// The user's service manager through `systemctl --user` (the program named by the
// environment's ORVO_SYSTEMCTL instead, when set): the service "OrvoSpawner 50" is the unit
// "orvospawner50.service".
class SystemctlServiceControl final : public ServiceControl {
public:
    bool openManager(std::string& error) override;
    bool openService(const std::string& name, std::string& error) override;
    bool startService(const std::string& name, std::string& error) override;
    // The unit of a service name: lower case, blanks dropped, ".service".
    static std::string unitName(const std::string& service);
};

// The launcher of a spawner folder.
std::string spawnerPath(const std::string& spawnerDir);

// Runs {launcher, "-service"} and waits up to kInstallWaitMs on the current clock for it to
// end: 0 when it ended, -2 when it still runs then (it is left running), or the system error
// code when it could not be started (its text in `error`).
int installService(const std::string& spawnerDir, std::string& error);

// Opens the manager and the service and starts it; each failure is a message box ("DR Wizard
// error", error icon, no owner) and the steps after it are not tried. True when it started.
bool startSpawnerService(ServiceControl& services);

// Starts {launcher, "-stdapp"} and does not wait; false when it could not be started.
bool startSpawnerApp(const std::string& spawnerDir, std::string& error);

// The desktop folder: XDG_DESKTOP_DIR of the user's user-dirs.dirs, else ~/Desktop.
std::string desktopFolder();

// The shortcut's Exec value for a program path, quoted by the Desktop Entry rules.
std::string desktopExecValue(const std::string& program);

// Writes "<file name cut at its first '.'>.desktop" for `target` into the desktop folder
// (mode 0755, through the safe writer): 0 on success, 1 on failure.
int createDesktopShortcut(const std::string& target, const std::string& description);
