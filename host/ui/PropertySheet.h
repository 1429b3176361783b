#pragma once
// Property sheets of the headless host, in their wizard form: a sheet of pages, one shown at
// a time, with Back, Next, Finish and Cancel.
//
// A page's dialog is made from its template when the page is first shown (WM_INITDIALOG with
// the page's descriptor as lParam) and lives until the sheet ends; entering a page sends it
// PSN_SETACTIVE, leaving it PSN_KILLACTIVE (a non-zero message result keeps the page). Next
// sends PSN_WIZNEXT and Back PSN_WIZBACK: the page's message result (DWLP_MSGRESULT) 0 goes
// on, -1 stays, a page's template id jumps there. Finish sends PSN_WIZFINISH: 0 ends the
// sheet, anything else keeps it open. The buttons a page allows are set with
// PropSheet_SetWizButtons; Next and Finish share one place, as on the screen.
//
// There is no user at a screen: a PropertySheetFrontEnd shows the page and says what the user
// does next. PropertySheet answers 1 when the wizard finished, 0 when it was cancelled (also
// when the front end has nothing more to say) and -1 when the sheet could not be made (no
// pages, a page without a template, no front end).

#include <string>
#include <vector>

#include "host/ui/Window.h"

// Notifications of the pages.
constexpr int PSN_SETACTIVE = -200;
constexpr int PSN_KILLACTIVE = -201;
constexpr int PSN_RESET = -203;
constexpr int PSN_HELP = -205;
constexpr int PSN_WIZBACK = -206;
constexpr int PSN_WIZNEXT = -207;
constexpr int PSN_WIZFINISH = -208;

// Messages to the sheet.
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
constexpr UINT PSM_HWNDTOINDEX = WM_USER + 129;
constexpr UINT PSM_INDEXTOID = WM_USER + 133;

// Wizard buttons.
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;

// Page and sheet flags.
constexpr DWORD PSP_USEICONID = 0x4;
constexpr DWORD PSP_USETITLE = 0x8;
constexpr DWORD PSH_PROPSHEETPAGE = 0x8;
constexpr DWORD PSH_WIZARD = 0x20;

struct NMHDR {
    HWND hwndFrom = nullptr;
    uintptr_t idFrom = 0;
    int code = 0;
};

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam = 0;
};

struct PROPSHEETPAGE {
    DWORD dwSize = sizeof(PROPSHEETPAGE);
    DWORD dwFlags = 0;
    HINSTANCE hInstance = nullptr;
    int pszTemplate = 0;  // the template's id
    int pszIcon = 0;
    const char* pszTitle = nullptr;
    DLGPROC pfnDlgProc = nullptr;
    LPARAM lParam = 0;
};

struct PROPSHEETHEADER {
    DWORD dwSize = sizeof(PROPSHEETHEADER);
    DWORD dwFlags = 0;
    HWND hwndParent = nullptr;
    HINSTANCE hInstance = nullptr;
    const char* pszCaption = nullptr;
    UINT nPages = 0;
    UINT nStartPage = 0;
    const PROPSHEETPAGE* ppsp = nullptr;
};

inline BOOL PropSheet_SetWizButtons(HWND sheet, DWORD buttons) {
    return SendMessage(sheet, PSM_SETWIZBUTTONS, 0, LPARAM(buttons)) != 0;
}

// What the user does on a page.
struct SheetAction {
    enum Kind { Next, Back, Finish, Cancel, Help, Control } kind = Cancel;
    std::string control;  // Control: "set ID TEXT", "check ID", "uncheck ID", "choose ID", "click ID"
};

// The state of a sheet as a front end sees it.
struct SheetView {
    HWND sheet = nullptr;
    HWND page = nullptr;
    std::string caption;
    std::string title;  // the page's title
    int index = 0, count = 0;
    DWORD buttons = 0;  // PSWIZB_* the page allows
};

class PropertySheetFrontEnd {
public:
    virtual ~PropertySheetFrontEnd() = default;
    // Shows the page (called whenever the page or its state may have changed) and answers
    // what the user does next; false when there is nothing more (the sheet is cancelled).
    virtual bool nextAction(const SheetView& view, SheetAction& action) = 0;
    // Tells the user that an action was refused, and why.
    virtual void refused(const std::string& why) = 0;
};

// Installs the process's front end (not owned; null for none); answers the previous one.
PropertySheetFrontEnd* SetPropertySheetFrontEnd(PropertySheetFrontEnd* f);

// Runs the sheet modally (see above).
INT_PTR PropertySheet(const PROPSHEETHEADER* header);

// Performs a control action ("set 207 text", "check 1002", "uncheck 1002", "choose 201",
// "click 208") on a page as a user would, with the notifications the page's procedure gets.
// Empty, or why it was refused (no such control, disabled, hidden, wrong kind).
std::string PerformPageAction(HWND page, const std::string& action);
