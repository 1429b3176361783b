#pragma once
// DRWizard: the set-up wizard of a render machine. Four pages ask how the render-slave
// launcher runs (a service or an ordinary application), where its temporary folder, the host
// program and the launcher's folder are; Finish writes "OrvoSpawner.ini" into the launcher's
// folder; then the wizard puts a shortcut to the launcher on the desktop and installs and
// starts the launcher's service or starts the launcher.
//
// Paths are made absolute once, against the folder the program started in; the program never
// changes its current directory. Paths longer than the settings file keeps (259 characters)
// are refused on the directories page.

#include <string>

#include "drwizard/WizardBase.h"

class ServiceControl;

// Page and control ids.
constexpr int kPageWelcome = 205;
constexpr int kPageMode = 203;
constexpr int kPageDirectories = 204;
constexpr int kPageSummary = 207;
constexpr int kModeService = 12;
constexpr int kModeApplication = 13;

class DRWizard : public WizardBase {
public:
    // `startDir` is the folder relative paths start from and where the settings are read
    // first; `services` is the service manager the actions use.
    DRWizard(std::string startDir, ServiceControl& services);

    // The whole program: the pages, then the actions. 0 when the wizard was cancelled or
    // every action succeeded, 1 when the sheet failed or an action after it failed.
    int run();

    // The module whose dialog templates hold the pages (registered on first use).
    static HINSTANCE module();

    std::string spawnerDir, tempDir, appName;
    int mode = 0;
    int createShortcut = 1;
    int startOnExit = 0;

    // The summary of page 207 and the mode explanation.
    std::string summary() const;
    std::string modeExplanation() const;

protected:
    int onCommand(HWND hWnd, int pageId, int code, int controlId, HWND control) override;
    int onInitPage(HWND hWnd, int pageId) override;
    int onSetActive(HWND hWnd, int pageId) override;
    int onKillActive(HWND hWnd, int pageId) override;
    int onFinish(HWND hWnd, int pageId) override;
    int onNext(HWND hWnd, int pageId) override;

private:
    // Page 204's Next: -1 (stay, after a message box) or 0.
    int validateDirectories(HWND hWnd);
    void updateVersionLabel(HWND hWnd);
    std::string absolute(const std::string& path) const;

    std::string startDir_;
    ServiceControl& services_;
};

// The welcome text of page 205.
const char* welcomeText();
