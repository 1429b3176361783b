/*
 * Connects the controls of a rollout to parameter-block values in both directions. makeMap builds
 * a map and opens its page, and WM_INITDIALOG then binds the controls and fills them. From there
 * mapDialogProc passes messages to fromControl, which writes to the block and redraws from what
 * was stored, while changes made elsewhere arrive through RefreshParamMaps. A shared list of live
 * maps lets the refreshes find their maps and lets the dialog procedure ignore a pointer whose map
 * is gone.
 */
#include "host/ui/ParamMap2.h"

#include <algorithm>
#include <cmath>

#include "host/core/ClassDesc.h"
#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/mtl/MtlBase.h"
#include "host/ui/CustomControls.h"

namespace {

// A map is listed from its constructor to its destructor, open or not, which is why the refresh
// functions at the end also test GetHWnd.
std::vector<IParamMap2*>& liveMaps() {
    static std::vector<IParamMap2*> maps;
    return maps;
}

class CommandPanelHost : public IRollupHost {
public:
    RollupWindow* GetIRollup() override { return &CommandPanelRollups(); }
};

// The map takes over `proc` on every path: without a block or host it is deleted here, and when
// the page fails to open the map's destructor deletes it. A caller must not touch `proc` after a
// null result.
IParamMap2* makeMap(int mapId, IParamBlock2* pb, IRollupHost* host, HINSTANCE module,
                    int templateId, const char* title, DWORD flags, ParamMap2UserDlgProc* proc,
                    int category) {
    if (!pb || !host) {
        if (proc)
            proc->DeleteThis();
        return nullptr;
    }
    auto* map = new IParamMap2(pb, mapId);
    // Set before the page opens, while hwnd_ is still null, so SetUserDlgProc sends nothing. The
    // procedure gets its WM_INITDIALOG from mapDialogProc, after the controls are bound and
    // filled.
    if (proc)
        map->SetUserDlgProc(proc);
    if (!map->open(host, module, templateId, title, flags, category)) {
        delete map;
        return nullptr;
    }
    return map;
}

// "None" stands for a null reference only. An MtlBase with an empty name, like a reference of
// another type, is shown by its class name.
std::string referenceName(ReferenceTarget* r) {
    if (!r)
        return "None";
    if (auto* m = dynamic_cast<MtlBase*>(r)) {
        std::string n = m->GetName();
        if (!n.empty())
            return n;
    }
    std::string cls;
    r->GetClassName(cls);
    return cls;
}

} // namespace

IParamMap2::IParamMap2(IParamBlock2* pb, int mapId) : pb_(pb), mapId_(mapId) {
    liveMaps().push_back(this);
}

// The order matters: close runs while the map is still listed and still has its user procedure, so
// messages sent during the teardown can reach both. Once the entry is erased, mapDialogProc turns
// the pointer away.
IParamMap2::~IParamMap2() {
    close();
    if (userProc_)
        userProc_->DeleteThis();
    userProc_ = nullptr;
    auto& maps = liveMaps();
    maps.erase(std::remove(maps.begin(), maps.end(), this), maps.end());
}

ParamBlockDesc2* IParamMap2::GetDesc() const { return pb_ ? pb_->GetDesc() : nullptr; }

TimeValue IParamMap2::now() const { return GetCOREInterface()->GetTime(); }

// Passing the current procedure again does not delete it, but on an open map it gets WM_INITDIALOG
// once more.
void IParamMap2::SetUserDlgProc(ParamMap2UserDlgProc* proc) {
    if (userProc_ && userProc_ != proc)
        userProc_->DeleteThis();
    userProc_ = proc;
    if (proc && hwnd_)
        proc->DlgProc(now(), this, hwnd_, WM_INITDIALOG, 0, 0);
}

bool IParamMap2::open(IRollupHost* host, HINSTANCE module, int templateId, const char* title,
                      DWORD flags, int category) {
    host_ = host;
    // `this` goes along as the init parameter, which mapDialogProc reads from the lParam of
    // WM_INITDIALOG to find its map.
    HWND h = host->AddRollupPage(module, templateId, mapDialogProc, title,
                                 reinterpret_cast<LPARAM>(this), flags, category);
    if (!h)
        return false;
    hwnd_ = h;
    return true;
}

// A second call does nothing, since hwnd_ is null by then; the destructor relies on this after an
// explicit close.
void IParamMap2::close() {
    if (!hwnd_)
        return;
    HWND h = hwnd_;
    if (host_)
        host_->DeleteRollupPage(h);
    // Removing the page from the host may already have destroyed the window, so it is destroyed
    // here only if it still exists.
    if (IsWindow(h))
        DestroyWindow(h);
    hwnd_ = nullptr;
    // The block may point at a different map by now, and that registration has to stay.
    if (pb_ && pb_->GetMap() == this)
        pb_->SetMap(nullptr);
}

// Controls missing from the template are left out, so a position in this result need not match the
// position in uiDesc.controls. Code that needs the position, as for radio buttons, indexes
// uiDesc.controls itself.
std::vector<Window*> IParamMap2::controlsOf(const ParamDef& d) const {
    std::vector<Window*> out;
    Window* dlg = WindowFromHandle(hwnd_);
    if (!dlg)
        return out;
    for (int id : d.uiDesc.controls)
        if (Window* c = dlg->child(id))
            out.push_back(c);
    return out;
}

// Judged from the descriptor alone: a parameter whose controls are missing from the template still
// counts as held.
bool IParamMap2::Holds(ParamID id) const {
    const ParamDef* d = GetDesc() ? GetDesc()->GetParamDef(id) : nullptr;
    return d && d->uiDesc.kind != ParamUIKind::None;
}

void IParamMap2::bind() {
    ParamBlockDesc2* desc = GetDesc();
    Window* dlg = WindowFromHandle(hwnd_);
    if (!desc || !dlg)
        return;
    for (int i = 0; i < desc->Count(); i++) {
        const ParamDef& d = desc->ParamByIndex(i);
        const ParamUI& ui = d.uiDesc;
        if (ui.kind == ParamUIKind::None)
            continue;
        for (Window* c : controlsOf(d))
            c->param = d.internalName;
        if (ui.kind == ParamUIKind::Spinner && ui.controls.size() >= 2) {
            Window* s = dlg->child(ui.controls[1]);
            if (!s || s->kind != ControlKind::Spinner)
                continue;
            // A spinner lists its edit field first and the spinner itself second. With the Auto
            // type the parameter's own type decides between float and integer.
            const bool isFloat = ui.spinnerType == SpinnerType::Float ||
                                 (ui.spinnerType == SpinnerType::Auto && d.isFloat());
            s->linkedEdit = ui.controls[0];
            s->spinFloat = isFloat;
            // Without a declared range the limits are plus and minus 1e30 for floats and the
            // 32-bit limits for integers. A negative scale selects the default, 0.1 or 1; a scale
            // of 0 is taken as given.
            s->spinMin = d.hasRange ? d.rangeMin : (isFloat ? -1e30 : -2147483648.0);
            s->spinMax = d.hasRange ? d.rangeMax : (isFloat ? 1e30 : 2147483647.0);
            s->spinScale = ui.scale >= 0 ? ui.scale : (isFloat ? 0.1f : 1.0f);
        } else if (ui.kind == ParamUIKind::Radio) {
            // The first button's id serves as the group key: buttons 5, 6 and 7 all get group 5.
            for (Window* c : controlsOf(d))
                c->group = ui.controls.front();
        }
    }
    // Only map 0 becomes the block's GetMap. Maps with other ids are still refreshed, because
    // RefreshParamMaps goes through the live list.
    if (pb_ && mapId_ == 0)
        pb_->SetMap(this);
}

// Reads the block at the current time, so a value that varies over time is shown as it is now.
// GetValue also fills `valid`, which is not used further.
void IParamMap2::refresh(const ParamDef& d) {
    if (!pb_ || d.uiDesc.kind == ParamUIKind::None)
        return;
    Window* dlg = WindowFromHandle(hwnd_);
    if (!dlg)
        return;
    const ParamUI& ui = d.uiDesc;
    const TimeValue t = now();
    Interval valid = FOREVER;
    switch (ui.kind) {
    case ParamUIKind::Spinner: {
        Window* s = ui.controls.size() >= 2 ? dlg->child(ui.controls[1]) : nullptr;
        if (!s || s->kind != ControlKind::Spinner)
            break;
        if (d.isInt()) {
            int v = 0;
            pb_->GetValue(d.id, t, v, valid);
            s->spinValue = v;
        } else {
            float v = 0;
            pb_->GetValue(d.id, t, v, valid);
            // NaN or infinity is shown as 0; the stored value is left alone.
            s->spinValue = std::isfinite(v) ? v : 0.0;
        }
        s->indeterminate = false;
        RefreshSpinnerEdit(*s);
        break;
    }
    case ParamUIKind::CheckBox: {
        int v = 0;
        pb_->GetValue(d.id, t, v, valid);
        for (Window* c : controlsOf(d))
            c->check = v ? BST_CHECKED : BST_UNCHECKED;
        break;
    }
    case ParamUIKind::Radio: {
        int v = 0;
        pb_->GetValue(d.id, t, v, valid);
        for (size_t k = 0; k < ui.controls.size(); k++) {
            // A button stands for its entry in `values`, or for its own index when there is none:
            // with values {4, 8} a stored 8 checks the second button, and without values a stored
            // 1 does. A stored value that matches no button leaves them all unchecked.
            const int value = k < ui.values.size() ? ui.values[k] : int(k);
            if (Window* c = dlg->child(ui.controls[k]))
                c->check = value == v ? BST_CHECKED : BST_UNCHECKED;
        }
        break;
    }
    case ParamUIKind::ColorSwatch: {
        Color v;
        pb_->GetValue(d.id, t, v, valid);
        for (Window* c : controlsOf(d))
            c->color = v;
        break;
    }
    case ParamUIKind::EditBox: {
        std::string v;
        pb_->GetValue(d.id, t, v, valid);
        for (Window* c : controlsOf(d))
            c->text = v;
        break;
    }
    case ParamUIKind::FileOpenButton:
    case ParamUIKind::FileSaveButton: {
        std::string v;
        pb_->GetValue(d.id, t, v, valid);
        for (Window* c : controlsOf(d))
            c->text = v.empty() ? "None" : v;
        break;
    }
    case ParamUIKind::MapButton:
    case ParamUIKind::MtlButton:
    case ParamUIKind::NodeButton: {
        ReferenceTarget* r = nullptr;
        pb_->GetValue(d.id, t, r, valid);
        for (Window* c : controlsOf(d))
            c->text = referenceName(r);
        break;
    }
    case ParamUIKind::None: break;
    }
}

void IParamMap2::Invalidate() {
    if (ParamBlockDesc2* desc = GetDesc())
        for (int i = 0; i < desc->Count(); i++)
            refresh(desc->ParamByIndex(i));
}

void IParamMap2::Invalidate(ParamID id) {
    if (ParamBlockDesc2* desc = GetDesc())
        if (const ParamDef* d = desc->GetParamDef(id))
            refresh(*d);
}

// Works on the windows only, so calling it before the rollout is open has no effect. refresh does
// not set `enabled` or `visible`, so a later Invalidate leaves this choice in place.
void IParamMap2::Enable(ParamID id, BOOL onOff) {
    if (const ParamDef* d = GetDesc() ? GetDesc()->GetParamDef(id) : nullptr)
        for (Window* c : controlsOf(*d))
            c->enabled = onOff != FALSE;
}

void IParamMap2::Show(ParamID id, BOOL onOff) {
    if (const ParamDef* d = GetDesc() ? GetDesc()->GetParamDef(id) : nullptr)
        for (Window* c : controlsOf(*d))
            c->visible = onOff != FALSE;
}

// True only when a control's action was passed on to the block. The first parameter in descriptor
// order that lists the control takes the message and ends the search. File, map, material and node
// buttons fall to the default case and answer false, which leaves them to the user procedure.
bool IParamMap2::fromControl(UINT msg, WPARAM wp, LPARAM) {
    ParamBlockDesc2* desc = GetDesc();
    Window* dlg = WindowFromHandle(hwnd_);
    if (!desc || !dlg || !pb_)
        return false;
    if (msg != WM_COMMAND && msg != CC_SPINNER_CHANGE && msg != CC_COLOR_CHANGE)
        return false;
    const int id = LOWORD(wp);
    const int code = HIWORD(wp);
    const TimeValue t = now();
    for (int i = 0; i < desc->Count(); i++) {
        const ParamDef& d = desc->ParamByIndex(i);
        const ParamUI& ui = d.uiDesc;
        auto at = std::find(ui.controls.begin(), ui.controls.end(), id);
        if (at == ui.controls.end())
            continue;
        Window* c = dlg->child(id);
        if (!c)
            return false;
        bool set = false;
        switch (ui.kind) {
        case ParamUIKind::Spinner:
            if (msg == CC_SPINNER_CHANGE && c->kind == ControlKind::Spinner) {
                // An integer parameter takes the nearest whole number: 2.6 is stored as 3.
                set = d.isInt() ? pb_->SetValue(d.id, t, int(std::lround(c->spinValue)))
                                : pb_->SetValue(d.id, t, float(c->spinValue));
                set = true;
            }
            break;
        case ParamUIKind::CheckBox:
            if (msg == WM_COMMAND && code == BN_CLICKED) {
                pb_->SetValue(d.id, t, c->check == BST_CHECKED ? 1 : 0);
                set = true;
            }
            break;
        case ParamUIKind::Radio:
            if (msg == WM_COMMAND && code == BN_CLICKED) {
                // Mirrors the rule in refresh: with controls {5, 6, 7}, a click on 6 gives k = 1
                // and stores values[1], or 1 when there is no such entry.
                const size_t k = size_t(at - ui.controls.begin());
                pb_->SetValue(d.id, t, k < ui.values.size() ? ui.values[k] : int(k));
                set = true;
            }
            break;
        case ParamUIKind::ColorSwatch:
            if (msg == CC_COLOR_CHANGE) {
                pb_->SetValue(d.id, t, c->color);
                set = true;
            }
            break;
        case ParamUIKind::EditBox:
            // Typing alone stores nothing; the text goes to the block when the field loses the
            // focus.
            if (msg == WM_COMMAND && code == EN_KILLFOCUS) {
                pb_->SetValue(d.id, t, c->text);
                set = true;
            }
            break;
        default: break;
        }
        if (set)
            Invalidate(d.id);  // shows the value as stored (clamped), also after a refused set
        return set;
    }
    return false;
}

INT_PTR IParamMap2::mapDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    IParamMap2* map = nullptr;
    if (msg == WM_INITDIALOG) {
        map = reinterpret_cast<IParamMap2*>(lp);
        SetWindowLongPtr(h, DWLP_USER, lp);
        if (!map)
            return FALSE;
        // Must come first: bind and Invalidate find the dialog through hwnd_, and open assigns it
        // only after AddRollupPage has returned.
        map->hwnd_ = h;
        map->bind();
        map->Invalidate();
    } else {
        map = reinterpret_cast<IParamMap2*>(GetWindowLongPtr(h, DWLP_USER));
        // The window's user data is null before WM_INITDIALOG and can outlive the map afterwards.
        // Searching the live list compares the pointer without dereferencing it.
        if (!map || std::find(liveMaps().begin(), liveMaps().end(), map) == liveMaps().end())
            return FALSE;
    }
    // The map goes first, so the user procedure already finds the new value in the block. For
    // WM_INITDIALOG this call does nothing, as fromControl ignores that message.
    const bool handled = map->fromControl(msg, wp, lp);
    INT_PTR r = 0;
    if (map->userProc_)
        r = map->userProc_->DlgProc(map->now(), map, h, msg, wp, lp);
    // The user procedure's answer to WM_INITDIALOG is dropped; the reply is TRUE whatever it
    // returned.
    if (msg == WM_INITDIALOG)
        return TRUE;
    return r || handled;
}

IParamMap2* CreateRParamMap2(int mapId, IParamBlock2* pb, IRendParams* ip, HINSTANCE module,
                             int templateId, const char* title, DWORD flags,
                             ParamMap2UserDlgProc* proc, int category) {
    return makeMap(mapId, pb, ip, module, templateId, title, flags, proc, category);
}

void DestroyRParamMap2(IParamMap2* map) { delete map; }

IParamMap2* CreateCPParamMap2(int mapId, IParamBlock2* pb, IObjParam*, HINSTANCE module,
                              int templateId, const char* title, DWORD flags,
                              ParamMap2UserDlgProc* proc, int category) {
    // Static because each map keeps a pointer to its host and uses it again in close. The
    // IObjParam argument plays no part.
    static CommandPanelHost host;
    return makeMap(mapId, pb, &host, module, templateId, title, flags, proc, category);
}

void DestroyCPParamMap2(IParamMap2* map) { delete map; }

IParamMap2* CreateMParamMap2(int mapId, IParamBlock2* pb, IMtlParams* ip, HINSTANCE module,
                             int templateId, const char* title, DWORD flags,
                             ParamMap2UserDlgProc* proc, int category) {
    return makeMap(mapId, pb, ip, module, templateId, title, flags, proc, category);
}

void DestroyMParamMap2(IParamMap2* map) { delete map; }

void RefreshParamMaps(IParamBlock2* pb, ParamID id) {
    // A refresh may not open or close maps, but walk a copy all the same.
    std::vector<IParamMap2*> maps = liveMaps();
    for (IParamMap2* m : maps)
        if (m->GetParamBlock() == pb && m->GetHWnd()) {
            if (id < 0)
                m->Invalidate();
            else
                m->Invalidate(id);
        }
}

// When `pbd` is given, `cd` is not looked at. The comparison is by descriptor, so open maps of
// different blocks that share it are all redrawn.
void InvalidateParamMaps(ClassDesc2* cd, ParamBlockDesc2* pbd) {
    std::vector<IParamMap2*> maps = liveMaps();
    for (IParamMap2* m : maps) {
        ParamBlockDesc2* d = m->GetDesc();
        if (m->GetHWnd() && d && (pbd ? d == pbd : d->GetClassDesc() == cd))
            m->Invalidate();
    }
}

// The maps added with AddMap belong to this object, so nobody else may destroy them.
IAutoMParamDlg::~IAutoMParamDlg() {
    for (IParamMap2* m : maps_)
        DestroyMParamMap2(m);
}

// Null comes back only for a missing `imp` or `obj`. Otherwise the caller gets a dialog that may
// hold no maps, and ends it with DeleteThis.
IAutoMParamDlg* ClassDesc2::CreateParamDlgs(HWND, IMtlParams* imp, ReferenceTarget* obj) {
    if (!imp || !obj)
        return nullptr;
    auto* dlg = new IAutoMParamDlg;
    for (ParamBlockDesc2* pbd : pbDescs_) {
        // Both are needed: the automatic UI flag and a dialog id other than 0.
        if (!(pbd->Flags() & P_AUTO_UI) || !pbd->DialogID())
            continue;
        for (int i = 0; i < obj->NumRefs(); i++) {
            auto* pb = dynamic_cast<IParamBlock2*>(obj->GetReference(i));
            // The first reference whose block has this descriptor gets the map and the search
            // stops, so a second block of the same descriptor gets none.
            if (pb && pb->GetDesc() == pbd) {
                const std::string title = pbd->Title().text.empty() ? pbd->InternalName() : pbd->Title().text;
                // Map id 0 makes each map the GetMap of its block. A page that fails to open is
                // left out and the remaining descriptors still get theirs.
                if (IParamMap2* m = CreateMParamMap2(0, pb, imp, HInstance(), pbd->DialogID(),
                                                     title.c_str(), 0))
                    dlg->AddMap(m);
                break;
            }
        }
    }
    return dlg;
}
