/*
 * Spinner and swatch interfaces hold only a window handle; the value, limits, colour and enabled
 * state live in the Window that each call looks up again. Every change of a spinner's value passes
 * through clampSpin and is then shown by RefreshSpinnerEdit, so limits, rounding and edit text
 * stay in step. Where a change is announced, the message to the parent goes last. The Get and
 * Setup functions allocate an interface that the caller hands back to the matching Release
 * function.
 */
#include "host/ui/CustomControls.h"

#include <algorithm>
#include <cmath>

Window* ISpinnerControl::window() const {
    Window* w = WindowFromHandle(hwnd_);
    return w && w->kind == ControlKind::Spinner ? w : nullptr;
}

namespace {
// The edit is found by id among the children of the spinner's parent, so it must be a sibling of
// the spinner; id 0 stands for no link.
Window* linkedEdit(Window& s) {
    return s.parent && s.linkedEdit ? s.parent->child(s.linkedEdit) : nullptr;
}
// Needs spinMin <= spinMax, as std::clamp is undefined otherwise. A float spinner's value is
// narrowed to float, so GetFVal returns exactly what is stored; an int spinner rounds halves away
// from zero, so 2.5 becomes 3.
double clampSpin(const Window& s, double v) {
    v = std::clamp(v, s.spinMin, s.spinMax);
    return s.spinFloat ? double(float(v)) : std::round(v);
}
} // namespace

void RefreshSpinnerEdit(Window& s) {
    if (Window* e = linkedEdit(s))
        e->text = s.indeterminate ? std::string() : SpinnerText(s);
}

void ISpinnerControl::SetLimits(int lo, int hi, BOOL limitCurrent) {
    SetLimits(float(lo), float(hi), limitCurrent);
}

void ISpinnerControl::SetLimits(float lo, float hi, BOOL limitCurrent) {
    if (Window* w = window()) {
        // Reversed limits are put in order, so 10 and 0 give the range 0 to 10 that clampSpin
        // needs.
        w->spinMin = std::min(lo, hi);
        w->spinMax = std::max(lo, hi);
        if (limitCurrent) {
            w->spinValue = clampSpin(*w, w->spinValue);
            RefreshSpinnerEdit(*w);
        }
    }
}

void ISpinnerControl::SetScale(float s) {
    if (Window* w = window())
        w->spinScale = s;
}

void ISpinnerControl::SetValue(int v, BOOL notify) { SetValue(float(v), notify); }

void ISpinnerControl::SetValue(float v, BOOL notify) {
    Window* w = window();
    // NaN and infinity are dropped before the value, the indeterminate flag or the edit is
    // touched, and no message is sent.
    if (!w || !std::isfinite(v))
        return;
    w->spinValue = clampSpin(*w, v);
    // Must be cleared before the refresh, which would otherwise blank the edit.
    w->indeterminate = false;
    RefreshSpinnerEdit(*w);
    if (notify && w->parent)
        SendMessage(w->parent->handle(), CC_SPINNER_CHANGE, MAKEWPARAM(w->id, 0),
                    reinterpret_cast<LPARAM>(w->handle()));
}

int ISpinnerControl::GetIVal() const {
    Window* w = window();
    return w ? int(std::lround(w->spinValue)) : 0;
}

float ISpinnerControl::GetFVal() const {
    Window* w = window();
    return w ? float(w->spinValue) : 0.0f;
}

void ISpinnerControl::SetIndeterminate(BOOL on) {
    if (Window* w = window()) {
        // The stored value survives: only the edit goes blank, and GetFVal still answers the old
        // number.
        w->indeterminate = on != FALSE;
        RefreshSpinnerEdit(*w);
    }
}

BOOL ISpinnerControl::IsIndeterminate() const {
    Window* w = window();
    return w && w->indeterminate;
}

void ISpinnerControl::Enable(BOOL on) {
    if (Window* w = window())
        w->enabled = on != FALSE;
}

BOOL ISpinnerControl::IsEnabled() const {
    Window* w = window();
    return w && w->enabled;
}

void ISpinnerControl::LinkToEdit(HWND edit, bool isFloat) {
    Window* w = window();
    Window* e = WindowFromHandle(edit);
    if (!w)
        return;
    w->linkedEdit = e ? e->id : 0;
    w->spinFloat = isFloat;
    // Changing the number type can change the value: within limits 0 to 10, 2.7 becomes 3 once the
    // spinner is an int one.
    w->spinValue = clampSpin(*w, w->spinValue);
    RefreshSpinnerEdit(*w);
}

ISpinnerControl* GetISpinner(HWND spinner) {
    Window* w = WindowFromHandle(spinner);
    return w && w->kind == ControlKind::Spinner ? new ISpinnerControl(spinner) : nullptr;
}

void ReleaseISpinner(ISpinnerControl* s) { delete s; }

namespace {
ISpinnerControl* setup(HWND dlg, int spinId, int editId, bool isFloat, float lo, float hi,
                       float value, float scale) {
    ISpinnerControl* s = GetISpinner(GetDlgItem(dlg, spinId));
    if (!s)
        return nullptr;
    s->LinkToEdit(GetDlgItem(dlg, editId), isFloat);
    // The link has already set the number type and the limits must be in place before SetValue,
    // which clamps by both. The old value is not clamped here because SetValue replaces it.
    s->SetLimits(lo, hi, FALSE);
    s->SetScale(scale);
    s->SetValue(value, FALSE);
    return s;
}
} // namespace

ISpinnerControl* SetupIntSpinner(HWND dlg, int spinId, int editId, int lo, int hi, int value) {
    return setup(dlg, spinId, editId, false, float(lo), float(hi), float(value), 1.0f);
}

ISpinnerControl* SetupFloatSpinner(HWND dlg, int spinId, int editId, float lo, float hi,
                                   float value, float scale) {
    return setup(dlg, spinId, editId, true, lo, hi, value, scale);
}

bool UserSetSpinner(Window& s, double value) {
    if (s.kind != ControlKind::Spinner || !std::isfinite(value))
        return false;
    s.spinValue = clampSpin(s, value);
    s.indeterminate = false;
    RefreshSpinnerEdit(s);
    if (s.parent)
        SendMessage(s.parent->handle(), CC_SPINNER_CHANGE, MAKEWPARAM(s.id, 0),
                    reinterpret_cast<LPARAM>(s.handle()));
    return true;
}

void IColorSwatch::SetColor(const Color& c, BOOL notify) {
    Window* w = WindowFromHandle(hwnd_);
    if (!w || w->kind != ControlKind::ColorSwatch)
        return;
    w->color = c;
    if (notify && w->parent)
        SendMessage(w->parent->handle(), CC_COLOR_CHANGE, MAKEWPARAM(w->id, 0),
                    reinterpret_cast<LPARAM>(w->handle()));
}

Color IColorSwatch::GetColor() const {
    Window* w = WindowFromHandle(hwnd_);
    return w ? w->color : Color();
}

void IColorSwatch::Enable(BOOL on) {
    if (Window* w = WindowFromHandle(hwnd_))
        w->enabled = on != FALSE;
}

IColorSwatch* GetIColorSwatch(HWND swatch, const Color& initial, const char*) {
    Window* w = WindowFromHandle(swatch);
    if (!w || w->kind != ControlKind::ColorSwatch)
        return nullptr;
    w->color = initial;
    return new IColorSwatch(swatch);
}

void ReleaseIColorSwatch(IColorSwatch* s) { delete s; }

Color ButtonFaceColor() { return Color(240 / 255.0f, 240 / 255.0f, 240 / 255.0f); }

int ColorChannel8(float c) {
    if (!std::isfinite(c))
        return 0;
    // Adding 0.5 before truncation rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and -0.1 gives
    // -25, clamped to 0.
    return std::clamp(int(0.5f + 255.0f * c), 0, 255);
}
