#pragma once
// Rollup windows: a column of titled panels, each a modeless dialog that is open (expanded)
// or closed, ordered by category (lower first, then in the order appended). The host's render
// settings, material editor and command panel each show one; plug-ins add their pages
// through the interfaces below. A panel's dialog is a child of the rollup window, so that its
// controls are found (and scripted) through the window.

#include <memory>
#include <string>
#include <vector>

#include "host/core/Time.h"
#include "host/ui/Window.h"

class Renderer;
class RendParamDlg;

constexpr DWORD APPENDROLL_CLOSED = 0x1;
constexpr int ROLLUP_CAT_STANDARD = 4000;

class RollupWindow {
public:
    RollupWindow();
    // A rollup window in an existing control (a dialog's rollup control), which stays its
    // dialog's.
    explicit RollupWindow(HWND control);
    ~RollupWindow();
    RollupWindow(const RollupWindow&) = delete;
    RollupWindow& operator=(const RollupWindow&) = delete;

    // The window whose children are the panels' dialogs.
    HWND GetHWnd() const { return hwnd_; }

    // Adds a panel made from the module's template; answers its index, or -1 without the
    // template.
    int AppendRollup(HINSTANCE module, int templateId, DLGPROC proc, const char* title,
                     LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD);
    // Destroys panel `index` (its dialog gets WM_DESTROY).
    void DeleteRollup(int index);
    void DeleteAll();
    int GetNumPanels() const { return int(panels_.size()); }
    HWND GetPanelDlg(int index) const;
    // -1 when the dialog is not a panel of this window.
    int GetPanelIndex(HWND dlg) const;
    std::string GetPanelTitle(int index) const;
    int GetPanelCategory(int index) const;
    void SetPanelOpen(int index, BOOL open);
    BOOL IsPanelOpen(int index) const;

private:
    struct Panel {
        HWND dlg;
        std::string title;
        bool open;
        int category;
    };
    HWND hwnd_;
    bool ownsWindow_ = true;
    std::vector<Panel> panels_;
};

// The rollup window of a dialog's rollup control (class "RollupWindow"): made on first use,
// the same one after; null for a window that is no rollup control.
RollupWindow* GetIRollup(HWND control);
// Deletes its panels and lets go of it; the control stays.
void ReleaseIRollup(RollupWindow* rollup);

// Whether the panel whose dialog is `dlg` is open; FALSE for a window that is no panel.
BOOL IsRollupPanelOpen(HWND dlg);

// What shows plug-in pages in a rollup window.
class IRollupHost {
public:
    virtual ~IRollupHost() = default;
    virtual RollupWindow* GetIRollup() = 0;
    HWND AddRollupPage(HINSTANCE module, int templateId, DLGPROC proc, const char* title,
                       LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD);
    void DeleteRollupPage(HWND dlg);
};

// The host's render settings as a renderer's page sees them.
class IRendParams : public IRollupHost {
public:
    virtual TimeValue GetTime();
    // Whether the page is shown for a render in progress.
    virtual BOOL InProgress() { return FALSE; }
};

// The material editor as a material's rollouts see it.
class IMtlParams : public IRollupHost {
public:
    virtual TimeValue GetTime();
    // The material editor's sample slots are redrawn; counted.
    virtual void MtlChanged() { changes_++; }
    int MtlChangedCount() const { return changes_; }

private:
    int changes_ = 0;
};

// The host's command panel: the rollups of the object being edited.
RollupWindow& CommandPanelRollups();

// The render settings dialog: asks a renderer for its page and shows it in its rollup window.
class HostRenderDialog : public IRendParams {
public:
    HostRenderDialog() = default;
    ~HostRenderDialog() override;
    RollupWindow* GetIRollup() override { return &rollups_; }

    // Shows `r`'s page; false when the renderer offers none.
    bool open(Renderer* r, bool inProgress = false);
    BOOL InProgress() override { return inProgress_; }
    // The user pressed OK (the page keeps the values) or closed the dialog.
    void accept();
    void reject();
    // Releases the page (its DeleteThis); the panels it left are destroyed.
    void close();
    RendParamDlg* page() const { return page_; }

private:
    RollupWindow rollups_;
    RendParamDlg* page_ = nullptr;
    bool inProgress_ = false;
};

// Material editor stand-in: one rollup window for the material being edited.
class HostMtlEditor : public IMtlParams {
public:
    RollupWindow* GetIRollup() override { return &rollups_; }

private:
    RollupWindow rollups_;
};
