/*
 * Keeps a column of panel dialogs in a host window and lets plug-ins add to it. The panel list and
 * the window's children are kept in the same order, sorted by category as panels are appended. The
 * window's rollup field points back at its RollupWindow, which is how the free functions get from
 * a bare handle to the panels. HostRenderDialog lends such a window to a renderer's page, and
 * releases the page before clearing what it left.
 */
#include "host/ui/RollupWindow.h"

#include <algorithm>

#include "host/core/Interface.h"
#include "host/render/RendParamDlg.h"
#include "host/render/Renderer.h"
#include "host/ui/Dialog.h"

RollupWindow::RollupWindow() {
    Window* w = CreateHostWindow(ControlKind::Custom, 0);
    w->className = "RollupWindow";
    w->rollup = this;
    hwnd_ = w->handle();
}

RollupWindow::RollupWindow(HWND control) : hwnd_(control), ownsWindow_(false) {
    if (Window* w = WindowFromHandle(control))
        w->rollup = this;
}

// The panels go first, while their parent window still exists. A borrowed control is only
// detached, and only if it still points here, so that another RollupWindow attached since then
// keeps its link.
RollupWindow::~RollupWindow() {
    DeleteAll();
    if (ownsWindow_)
        DestroyWindow(hwnd_);
    else if (Window* w = WindowFromHandle(hwnd_); w && w->rollup == this)
        w->rollup = nullptr;
}

RollupWindow* GetIRollup(HWND control) {
    Window* w = WindowFromHandle(control);
    if (!w || w->kind != ControlKind::Custom || w->className != "RollupWindow")
        return nullptr;
    if (w->rollup)
        return w->rollup;
    // The constructor stores the new object in w->rollup, which is why the next call finds it; the
    // object lives until ReleaseIRollup deletes it.
    return new RollupWindow(control);
}

void ReleaseIRollup(RollupWindow* rollup) { delete rollup; }

int RollupWindow::AppendRollup(HINSTANCE module, int templateId, DLGPROC proc, const char* title,
                               LPARAM param, DWORD flags, int category) {
    Window* container = WindowFromHandle(hwnd_);
    if (!container)
        return -1;
    // The panel is placed before its dialog initialises, so that the dialog finds itself.
    size_t at = 0;
    // Passing equal categories keeps the order of appending: with 1000, 4000, 5000 present, a new
    // 4000 goes to index 2.
    while (at < panels_.size() && panels_[at].category <= category)
        at++;
    panels_.insert(panels_.begin() + long(at), Panel{nullptr, title ? title : "", !(flags & APPENDROLL_CLOSED), category});
    const size_t before = container->children.size();
    // Creation sends WM_INITDIALOG; the dialog is moved to its place among the children
    // right after it is made, before the message.
    HWND dlg = CreateDialogParam(module, templateId, hwnd_, proc, param);
    if (!dlg) {
        // Takes the placeholder back, so that a failed append leaves no panel without a dialog.
        panels_.erase(panels_.begin() + long(at));
        return -1;
    }
    Window* d = WindowFromHandle(dlg);
    d->rollup = this;
    panels_[at].dlg = dlg;
    // Keep the children in panel order.
    if (container->children.size() > before) {
        auto it = std::find_if(container->children.begin(), container->children.end(),
                               [d](const std::unique_ptr<Window>& c) { return c.get() == d; });
        if (it != container->children.end()) {
            // The children own their windows, so the pointer is moved out before the erase;
            // erasing it directly would destroy the new dialog.
            std::unique_ptr<Window> owned = std::move(*it);
            container->children.erase(it);
            // Counts only earlier panels that have a dialog, since a panel without one has no
            // child window to stand after.
            size_t pos = 0;
            for (size_t i = 0; i < at; i++)
                if (panels_[i].dlg)
                    pos++;
            container->children.insert(container->children.begin() + long(std::min(pos, container->children.size())), std::move(owned));
        }
    }
    return int(at);
}

void RollupWindow::DeleteRollup(int index) {
    if (index < 0 || index >= int(panels_.size()))
        return;
    HWND dlg = panels_[size_t(index)].dlg;
    // The entry goes before the dialog, so code that runs on WM_DESTROY no longer finds the panel
    // and cannot delete it twice.
    panels_.erase(panels_.begin() + index);
    DestroyWindow(dlg);
}

void RollupWindow::DeleteAll() {
    // Going from the last panel leaves the other indexes unchanged, and reading the size anew each
    // time allows for panels removed by a WM_DESTROY handler.
    while (!panels_.empty())
        DeleteRollup(int(panels_.size()) - 1);
}

HWND RollupWindow::GetPanelDlg(int index) const {
    return index >= 0 && index < int(panels_.size()) ? panels_[size_t(index)].dlg : nullptr;
}

int RollupWindow::GetPanelIndex(HWND dlg) const {
    for (size_t i = 0; i < panels_.size(); i++)
        if (dlg && panels_[i].dlg == dlg)
            return int(i);
    return -1;
}

std::string RollupWindow::GetPanelTitle(int index) const {
    return index >= 0 && index < int(panels_.size()) ? panels_[size_t(index)].title : std::string();
}

int RollupWindow::GetPanelCategory(int index) const {
    return index >= 0 && index < int(panels_.size()) ? panels_[size_t(index)].category : 0;
}

void RollupWindow::SetPanelOpen(int index, BOOL open) {
    if (index >= 0 && index < int(panels_.size()))
        panels_[size_t(index)].open = open != FALSE;
}

BOOL RollupWindow::IsPanelOpen(int index) const {
    return index >= 0 && index < int(panels_.size()) && panels_[size_t(index)].open;
}

BOOL IsRollupPanelOpen(HWND dlg) {
    Window* w = WindowFromHandle(dlg);
    if (!w || !w->rollup)
        return FALSE;
    int i = w->rollup->GetPanelIndex(dlg);
    return i >= 0 && w->rollup->IsPanelOpen(i);
}

HWND IRollupHost::AddRollupPage(HINSTANCE module, int templateId, DLGPROC proc, const char* title,
                                LPARAM param, DWORD flags, int category) {
    RollupWindow* rw = GetIRollup();
    if (!rw)
        return nullptr;
    // A failed append gives -1, for which GetPanelDlg answers null.
    return rw->GetPanelDlg(rw->AppendRollup(module, templateId, proc, title, param, flags, category));
}

void IRollupHost::DeleteRollupPage(HWND dlg) {
    if (RollupWindow* rw = GetIRollup())
        rw->DeleteRollup(rw->GetPanelIndex(dlg));
}

TimeValue IRendParams::GetTime() { return GetCOREInterface()->GetTime(); }

TimeValue IMtlParams::GetTime() { return GetCOREInterface()->GetTime(); }

RollupWindow& CommandPanelRollups() {
    // Allocated and not deleted, so no panel is destroyed during static destruction at exit.
    static RollupWindow* panel = new RollupWindow;  // lives as long as the process
    return *panel;
}

HostRenderDialog::~HostRenderDialog() { close(); }

bool HostRenderDialog::open(Renderer* r, bool inProgress) {
    close();
    // Set before the page is made, so that InProgress already answers correctly inside
    // CreateParamDialog.
    inProgress_ = inProgress;
    page_ = r ? r->CreateParamDialog(this, inProgress) : nullptr;
    return page_ != nullptr;
}

void HostRenderDialog::accept() {
    if (page_)
        page_->AcceptParams();
}

void HostRenderDialog::reject() {
    if (page_)
        page_->RejectParams();
}

void HostRenderDialog::close() {
    // The page goes first because it may remove its own panels; DeleteAll then takes whatever
    // remains. A second close finds no page and does nothing harmful to the first.
    if (page_)
        page_->DeleteThis();
    page_ = nullptr;
    rollups_.DeleteAll();
}
