/*
 * Runs a wizard as a modal loop without a screen: PropertySheet builds a Sheet on its stack, shows
 * the start page, then alternates between asking the installed front end for an action and
 * carrying it out. Next and Back go through move, which asks the current page by way of notifyPage
 * and switches with showPage; control actions go through PerformPageAction to the user action
 * code. Pages talk back by messages to the sheet window, which sheetProc answers from the Sheet
 * held in the window's user data.
 */
#include "host/ui/PropertySheet.h"

#include <atomic>
#include <memory>
#include <sstream>

#include "host/ui/Dialog.h"
#include "host/ui/UserActions.h"

namespace {

// A running sheet keeps the pointer it loaded at its start, so a front end must outlive the sheets
// it serves even after it is replaced.
std::atomic<PropertySheetFrontEnd*> frontEnd{nullptr};

// One running sheet: its window (the pages' parent), the pages' descriptors and dialogs.
struct Sheet {
    const PROPSHEETHEADER* header = nullptr;
    std::vector<PROPSHEETPAGE> pages;
    std::vector<HWND> dialogs;  // null until a page is first shown
    int current = -1;
    // Carried over from page to page until a page sends PSM_SETWIZBUTTONS.
    DWORD buttons = PSWIZB_BACK | PSWIZB_NEXT;
    HWND window = nullptr;
};

LRESULT sheetProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtr(h, GWLP_USERDATA));
    if (!s)
        return DefWindowProc(h, msg, wp, lp);
    switch (msg) {
    case PSM_SETWIZBUTTONS:
        // Replaces the whole set: sending PSWIZB_FINISH alone also takes Back and Next away.
        s->buttons = DWORD(lp);
        return 1;
    case PSM_HWNDTOINDEX:
        for (size_t i = 0; i < s->dialogs.size(); i++)
            if (s->dialogs[i] && s->dialogs[i] == reinterpret_cast<HWND>(wp))
                return LRESULT(i);
        return -1;
    case PSM_INDEXTOID:
        return wp < s->pages.size() ? s->pages[wp].pszTemplate : 0;
    default:
        return DefWindowProc(h, msg, wp, lp);
    }
}

// Sends a page its notification and answers the page's message result.
LRESULT notifyPage(Sheet& s, int index, int code) {
    HWND page = s.dialogs[size_t(index)];
    Window* w = WindowFromHandle(page);
    if (!w || !w->dlgProc)
        return 0;
    // Cleared so that a page which sets no result reads as 0, which move takes as consent.
    w->msgResult = 0;
    PSHNOTIFY n;
    n.hdr.hwndFrom = s.window;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    w->dlgProc(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    // The window is looked up again because the page's procedure may have destroyed it, which
    // would leave w dangling; a vanished page answers 0.
    return WindowFromHandle(page) ? WindowFromHandle(page)->msgResult : 0;
}

// Shows page `index`, making its dialog on first show; false when it cannot be made.
bool showPage(Sheet& s, int index) {
    if (!s.dialogs[size_t(index)]) {
        PROPSHEETPAGE& p = s.pages[size_t(index)];
        // The page gets the address of the copy in s.pages, which stays valid because that vector
        // is not resized after PropertySheet fills it.
        HWND d = CreateDialogParam(p.hInstance, p.pszTemplate, s.window, p.pfnDlgProc,
                                   reinterpret_cast<LPARAM>(&p));
        if (!d)
            return false;
        s.dialogs[size_t(index)] = d;
    }
    for (size_t i = 0; i < s.dialogs.size(); i++)
        if (s.dialogs[i])
            ShowWindow(s.dialogs[i], int(i) == index ? SW_SHOW : SW_HIDE);
    s.current = index;
    // Sent after the page is visible; buttons the page sets while handling it are in place when
    // the loop builds its next view.
    notifyPage(s, index, PSN_SETACTIVE);
    return true;
}

int pageOfTemplate(const Sheet& s, LRESULT id) {
    for (size_t i = 0; i < s.pages.size(); i++)
        if (s.pages[i].pszTemplate == id)
            return int(i);
    return -1;
}

// Next or Back: the page's answer to `code` says where to go; the page it leaves may still
// keep the user (PSN_KILLACTIVE). Empty, or why the move failed.
std::string move(Sheet& s, int code, int step) {
    // On page 1 of 4, Next with the answer 0 leads to page 2; an answer equal to page 3's template
    // id leads to page 3, whatever the step.
    const LRESULT r = notifyPage(s, s.current, code);
    if (r == -1)
        return {};
    const int to = r == 0 ? s.current + step : pageOfTemplate(s, r);
    if (to < 0 || to >= int(s.pages.size()))
        return r == 0 ? std::string() : "the page asked for a page the wizard does not have";
    // Asked only once the target is known to exist, so a page is not told it is being left when
    // there is nowhere to go.
    if (notifyPage(s, s.current, PSN_KILLACTIVE) != 0)
        return {};
    return showPage(s, to) ? std::string() : "the page could not be made";
}

} // namespace

PropertySheetFrontEnd* SetPropertySheetFrontEnd(PropertySheetFrontEnd* f) {
    return frontEnd.exchange(f);
}

std::string PerformPageAction(HWND page, const std::string& action) {
    std::istringstream in(action);
    std::string verb, id;
    in >> verb >> id;
    std::string rest;
    std::getline(in, rest);
    // Drops only the separating space; further leading blanks belong to the value.
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    if (id.empty())
        return "\"" + verb + "\" needs a control id";
    UserAction a;
    a.target = id;
    if (verb == "set") {
        a.verb = "set";
        a.value = rest;
    } else if (verb == "check" || verb == "uncheck" || verb == "click") {
        a.verb = verb;
    } else if (verb == "choose") {
        // The kind is checked here because "choose" is passed on as "click", which push buttons
        // and check boxes would accept too.
        Window* w = WindowFromHandle(page);
        int n = 0;
        if (!w || !(std::istringstream(id) >> n) || !w->child(n) ||
            w->child(n)->kind != ControlKind::RadioButton)
            return "control " + id + " is not a radio button";
        a.verb = "click";
    } else {
        return "unknown action \"" + verb + "\"";
    }
    const ActionOutcome o = PerformUserAction(page, a);
    // A refusal without a message becomes "refused", since an empty string means success.
    return o.done ? std::string() : o.message.empty() ? "refused" : o.message;
}

INT_PTR PropertySheet(const PROPSHEETHEADER* header) {
    PropertySheetFrontEnd* fe = frontEnd.load();
    if (!header || !header->ppsp || header->nPages == 0 || !fe)
        return -1;
    Sheet s;
    s.header = header;
    s.pages.assign(header->ppsp, header->ppsp + header->nPages);
    s.dialogs.assign(s.pages.size(), nullptr);
    for (const PROPSHEETPAGE& p : s.pages)
        if (!FindDialogTemplate(p.hInstance, p.pszTemplate))
            return -1;
    Window* w = CreateHostWindow(ControlKind::Dialog, 0);
    w->text = header->pszCaption ? header->pszCaption : "";
    w->proc = sheetProc;
    w->userData = reinterpret_cast<LONG_PTR>(&s);
    s.window = w->handle();
    // Declared after s, so the window is destroyed first, while the Sheet its user data points to
    // still exists.
    struct Destroy {
        HWND h;
        ~Destroy() { DestroyWindow(h); }
    } destroy{s.window};

    const int start = header->nStartPage < header->nPages ? int(header->nStartPage) : 0;
    if (!showPage(s, start))
        return -1;
    for (;;) {
        SheetView view;
        view.sheet = s.window;
        view.page = s.dialogs[size_t(s.current)];
        view.caption = w->text;
        const PROPSHEETPAGE& p = s.pages[size_t(s.current)];
        view.title = (p.dwFlags & PSP_USETITLE) && p.pszTitle ? p.pszTitle : "";
        view.index = s.current;
        view.count = int(s.pages.size());
        view.buttons = s.buttons;
        SheetAction a;
        if (!fe->nextAction(view, a))
            a.kind = SheetAction::Cancel;
        std::string why;
        switch (a.kind) {
        case SheetAction::Cancel:
            for (size_t i = 0; i < s.dialogs.size(); i++)
                if (s.dialogs[i])
                    notifyPage(s, int(i), PSN_RESET);
            return 0;
        case SheetAction::Help:
            notifyPage(s, s.current, PSN_HELP);
            break;
        case SheetAction::Next:
            // PSWIZB_FINISH wins over PSWIZB_NEXT: with both set (0x6) the shared place holds
            // Finish and Next is refused.
            if (!(s.buttons & PSWIZB_NEXT) || (s.buttons & PSWIZB_FINISH))
                why = "Next is not available on this page";
            else
                why = move(s, PSN_WIZNEXT, +1);
            break;
        case SheetAction::Back:
            if (!(s.buttons & PSWIZB_BACK) || s.current == 0)
                why = "Back is not available on this page";
            else
                why = move(s, PSN_WIZBACK, -1);
            break;
        case SheetAction::Finish:
            if (!(s.buttons & PSWIZB_FINISH))
                why = "Finish is not available on this page";
            else if (notifyPage(s, s.current, PSN_WIZFINISH) == 0)
                return 1;
            break;
        case SheetAction::Control:
            why = PerformPageAction(s.dialogs[size_t(s.current)], a.control);
            break;
        }
        // Messages the action left queued are handled before the next view is built, so the view
        // shows their effects.
        PumpWindowMessages();
        if (!why.empty())
            fe->refused(why);
    }
}
