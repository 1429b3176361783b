#pragma once
// Message boxes of the headless host.
//
// MessageBox takes the Win32 style flags (buttons, icon, default button, modality) and
// hands the box to the current responder, which answers with the id of one of the box's
// buttons. The default responder writes the box to standard error and presses its default
// button; tests install a ScriptedMessageBoxResponder that answers from a script and
// records every box. The responder is process-wide; MessageBox may be called from any
// thread and holds no lock while the responder answers.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/HostTypes.h"

// Buttons.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
// Icons.
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0xF0;
// Default button (first, second, third).
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;
// Modality and placement; recorded, no effect headless.
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// One box as the responder sees it.
struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = MB_OK;

    // The box's buttons as answer ids, left to right (an unknown button set is OK only).
    std::vector<int> buttons() const;
    // The answer id of the default button (the first button when the flag names one the
    // box does not have).
    int defaultButton() const;
    UINT icon() const { return type & MB_ICONMASK; }
};

class MessageBoxResponder {
public:
    virtual ~MessageBoxResponder() = default;
    // The id of the button pressed.
    virtual int answer(const MessageBoxRequest& box) = 0;
};

// Presses the default button and writes the box to standard error.
class DefaultMessageBoxResponder : public MessageBoxResponder {
public:
    int answer(const MessageBoxRequest& box) override;
};

// Answers from a script, in order, and records every box. When the script has run out it
// presses the box's default button and counts the box as unscripted.
class ScriptedMessageBoxResponder : public MessageBoxResponder {
public:
    ScriptedMessageBoxResponder() = default;
    explicit ScriptedMessageBoxResponder(std::vector<int> answers);
    void push(int answer);
    int answer(const MessageBoxRequest& box) override;

    std::vector<MessageBoxRequest> boxes() const;
    int unscripted() const;

private:
    mutable std::mutex lock_;
    std::deque<int> script_;
    std::vector<MessageBoxRequest> boxes_;
    int unscripted_ = 0;
};

// Installs `r` (not owned; null restores the default responder) and answers the one it
// replaces, or null when that was the default.
MessageBoxResponder* SetMessageBoxResponder(MessageBoxResponder* r);

// Shows a box and answers the id of the button pressed. A null caption is "Error", as the
// system's boxes have it; a null text is empty. An answer that is not one of the box's
// buttons is reported on standard error and replaced by the default button.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
