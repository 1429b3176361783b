/*
 * Builds a wizard sheet from a list of pages and carries window messages from a static dialog
 * procedure to virtual methods. run puts the object's address into each page descriptor; when a
 * page's dialog is made, pageProc stores the descriptor's address in the window, and wizardOf
 * follows both links back for later messages. Finish and next handlers answer through the window's
 * message result, which the sheet reads.
 */
#include "drwizard/WizardBase.h"

#include <cstring>

namespace {

// The dialog id of a page, asked of its sheet: the page's index, then that index's id.
int pageIdOf(HWND page) {
    HWND sheet = GetParent(page);
    const LRESULT index = SendMessage(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0);
    return int(SendMessage(sheet, PSM_INDEXTOID, WPARAM(index), 0));
}

// Null until WM_INITDIALOG has stored the descriptor, so callers must test the result.
WizardBase* wizardOf(HWND page) {
    auto* p = reinterpret_cast<const PROPSHEETPAGE*>(GetWindowLongPtr(page, GWLP_USERDATA));
    return p ? reinterpret_cast<WizardBase*>(p->lParam) : nullptr;
}

} // namespace

void WizardBase::addPage(int dialogId, const char* title) {
    // The vector's size is the capacity and count_ the pages in use: the sixth page grows it from
    // 5 to 10 slots.
    if (count_ == int(pages_.size()))
        pages_.resize(pages_.size() + kGrowStep);
    WizardPage& p = pages_[size_t(count_++)];
    p.dialogId = dialogId;
    std::memset(p.title, 0, sizeof p.title);
    // Copies at most 99 characters over the zeroed buffer, so the last byte stays zero.
    if (title)
        std::strncpy(p.title, title, WizardPage::kTitleSize - 1);
}

INT_PTR WizardBase::run(HINSTANCE module, HWND parent, const char* caption) {
    std::vector<PROPSHEETPAGE> descs(static_cast<size_t>(count_));
    for (int i = 0; i < count_; i++) {
        PROPSHEETPAGE& d = descs[size_t(i)];
        d.dwFlags = PSP_USETITLE | PSP_USEICONID;
        d.hInstance = module;
        d.pszTemplate = pages_[size_t(i)].dialogId;
        d.pszIcon = 0;
        // Points into pages_, which moves its entries when it grows, so no page may be added while
        // the sheet runs.
        d.pszTitle = pages_[size_t(i)].title;
        d.pfnDlgProc = &WizardBase::pageProc;
        d.lParam = reinterpret_cast<LPARAM>(this);
    }
    PROPSHEETHEADER h;
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD;
    h.hwndParent = parent;
    h.hInstance = module;
    h.pszCaption = caption;
    h.nPages = UINT(count_);
    h.nStartPage = 0;
    h.ppsp = descs.data();
    return PropertySheet(&h);
}

INT_PTR WizardBase::pageProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        // Stored before onInitPage runs, so messages that the handler itself sets off already find
        // the wizard.
        SetWindowLongPtr(hWnd, GWLP_USERDATA, lParam);
        auto* p = reinterpret_cast<const PROPSHEETPAGE*>(lParam);
        if (WizardBase* w = p ? reinterpret_cast<WizardBase*>(p->lParam) : nullptr)
            w->onInitPage(hWnd, p->pszTemplate);
        return 1;
    }
    case WM_NOTIFY: {
        WizardBase* w = wizardOf(hWnd);
        const auto* n = reinterpret_cast<const NMHDR*>(lParam);
        if (!w || !n)
            return 1;
        const int id = pageIdOf(hWnd);
        switch (n->code) {
        case PSN_WIZFINISH:
            // The procedure's return value only says that the message was handled; the sheet takes
            // the handler's answer from DWLP_MSGRESULT.
            SetWindowLongPtr(hWnd, DWLP_MSGRESULT, w->onFinish(hWnd, id));
            break;
        case PSN_WIZNEXT:
            SetWindowLongPtr(hWnd, DWLP_MSGRESULT, w->onNext(hWnd, id));
            break;
        case PSN_HELP:
            w->onHelp(hWnd, id);
            break;
        case PSN_KILLACTIVE:
            w->onKillActive(hWnd, id);
            break;
        case PSN_SETACTIVE:
            w->onSetActive(hWnd, id);
            break;
        default:
            break;
        }
        return 1;
    }
    case WM_COMMAND:
        // The high word of wParam is the notification code and the low word the control's id.
        // Commands that arrive before the page is initialised are dropped.
        if (WizardBase* w = wizardOf(hWnd))
            w->onCommand(hWnd, pageIdOf(hWnd), HIWORD(wParam), LOWORD(wParam),
                         reinterpret_cast<HWND>(lParam));
        return 1;
    default:
        return 0;
    }
}

int WizardBase::onCommand(HWND, int, int, int, HWND) { return -1; }
int WizardBase::onInitPage(HWND, int) { return -1; }
int WizardBase::onSetActive(HWND, int) { return -1; }
int WizardBase::onKillActive(HWND, int) { return -1; }
// Zero from onFinish and onNext lets the sheet proceed, so a derived class overrides them only to
// hold the user back or jump.
int WizardBase::onFinish(HWND, int) { return 0; }
int WizardBase::onNext(HWND, int) { return 0; }
int WizardBase::onReserved(HWND, int) { return 0; }
int WizardBase::onHelp(HWND, int) { return -1; }
