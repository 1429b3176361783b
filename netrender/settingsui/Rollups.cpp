/*
 * Hosts a dialog with a rollup control and routes its window messages to virtual handlers.
 * Descriptors and binding tables are registered first, create then makes the dialog, and addPages
 * fills the rollup and sets up the spinners. Each window's user data holds its target: the Rollups
 * object for the dialog, a descriptor for a page. A spinner change travels from the page through
 * the binding tables to setInt or setFloat.
 */
#include "netrender/settingsui/Rollups.h"

#include <algorithm>

#include "host/core/HostDebug.h"
#include "host/ui/Dialog.h"

namespace netrender {

SpinnerBinding SpinnerBinding::integer(int index, int min, int max, float scale, int defaultValue,
                                       int editId, int spinnerId) {
    return {kInt, index, float(min), float(max), scale, float(defaultValue), editId, spinnerId};
}

SpinnerBinding SpinnerBinding::floating(int index, float min, float max, float scale,
                                        float defaultValue, int editId, int spinnerId) {
    return {kFloat, index, min, max, scale, defaultValue, editId, spinnerId};
}

const SpinnerBinding* SpinnerBindingTable::findByEdit(int editId) const {
    // Searching backwards lets a later binding override an earlier one with the same control id.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->editId == editId)
            return &*it;
    return nullptr;
}

const SpinnerBinding* SpinnerBindingTable::findBySpinner(int spinnerId) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->spinnerId == spinnerId)
            return &*it;
    return nullptr;
}

Rollups::~Rollups() { destroy(); }

int Rollups::create(HINSTANCE module, int dialogId, int rollupId, HWND parent, bool show) {
    (void)parent; // the headless host does not model owners: the dialog is a top-level window
    module_ = module;
    rollupId_ = rollupId;
    // WM_INITDIALOG arrives inside this call, so dialogProc runs before hwnd_ is set; handlers
    // must use the handle they are given.
    HWND h = CreateDialogParam(module, dialogId, nullptr, mainProc, reinterpret_cast<LPARAM>(this));
    if (!h)
        return kNoDialog;
    hwnd_ = h;
    ShowWindow(h, show ? SW_SHOW : SW_HIDE);
    HWND control = GetDlgItem(h, rollupId);
    if (!control)
        assert1(__LINE__, __FILE__, "the dialog has no rollup control");
    rollup_ = GetIRollup(control);
    // With -2 the dialog stays in existence and hwnd_ keeps it, so destroy still has a window to
    // remove.
    return rollup_ ? 0 : -2;
}

void Rollups::addPageDescs(const RollupPageDesc* descs, int count) {
    for (int i = 0; i < count; i++) {
        RollupPageDesc d = descs[i];
        d.owner = this;
        // Numbering continues across calls: after two descriptors, the next one gets index 2.
        d.index = int(pages_.size());
        pages_.push_back(d);
    }
}

void Rollups::addPages() {
    if (!rollup_)
        return;
    // Each page keeps the address of its element in pages_. Adding descriptors after this point
    // could reallocate the vector and leave those addresses dangling.
    for (RollupPageDesc& d : pages_)
        rollup_->AppendRollup(module_, d.templateId, pageDlgProc, d.title,
                              reinterpret_cast<LPARAM>(&d), d.flags, ROLLUP_CAT_STANDARD);
    for (int i = 0; i < rollup_->GetNumPanels(); i++)
        initSpinners(rollup_->GetPanelDlg(i));
}

void Rollups::initSpinners(HWND page) {
    Window* w = WindowFromHandle(page);
    if (!w || !rollup_)
        return;
    const int index = rollup_->GetPanelIndex(page);
    // A page beyond the last table, or with a null table, simply gets no spinner setup.
    if (index < 0 || std::size_t(index) >= tables_.size() || !tables_[std::size_t(index)])
        return;
    const SpinnerBindingTable& table = *tables_[std::size_t(index)];
    for (auto& child : w->children) {
        const SpinnerBinding* b = table.findByEdit(child->id);
        if (!b)
            continue;
        HWND spinner = GetDlgItem(page, b->spinnerId);
        if (!spinner)
            continue;
        ISpinnerControl s(spinner);
        if (b->type == SpinnerBinding::kInt) {
            s.LinkToEdit(child->handle(), false);
            // The limits go in before the value, so the default is held against the binding's own
            // range. FALSE in SetValue suppresses the change notification, so setup does not write
            // defaults through setInt.
            s.SetLimits(int(b->min), int(b->max), TRUE);
            s.SetScale(b->scale);
            s.SetValue(int(b->defaultValue), FALSE);
        } else {
            s.LinkToEdit(child->handle(), true);
            s.SetLimits(b->min, b->max, TRUE);
            s.SetScale(b->scale);
            s.SetValue(b->defaultValue, FALSE);
        }
    }
}

int Rollups::onSpinnerChange(int spinnerId, HWND spinner) {
    // The search is not told which page sent the change, so spinner ids must differ across all
    // tables. For example, with spinner 33 bound to index 0 in table 0 and absent from table 1,
    // table 1 is passed over and setInt(0, value) is called.
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
        const SpinnerBinding* b = *it ? (*it)->findBySpinner(spinnerId) : nullptr;
        if (!b)
            continue;
        ISpinnerControl s(spinner);
        return b->type == SpinnerBinding::kInt ? setInt(b->index, s.GetIVal())
                                               : setFloat(b->index, s.GetFVal());
    }
    assert1(__LINE__, __FILE__, "no binding for the spinner");
    return -1;
}

INT_PTR Rollups::dialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = WindowFromHandle(hwnd);
    switch (msg) {
    case WM_INITDIALOG:
        if (w) {
            // The size at creation is kept because width_ later serves as the upper limit for both
            // the dialog and the rollup control.
            width_ = w->rect.w;
            height_ = w->rect.h;
        }
        return TRUE;
    case WM_SIZE: {
        Window* control = WindowFromHandle(GetDlgItem(hwnd, rollupId_));
        if (!control)
            return FALSE;
        // With a created width of 200 and a new client area of 150 by 300, a control at y 10
        // becomes 146 wide and 286 high.
        const int width = std::min(width_, LOWORD(WPARAM(lp)) - 4);
        int height = HIWORD(WPARAM(lp)) - 4 - control->rect.y;
        if (height < kMinRollupHeight)
            height = kMinRollupHeight;
        SetWindowSize(control->handle(), width, height);
        return TRUE;
    }
    case WM_WINDOWPOSCHANGING: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        if (!pos)
            return FALSE;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires, when the dialog was created narrower than 30. With a width_ of 200, a request
        // for 500 gives 200 and one for 10 gives 30.
        pos->cx = std::clamp(pos->cx, kMinWidth, std::max(kMinWidth, width_));
        pos->cy = std::max(pos->cy, kMinHeight);
        return TRUE;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam internally for this message, so they are masked
        // off before comparing.
        if ((wp & 0xFFF0) == SC_CLOSE) {
            // The dialog's own handling sees its WM_DESTROY.
            teardown(false);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

INT_PTR Rollups::pageProc(RollupPageDesc*, int, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        // Once cleared, later messages for this page stop at the null check in pageDlgProc. An
        // override that handles WM_DESTROY itself has to pass it on here to keep that.
        SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
        return FALSE;
    }
    if (msg == CC_SPINNER_CHANGE) {
        onSpinnerChange(LOWORD(wp), reinterpret_cast<HWND>(lp));
        return TRUE;
    }
    return FALSE;
}

int Rollups::getFloat(int, float&) {
    assert1(__LINE__, __FILE__, "no float values");
    return -1;
}

int Rollups::getInt(int, int&) {
    assert1(__LINE__, __FILE__, "no integer values");
    return -1;
}

int Rollups::setFloat(int, float) {
    assert1(__LINE__, __FILE__, "no float values");
    return -1;
}

int Rollups::setInt(int, int) {
    assert1(__LINE__, __FILE__, "no integer values");
    return -1;
}

void Rollups::destroy() { teardown(true); }

// The pages go first, while the dialog that contains them still exists. The members are cleared
// before DestroyWindow, so a nested or repeated call finds nothing left to do.
void Rollups::teardown(bool quietly) {
    HWND h = hwnd_;
    if (rollup_) {
        rollup_->DeleteAll();
        ReleaseIRollup(rollup_);
        rollup_ = nullptr;
    }
    hwnd_ = nullptr;
    if (IsWindow(h)) {
        if (quietly)
            SetWindowLongPtr(h, GWLP_USERDATA, 0);
        DestroyWindow(h);
    }
}

INT_PTR Rollups::mainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG)
        SetWindowLongPtr(hwnd, GWLP_USERDATA, lp);
    // Messages sent before WM_INITDIALOG find no object yet and are left to default handling.
    auto* self = reinterpret_cast<Rollups*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    return self ? self->dialogProc(hwnd, msg, wp, lp) : FALSE;
}

INT_PTR Rollups::pageDlgProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG)
        SetWindowLongPtr(hwnd, GWLP_USERDATA, lp);
    auto* page = reinterpret_cast<RollupPageDesc*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!page || !page->owner)
        return FALSE;
    // The template id doubles as the page id, which lets one override tell its pages apart.
    return page->owner->pageProc(page, page->templateId, hwnd, msg, wp, lp);
}

} // namespace netrender
