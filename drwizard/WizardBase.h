#pragma once
// WizardBase: a wizard-style property sheet made from a list of pages (a dialog template and
// a title each). Every page's dialog messages and the sheet's notifications are routed to
// virtual page operations that receive the page's window and its dialog template id; a
// derived class implements the pages.
//
// Pages are added before run; the sheet makes a page's dialog when the page is first shown
// (onInitPage once per page) and tells the page each time it is entered or left
// (onSetActive, onKillActive). Single-threaded: the program's one thread owns the wizard.

#include <string>
#include <vector>

#include "host/ui/PropertySheet.h"

struct WizardPage {
    static constexpr size_t kTitleSize = 100;
    int dialogId = 0;
    char title[kTitleSize] = {};  // at most 99 characters and the terminating zero
};

class WizardBase {
public:
    WizardBase() = default;
    virtual ~WizardBase() = default;
    WizardBase(const WizardBase&) = delete;
    WizardBase& operator=(const WizardBase&) = delete;

    // Appends a page; a title longer than 99 characters is cut there.
    void addPage(int dialogId, const char* title);
    int pageCount() const { return count_; }
    int pageCapacity() const { return int(pages_.size()); }
    const WizardPage& page(int i) const { return pages_[size_t(i)]; }

    // Runs the sheet modally: the property sheet's result, 0 when the user cancelled, -1 when
    // the sheet could not be made.
    INT_PTR run(HINSTANCE module, HWND parent, const char* caption);

    // The dialog procedure of every page.
    static INT_PTR pageProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    // Page operations (slot order); the results of onCommand, onInitPage, onSetActive,
    // onKillActive and onHelp are not used.
    virtual int onCommand(HWND hWnd, int pageId, int code, int controlId, HWND control);
    virtual int onInitPage(HWND hWnd, int pageId);
    virtual int onSetActive(HWND hWnd, int pageId);
    virtual int onKillActive(HWND hWnd, int pageId);
    // 0 lets the wizard finish; anything else keeps it open.
    virtual int onFinish(HWND hWnd, int pageId);
    // 0 goes to the next page, -1 stays, a page's dialog id jumps there.
    virtual int onNext(HWND hWnd, int pageId);
    virtual int onReserved(HWND hWnd, int pageId);
    virtual int onHelp(HWND hWnd, int pageId);

private:
    static constexpr int kGrowStep = 5;
    std::vector<WizardPage> pages_;
    int count_ = 0;
};
