#pragma once
// The host's custom controls: spinners (a number with limits, shown in a linked edit) and
// colour swatches. The interfaces are handles on the control's window: each call checks the
// window, so an interface that outlives its control does nothing. A change made by the user
// (or a scripted action) tells the dialog CC_SPINNER_CHANGE or CC_COLOR_CHANGE; a change made
// by code tells it only when asked to.

#include "host/core/Color.h"
#include "host/ui/Window.h"

class ISpinnerControl {
public:
    explicit ISpinnerControl(HWND spinner) : hwnd_(spinner) {}

    HWND hwnd() const { return hwnd_; }
    // Limits; with limitCurrent the current value is clamped into them.
    void SetLimits(int lo, int hi, BOOL limitCurrent = TRUE);
    void SetLimits(float lo, float hi, BOOL limitCurrent = TRUE);
    void SetScale(float s);
    // Sets the value (clamped); with notify the dialog is told as after a user's change.
    void SetValue(int v, BOOL notify);
    void SetValue(float v, BOOL notify);
    int GetIVal() const;
    float GetFVal() const;
    void SetIndeterminate(BOOL on = TRUE);
    BOOL IsIndeterminate() const;
    // Enables the spinner button only; its edit keeps its own state.
    void Enable(BOOL on = TRUE);
    void Disable() { Enable(FALSE); }
    BOOL IsEnabled() const;
    // The edit that shows the value; int spinners show integers.
    void LinkToEdit(HWND edit, bool isFloat);

private:
    Window* window() const;
    HWND hwnd_;
};

ISpinnerControl* GetISpinner(HWND spinner);
void ReleaseISpinner(ISpinnerControl* s);
// A spinner of the dialog linked to its edit, with limits and first value.
ISpinnerControl* SetupIntSpinner(HWND dlg, int spinId, int editId, int lo, int hi, int value);
ISpinnerControl* SetupFloatSpinner(HWND dlg, int spinId, int editId, float lo, float hi,
                                   float value, float scale = 0.1f);

// Sets a spinner's value as a user does (clamped, rounded for an int spinner) and tells its
// dialog. Answers false for a window that is not a spinner.
bool UserSetSpinner(Window& spinner, double value);
// Shows the spinner's value (or nothing while indeterminate) in its linked edit.
void RefreshSpinnerEdit(Window& spinner);

class IColorSwatch {
public:
    explicit IColorSwatch(HWND swatch) : hwnd_(swatch) {}
    HWND hwnd() const { return hwnd_; }
    void SetColor(const Color& c, BOOL notify = FALSE);
    Color GetColor() const;
    void Enable(BOOL on = TRUE);
    void Disable() { Enable(FALSE); }

private:
    HWND hwnd_;
};

IColorSwatch* GetIColorSwatch(HWND swatch, const Color& initial, const char* name = nullptr);
void ReleaseIColorSwatch(IColorSwatch* s);

// The colour a swatch shows for "no single value" (the system's button face).
Color ButtonFaceColor();
// 8-bit channels: trunc(0.5 + 255 * c), clamped.
int ColorChannel8(float c);
