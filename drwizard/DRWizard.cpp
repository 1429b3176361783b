/*
 * Collects the launcher's set-up through four dialog pages and carries it out once the sheet has
 * closed. The page handlers copy between the controls and the public members, which are the state
 * that the pages, the summary and the final actions share. The mode is taken when its page is
 * left, and the directories are checked and made absolute on Next, so the summary shows the values
 * that Finish writes. run() starts the sheet and then uses the same members for the shortcut and
 * for the service or application.
 */
#include "drwizard/DRWizard.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "drwizard/SpawnerActions.h"
#include "drwizard/VersionInfo.h"
#include "host/core/MessageBox.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "host/ui/DialogTemplate.h"
#include "netrender/settings/SettingsFiles.h"

namespace fs = std::filesystem;

namespace {

using K = ControlKind;

// Just the address is used: it serves as a module handle that no other object in the process can
// share.
int gModuleTag = 0;

// The control ids tie these templates to the handlers below, so a changed id must change in both
// places. Labels with id -1 have fixed text and are not addressed later.
void registerTemplates(HINSTANCE module) {
    DialogTemplate welcome;
    welcome.id = kPageWelcome;
    welcome.width = 317;
    welcome.height = 193;
    welcome.add(K::Label, 204, "", {0, 0, 274, 28});
    welcome.add(K::Label, 1005, "", {7, 34, 303, 152});
    RegisterDialogTemplate(module, welcome);

    DialogTemplate mode;
    mode.id = kPageMode;
    mode.width = 317;
    mode.height = 193;
    mode.add(K::Label, 204, "", {0, 0, 274, 28});
    // Both radio buttons carry group 1, which makes them one either-or choice.
    mode.add(K::RadioButton, 201, "run as service", {7, 34, 120, 10}).group = 1;
    mode.add(K::Label, -1,
             "In this mode the OrvoSpawner runs as a Windows service and may be set up to be "
             "started automatically by Windows. You don't need to start the spawner manually. "
             "To change the spawner service options, go to Control Panel -> Administrative "
             "tools -> Services.",
             {19, 46, 290, 34});
    mode.add(K::RadioButton, 202, "run as standard application", {7, 84, 120, 10}).group = 1;
    mode.add(K::Label, -1,
             "In this mode the OrvoSpawner runs as a normal application. You need to start the "
             "spawner manually - use the checkbox below to create a shortcut to the spawner on "
             "your desktop.",
             {19, 96, 290, 26});
    mode.add(K::CheckBox, 1002, "create desktop shortcut", {7, 128, 120, 10});
    mode.add(K::Label, -1,
             "Check this to create a shortcut to the OrvoSpawner on the desktop. You can use "
             "this shortcut to start the spawner as a standard application.",
             {19, 140, 290, 26});
    RegisterDialogTemplate(module, mode);

    DialogTemplate dirs;
    dirs.id = kPageDirectories;
    dirs.width = 317;
    dirs.height = 193;
    dirs.add(K::Label, 204, "", {0, 0, 274, 28});
    dirs.add(K::Label, -1, "Spawner temp directory:", {7, 34, 200, 8});
    dirs.add(K::Edit, 209, "", {7, 44, 250, 12});
    dirs.add(K::Button, 210, "Browse...", {262, 44, 48, 12});
    dirs.add(K::Label, -1, "Application (MAX/VIZ) executable:", {7, 64, 200, 8});
    // Control 207 is the program's path field, while 207 is also the id of the summary page;
    // handlers tell them apart because page and control ids arrive as separate arguments.
    dirs.add(K::Edit, 207, "", {7, 74, 250, 12});
    dirs.add(K::Button, 208, "Browse...", {262, 74, 48, 12});
    // Starts blank; updateVersionLabel fills it from the program named in field 207.
    dirs.add(K::Label, 217, "", {7, 88, 250, 8});
    dirs.add(K::Label, -1, "OrvoSpawner directory (normally the same as the Max/VIZ folder):",
             {7, 104, 280, 8});
    dirs.add(K::Edit, 211, "", {7, 114, 250, 12});
    dirs.add(K::Button, 212, "Browse...", {262, 114, 48, 12});
    RegisterDialogTemplate(module, dirs);

    DialogTemplate sum;
    sum.id = kPageSummary;
    sum.width = 317;
    sum.height = 193;
    sum.add(K::Label, 204, "", {0, 0, 274, 28});
    sum.add(K::Label, -1,
            "The wizard will perform the following actions. Please check them carefully before "
            "hitting FINISH.",
            {7, 34, 303, 16});
    sum.add(K::Label, 1006, "", {7, 54, 303, 60});
    sum.add(K::Label, 1000, "", {7, 118, 303, 44});
    sum.add(K::CheckBox, 218, "Start spawner on exit", {7, 170, 120, 10});
    RegisterDialogTemplate(module, sum);
}

void errorBox(HWND owner, const char* text, const char* title) {
    MessageBox(owner, text, title, MB_OK | MB_ICONERROR);
}

// A folder as typed (at least 3 characters) and as made absolute (one the settings file can
// keep, that the program could change to).
bool isUsableDir(const std::string& typed, const std::string& path) {
    // With an error_code a missing or unreadable path gives false instead of throwing. The length
    // test uses the typed text, since a short entry such as "." would grow long once made
    // absolute. X_OK on a folder is the right to enter it.
    std::error_code ec;
    return typed.size() >= 3 && path.size() <= netrender::kMaxPathChars &&
           fs::is_directory(path, ec) && access(path.c_str(), X_OK) == 0;
}

// A program as typed (more than 9 characters) and as made absolute (a regular file to read).
bool isReadableFile(const std::string& typed, const std::string& path) {
    // "3dsmax.exe" has 10 characters and passes the length test; "max.exe" has 7 and is refused
    // even if the file exists.
    std::error_code ec;
    return typed.size() > 9 && path.size() <= netrender::kMaxPathChars &&
           fs::is_regular_file(path, ec) && access(path.c_str(), R_OK) == 0;
}

} // namespace

const char* welcomeText() {
    return "Welcome to the Orvo for 3dsmax/AutodeskVIZ 5.x Distributed Rendering installation "
           "wizard. The wizard will collect information necessary for running the "
           "OrvoSpawner.\n\nThe OrvoSpawner is a small program designed to run the "
           "discreet(tm) 3dsmax(tm) or AutodeskVIZ(tm) application in network mode, so that "
           "Orvo can use it for distributed rendering.\n\nThe OrvoSpawner can run in two modes "
           "- a service mode and a standard application mode. See the next pages for more "
           "information.\n\nFor further information on Orvo Distributed Rendering please "
           "consult your Orvo documentation.\n\n"
           "Please send your questions to support@orvo.example\n\n\n"
           "Discreet, 3dsmax and AutodeskVIZ are either registered trademarks or trademarks of "
           "Autodesk Canada Inc./Autodesk, Inc. in the USA and/or other countries. All other "
           "brand names, product names, or trademarks belong to their respective holders.";
}

HINSTANCE DRWizard::module() {
    // A function-local static is initialised once, even with several threads, so the templates are
    // registered by the first call and before the handle is returned.
    static const bool registered = [] {
        registerTemplates(&gModuleTag);
        return true;
    }();
    (void)registered;
    return &gModuleTag;
}

// Members are initialised in the order they are declared. spawnerDir comes before startDir_ and so
// copies the string before it is moved away; swapping the declarations would break that. The
// service manager is held by reference and must outlive the wizard.
DRWizard::DRWizard(std::string startDir, ServiceControl& services)
    : spawnerDir(startDir), startDir_(std::move(startDir)), services_(services) {
    // Earlier settings are looked for in the start folder, which is also the first proposal for
    // the launcher's folder. A failed read is not reported; the fields then show what s holds.
    netrender::SpawnerSettings s;
    netrender::readSpawnerSettings(s, startDir_);
    tempDir = s.tempDir;
    appName = s.appName;
}

// Works on the text alone, so the path need not exist. With the start folder /opt/orvo, "../tmp"
// becomes /opt/tmp. An empty entry stays empty instead of turning into the start folder.
std::string DRWizard::absolute(const std::string& path) const {
    if (path.empty())
        return path;
    const fs::path p(path);
    return (p.is_absolute() ? p : fs::path(startDir_) / p).lexically_normal().string();
}

// Built from the members as they stand, so it must be asked for after the mode page was left and
// the directories were accepted. Starting on exit is not listed, because its check box sits on the
// summary page itself.
std::string DRWizard::summary() const {
    std::string s = "Save the following info to \"" +
                    netrender::spawnerIniPath(spawnerDir).string() + "\":\r\n";
    s += "   OrvoSpawner temp dir: \"" + tempDir + "\"\r\n";
    s += "   Application name: \"" + appName + "\"\r\n";
    if (mode == kModeService)
        s += "Register the OrvoSpawner service\r\n";
    if (createShortcut)
        s += "Create a shortcut to the spawner on the desktop\r\n";
    return s;
}

std::string DRWizard::modeExplanation() const {
    // Every value other than kModeService, the initial 0 included, gets the application text.
    if (mode == kModeService)
        return "You have selected to run OrvoSpawner as a service. OrvoSpawner service will be "
               "started automatically by Windows. To stop/start the service, go to Control "
               "Panel -> Administrative Tools -> Services";
    return "You have selected to run OrvoSpawner as a separate application. To start the "
           "spawner, double-click the desktop shortcut or the program .exe file. Use the "
           "OrvoSpawner system tray icon to stop it.";
}

void DRWizard::updateVersionLabel(HWND hWnd) {
    // appName may still be relative or half typed here, so it is resolved for the lookup without
    // being changed. The label shows <err> until the path leads to a file with readable version
    // data.
    VersionInfo v;
    const std::string label =
        readVersionInfo(absolute(appName), v) == 0 ? versionLabel(v) : std::string("<err>");
    SetDlgItemText(hWnd, 217, label.c_str());
}

int DRWizard::onInitPage(HWND hWnd, int pageId) {
    if (pageId == kPageWelcome)
        SetDlgItemText(hWnd, 1005, welcomeText());
    if (pageId == kPageMode) {
        // The choice starts on 201, the service, whatever mode holds; a user who touches nothing
        // therefore leaves the page with kModeService.
        CheckRadioButton(hWnd, 201, 202, 201);
        CheckDlgButton(hWnd, 1002, createShortcut ? BST_CHECKED : BST_UNCHECKED);
    }
    return 0;
}

// Refills the page each time it is shown, so a change made after going back appears in the
// summary. The buttons belong to the sheet, which is the page's parent.
int DRWizard::onSetActive(HWND hWnd, int pageId) {
    HWND sheet = GetParent(hWnd);
    if (pageId == kPageSummary) {
        PropSheet_SetWizButtons(sheet, PSWIZB_BACK | PSWIZB_FINISH);
        SetDlgItemText(hWnd, 1006, summary().c_str());
        SetDlgItemText(hWnd, 1000, modeExplanation().c_str());
        return 0;
    }
    PropSheet_SetWizButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
    if (pageId == kPageDirectories) {
        SetDlgItemText(hWnd, 209, tempDir.c_str());
        SetDlgItemText(hWnd, 207, appName.c_str());
        SetDlgItemText(hWnd, 211, spawnerDir.c_str());
        updateVersionLabel(hWnd);
    }
    return 0;
}

int DRWizard::onKillActive(HWND hWnd, int pageId) {
    // Taken on leaving the page, because the summary reads both members as soon as its own page
    // becomes active.
    if (pageId == kPageMode) {
        mode = IsDlgButtonChecked(hWnd, 201) == BST_CHECKED ? kModeService : kModeApplication;
        createShortcut = IsDlgButtonChecked(hWnd, 1002) == BST_CHECKED ? 1 : 0;
    }
    return 0;
}

int DRWizard::onCommand(HWND hWnd, int pageId, int code, int controlId, HWND) {
    if (pageId != kPageDirectories)
        return 0;
    // The program path is followed at every edit to keep the version label current. The two folder
    // fields are not; their typed text is read on Next.
    if (controlId == 207 && code == EN_CHANGE) {
        appName = GetDlgItemText(hWnd, 207);
        updateVersionLabel(hWnd);
        return 0;
    }
    if (code != BN_CLICKED)
        return 0;
    if (controlId == 208) {
        // The zeroed buffer means that the dialog opens with no file name filled in.
        char file[4096] = {};
        OPENFILENAME ofn;
        ofn.hwndOwner = hWnd;
        // The filter is a list of label and pattern pairs, each ended by a NUL. The literal's own
        // terminator supplies the second NUL that closes the list.
        ofn.lpstrFilter = "Executable files(*.exe)\0*.exe\0";
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.lpstrInitialDir = startDir_.c_str();
        ofn.lpstrTitle = "Choose MAX/VIX exe location";
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
        // A cancelled dialog leaves the member, the field and the label as they were.
        if (GetOpenFileName(&ofn)) {
            appName = file;
            SetDlgItemText(hWnd, 207, file);
            updateVersionLabel(hWnd);
        }
    } else if (controlId == 210 || controlId == 212) {
        // Button 210 serves field 209 and tempDir, button 212 serves field 211 and spawnerDir; the
        // tests on controlId in this branch must agree on that pairing.
        const char* title = controlId == 210 ? "Choose a temp directory"
                                             : "Choose the directory for OrvoSpawner INI file";
        std::string folder;
        if (BrowseForFolder(hWnd, title, nullptr, folder)) {
            (controlId == 210 ? tempDir : spawnerDir) = folder;
            SetDlgItemText(hWnd, controlId == 210 ? 209 : 211, folder.c_str());
        }
    }
    return 0;
}

int DRWizard::validateDirectories(HWND hWnd) {
    // The typed texts are kept beside the absolute ones because the checks need both: the typed
    // form for its least length, the absolute form for its greatest length and for the disk.
    const std::string typedTemp = GetDlgItemText(hWnd, 209);
    const std::string typedApp = GetDlgItemText(hWnd, 207);
    const std::string typedSpawner = GetDlgItemText(hWnd, 211);
    // The members change before the checks. After a refusal they hold the absolute form of the
    // refused text, and the next attempt reads the fields again.
    tempDir = absolute(typedTemp);
    appName = absolute(typedApp);
    spawnerDir = absolute(typedSpawner);
    // The absolute forms are what the settings file gets and what the summary shows.
    if (!isUsableDir(typedTemp, tempDir)) {
        errorBox(hWnd, "The temp path does not seem to be valid.", "OrvoSpawner error");
        return -1;
    }
    if (!isReadableFile(typedApp, appName)) {
        errorBox(hWnd, "The application name does not seem to be valid", "OrvoSpawner");
        return -1;
    }
    if (!isUsableDir(typedSpawner, spawnerDir)) {
        errorBox(hWnd, "The OrvoSpaner INI path name does not seem to be valid.", "OrvoSpawner");
        return -1;
    }
    // Comes last, since it needs a file already known to be readable. It refuses a readable file
    // that has no usable version data.
    VersionInfo v;
    if (readVersionInfo(appName, v) != 0) {
        errorBox(hWnd,
                 "The application version seems to be incorrect.\rPlease verify that you have "
                 "enough priviliges to open the application\r and that the application is the "
                 "right 3ds MAX/VIZ file.",
                 "OrvoSpawner");
        return -1;
    }
    return 0;
}

int DRWizard::onNext(HWND hWnd, int pageId) {
    // The other pages have nothing to check, so 0 lets them go on.
    return pageId == kPageDirectories ? validateDirectories(hWnd) : 0;
}

int DRWizard::onFinish(HWND hWnd, int pageId) {
    if (pageId != kPageSummary)
        return 0;
    netrender::SpawnerSettings s;
    s.tempDir = tempDir;
    s.appName = appName;
    // The result is an errno value, turned into text below. On failure the function leaves with 1
    // before startOnExit is read.
    const int e = netrender::writeSpawnerSettings(s, spawnerDir);
    if (e != 0) {
        const std::string reason = std::error_code(e, std::generic_category()).message();
        char text[1024];
        // The reason is cut to 199 characters and snprintf bounds the whole, so a long path
        // shortens the message but cannot overrun the buffer.
        std::snprintf(text, sizeof text, "Could not write to settings file: \"%s\".\rError message: %s",
                      netrender::spawnerIniPath(spawnerDir).c_str(), reason.substr(0, 199).c_str());
        MessageBox(hWnd, text, "DR Wizard Error", MB_OK | MB_ICONERROR);
        return 1;
    }
    // Read here while the page's controls exist; run() acts on it after the sheet has closed.
    startOnExit = IsDlgButtonChecked(hWnd, 218) == BST_CHECKED ? 1 : 0;
    return 0;
}

int DRWizard::run() {
    // The order of these calls is the order in which the pages follow each other.
    addPage(kPageWelcome, "Orvo DR wizard");
    addPage(kPageMode, "Set the Orvo spawner mode");
    addPage(kPageDirectories, "Set the directories");
    addPage(kPageSummary, "Verify the data before continuing");
    // The qualifier picks the base class's run, which this method hides. Zero is a cancelled
    // wizard and a negative result a sheet that failed; what is left means it was finished.
    const INT_PTR r = WizardBase::run(module(), nullptr, "The main title goes here");
    if (r == 0)
        return 0;
    if (r < 0) {
        errorBox(nullptr, "The wizard could not be shown.", "DR Wizard Error");
        return 1;
    }
    // Collects failures without stopping: if the shortcut fails and the launcher then starts, the
    // result is still 1.
    int status = 0;
    if (createShortcut &&
        createDesktopShortcut(spawnerPath(spawnerDir), "OrvoSpawner") != 0) {
        errorBox(nullptr, "Could not create desktop shortcut.", "DR Wizard Error");
        status = 1;
    }
    if (mode == kModeService) {
        std::string error;
        const int installed = installService(spawnerDir, error);
        // A timeout ends the run at once. The service may not be there yet, so no start is tried,
        // even if it was asked for.
        if (installed == -2) {
            errorBox(nullptr,
                     "Timeout waiting for the service to be installed. You can check and see "
                     "later if its installed and start it manually.",
                     "DR Error");
            return 1;
        }
        // A positive code is an errno value from the failed launch. The start below is reached
        // when the installation gave 0.
        if (installed != 0) {
            const std::string text = "Could not install the OrvoSpaner service. Error message: " +
                                     std::error_code(installed, std::generic_category()).message();
            errorBox(nullptr, text.c_str(), "DR Wizard Error");
            status = 1;
        } else if (startOnExit && !startSpawnerService(services_)) {
            status = 1;
        }
    } else if (mode == kModeApplication && startOnExit) {
        std::string error;
        if (!startSpawnerApp(spawnerDir, error))
            status = 1;
    }
    return status;
}
