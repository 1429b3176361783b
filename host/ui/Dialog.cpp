/*
 * Builds dialogs from registered templates as trees of Window objects and runs the modal ones
 * without a user. Both creation functions go through buildDialog and then send WM_INITDIALOG; the
 * modeless one returns the handle, while the modal one loops over messages and scripted actions
 * until the dialog is ended or gone. EndDialog only records the result, which the modal loop picks
 * up before it destroys the window. Custom controls get their procedure from the class registry at
 * build time, so a class has to be registered before its dialog is created.
 */
#include "host/ui/Dialog.h"

#include <map>
#include <mutex>
#include <vector>

#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/ui/ListView.h"
#include "host/ui/UserActions.h"

namespace {

std::mutex classLock;
// Never destroyed, so that plug-ins may unregister their classes when they are unloaded.
std::map<std::string, std::pair<HINSTANCE, WNDPROC>>& classes() {
    static auto* c = new std::map<std::string, std::pair<HINSTANCE, WNDPROC>>;
    return *c;
}

WNDPROC classProc(const std::string& name) {
    std::lock_guard<std::mutex> g(classLock);
    auto it = classes().find(name);
    return it == classes().end() ? nullptr : it->second.second;
}

std::vector<HWND>& modalStack() {
    static std::vector<HWND> s;
    return s;
}

// The procedure of every dialog: its dialog procedure first, the standard handling for what
// that leaves.
LRESULT dialogWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = WindowFromHandle(h);
    if (!w)
        return 0;
    if (w->dlgProc) {
        INT_PTR handled = w->dlgProc(h, msg, wp, lp);
        // WM_INITDIALOG stops here even when the answer is 0, so the default handling never sees
        // it.
        if (handled || msg == WM_INITDIALOG)
            return handled;
    }
    // A close the dialog procedure left alone comes back to it as a click on IDCANCEL, so its
    // normal cancel code runs and can call EndDialog.
    if (msg == WM_CLOSE) {
        SendMessage(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return DefWindowProc(h, msg, wp, lp);
}

// Sends no WM_INITDIALOG itself: the callers do so once every control exists, so the handler can
// reach all of them.
Window* buildDialog(HINSTANCE module, int templateId, Window* parent, DLGPROC proc) {
    const DialogTemplate* t = FindDialogTemplate(module, templateId);
    if (!t) {
        DebugPrint("[dialog] no dialog template %d in the module\n", templateId);
        return nullptr;
    }
    Window* d = CreateHostWindow(ControlKind::Dialog, templateId, parent ? parent->handle() : nullptr);
    d->text = t->caption;
    d->rect = DlgRect{0, 0, t->width, t->height};
    d->module = module;
    d->templateId = templateId;
    d->dlgProc = proc;
    d->proc = dialogWindowProc;
    for (const ControlTemplate& c : t->controls) {
        Window* w = CreateHostWindow(c.kind, c.id, d->handle());
        w->text = c.text;
        w->rect = c.rect;
        w->className = c.className;
        w->sorted = c.sorted;
        w->multiSel = c.multiSel;
        w->editField = c.editField;
        w->enabled = !c.disabled;
        w->defaultButton = c.defaultButton;
        w->autoCheck = !c.manualCheck;
        w->group = c.group;
        // In a template of width 200 a control at x 200 is outside and one at 199 is not; a width
        // of 0 or less turns the test off.
        w->outside = t->width > 0 && c.rect.x >= t->width;
        if (c.kind == ControlKind::Custom) {
            // A registered class wins over a common control of the same name. With neither, the
            // control keeps the procedure it was created with.
            if (WNDPROC p = classProc(c.className))
                w->proc = p;
            else if (WNDPROC common = CommonControlProc(c.className))
                w->proc = common;
        }
    }
    return d;
}

// Presses the dialog's default button when a user could; false when it has none.
bool pressDefault(Window& d) {
    // Takes the first default button in child order that passes all the tests. The loop is left
    // right after the click, since the handler may change the dialog's children.
    for (auto& c : d.children)
        if (c->defaultButton && c->enabled && c->visible && !c->outside) {
            NotifyParent(*c, BN_CLICKED);
            return true;
        }
    return false;
}

} // namespace

BOOL RegisterWindowClass(HINSTANCE module, const char* name, WNDPROC proc) {
    if (!name || !proc)
        return FALSE;
    std::lock_guard<std::mutex> g(classLock);
    // emplace keeps an existing entry, so a second registration of a name fails, whichever module
    // asks.
    return classes().emplace(name, std::make_pair(module, proc)).second ? TRUE : FALSE;
}

BOOL UnregisterWindowClass(HINSTANCE module, const char* name) {
    if (!name)
        return FALSE;
    std::lock_guard<std::mutex> g(classLock);
    auto it = classes().find(name);
    // Only the module that registered the class can remove it.
    if (it == classes().end() || it->second.first != module)
        return FALSE;
    classes().erase(it);
    return TRUE;
}

bool IsWindowClassRegistered(const char* name) {
    return name && classProc(name) != nullptr;
}

HWND CreateDialogParam(HINSTANCE module, int templateId, HWND parent, DLGPROC proc, LPARAM param) {
    Window* d = buildDialog(module, templateId, WindowFromHandle(parent), proc);
    if (!d)
        return nullptr;
    HWND h = d->handle();
    SendMessage(h, WM_INITDIALOG, 0, param);
    // The init handler may have destroyed the dialog, so the handle is tested again instead of
    // using d.
    return IsWindow(h) ? h : nullptr;
}

INT_PTR DialogBoxParam(HINSTANCE module, int templateId, HWND owner, DLGPROC proc, LPARAM param) {
    (void)owner;
    Window* d = buildDialog(module, templateId, nullptr, proc);
    if (!d)
        return -1;
    d->modal = true;
    HWND h = d->handle();
    // Pushed before WM_INITDIALOG, so that a dialog opened by the init handler stacks above this
    // one.
    modalStack().push_back(h);
    SendMessage(h, WM_INITDIALOG, 0, param);
    int step = 0;  // 0 script, 1 default or close tried, 2 ended by the host
    while (Window* w = WindowFromHandle(h)) {
        PumpWindowMessages();
        // Delivered messages may have destroyed or ended the dialog, so the window is looked up
        // afresh before it is used.
        if (!(w = WindowFromHandle(h)) || w->ended)
            break;
        UserActionScript* script = CurrentUserActionScript();
        UserAction a;
        // One action per pass: messages posted by an action are delivered before the next action
        // is fetched.
        if (step == 0 && script && script->next(a)) {
            script->record(PerformUserAction(h, a));
            continue;
        }
        if (step == 0) {
            // Set before the hook and the closing attempt, so each happens once; if the dialog
            // survives them, the next pass falls through to the forced IDCANCEL.
            step = 1;
            if (script)
                script->beforeEnd(h);
            if (!IsWindow(h))
                break;
            if (!(GetCOREInterface()->GetQuietMode() && pressDefault(*w)))
                SendMessage(h, WM_CLOSE, 0, 0);
            continue;
        }
        DebugPrint("[dialog] dialog %d is still open with no action left; ended with Cancel\n",
                   templateId);
        EndDialog(h, IDCANCEL);
    }
    modalStack().pop_back();
    Window* w = WindowFromHandle(h);
    // The result must be read before DestroyWindow. A dialog that was destroyed from within its
    // own code counts as cancelled.
    INT_PTR result = w ? w->result : IDCANCEL;
    DestroyWindow(h);
    return result;
}

BOOL EndDialog(HWND dlg, INT_PTR result) {
    Window* w = WindowFromHandle(dlg);
    if (!w || w->kind != ControlKind::Dialog)
        return FALSE;
    // Nothing is destroyed here, so a handler may call this and go on using its window. The modal
    // loop acts on the flag; a modeless dialog is just hidden and stays until someone destroys it.
    w->ended = true;
    w->result = result;
    if (!w->modal)
        w->visible = false;
    return TRUE;
}

int ModalDepth() { return int(modalStack().size()); }

HWND ModalDialog(int depth) {
    return depth >= 0 && depth < ModalDepth() ? modalStack()[size_t(depth)] : nullptr;
}
