/*
 * Answers message boxes without a screen by passing each one to a replaceable responder.
 * MessageBox packs its arguments into a request, asks the current responder and checks the answer
 * against the request's own button list before returning it. A null current pointer stands for the
 * built-in responder, so no installation is needed first.
 */
#include "host/core/MessageBox.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

DefaultMessageBoxResponder defaultResponder;
std::atomic<MessageBoxResponder*> current{nullptr};

const char* buttonName(int id) {
    switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}

}  // namespace

std::vector<int> MessageBoxRequest::buttons() const {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

int MessageBoxRequest::defaultButton() const {
    std::vector<int> b = buttons();
    // The flag holds a zero-based position in bits 8 to 11: MB_YESNO with MB_DEFBUTTON2 is 0x104,
    // index 1, so IDNO; with MB_DEFBUTTON3 the index 2 is past the end and IDYES is used.
    size_t index = (type & MB_DEFMASK) >> 8;
    return index < b.size() ? b[index] : b.front();
}

int DefaultMessageBoxResponder::answer(const MessageBoxRequest& box) {
    int id = box.defaultButton();
    std::string buttons;
    for (int b : box.buttons())
        buttons += std::string(buttons.empty() ? "" : "/") + buttonName(b);
    std::fprintf(stderr, "[message box] %s: %s [%s] -> %s\n", box.caption.c_str(),
                 box.text.c_str(), buttons.c_str(), buttonName(id));
    return id;
}

ScriptedMessageBoxResponder::ScriptedMessageBoxResponder(std::vector<int> answers)
    : script_(answers.begin(), answers.end()) {}

void ScriptedMessageBoxResponder::push(int answer) {
    std::lock_guard<std::mutex> guard(lock_);
    script_.push_back(answer);
}

int ScriptedMessageBoxResponder::answer(const MessageBoxRequest& box) {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the script is consulted, so unscripted boxes are kept as well.
    boxes_.push_back(box);
    if (script_.empty()) {
        unscripted_++;
        return box.defaultButton();
    }
    // Not compared with the box's buttons here; MessageBox does that, and the script entry is used
    // up either way.
    int id = script_.front();
    script_.pop_front();
    return id;
}

std::vector<MessageBoxRequest> ScriptedMessageBoxResponder::boxes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return boxes_;
}

int ScriptedMessageBoxResponder::unscripted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return unscripted_;
}

MessageBoxResponder* SetMessageBoxResponder(MessageBoxResponder* r) {
    // One atomic step, so two threads installing at once each get back the responder they really
    // replaced.
    return current.exchange(r);
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    MessageBoxRequest box{owner, text ? text : "", caption ? caption : "Error", type};
    // Read once, so a swap during this call does not affect it; since the responder is not owned,
    // it must outlive the calls that already picked it up.
    MessageBoxResponder* r = current.load();
    int id = (r ? r : &defaultResponder)->answer(box);
    std::vector<int> buttons = box.buttons();
    if (std::find(buttons.begin(), buttons.end(), id) == buttons.end()) {
        int def = box.defaultButton();
        std::fprintf(stderr, "[message box] answer %d is not a button of \"%s\"; pressing %s\n",
                     id, box.caption.c_str(), buttonName(def));
        id = def;
    }
    return id;
}
