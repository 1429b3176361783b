/*
 * Turns lines typed at a stream into the answers that a property sheet, its message boxes and its
 * path dialogs wait for. The constructor installs the object as the responder for all three and
 * keeps the responders it replaced; the destructor puts those back, so nested instances must end
 * in reverse order of creation. Every prompt reads through readLine from the one input stream, so
 * lines are used up strictly in the order the prompts appear.
 */
#include "drwizard/TerminalFrontEnd.h"

#include <sstream>

#include "host/ui/DialogDump.h"

namespace {

// CR and CR LF as the boxes and labels write them, as line ends on a terminal.
std::string plainLines(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r') {
            out += '\n';
            // Skipping the LF makes the pair count once: "a\r\nb\rc" comes out as three lines, not
            // four.
            if (i + 1 < s.size() && s[i + 1] == '\n')
                i++;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

TerminalFrontEnd::TerminalFrontEnd(std::istream& in, std::ostream& out)
    : in_(in), out_(out), previousSheet_(SetPropertySheetFrontEnd(this)),
      previousBoxes_(SetMessageBoxResponder(this)), previousDialogs_(SetDialogResponder(this)) {}

TerminalFrontEnd::~TerminalFrontEnd() {
    SetPropertySheetFrontEnd(previousSheet_);
    SetMessageBoxResponder(previousBoxes_);
    SetDialogResponder(previousDialogs_);
}

bool TerminalFrontEnd::readLine(std::string& line) {
    if (!std::getline(in_, line))
        return false;
    // Input with CR LF ends would otherwise leave a CR in paths and control text, and an empty
    // line would no longer count as empty.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool TerminalFrontEnd::nextAction(const SheetView& view, SheetAction& action) {
    out_ << "\n== " << view.caption << " - " << view.title << " (page " << view.index + 1
         << " of " << view.count << ") ==\n"
         << plainLines(DumpWindowText(view.page));
    out_ << "buttons:";
    // The list is only a hint: the loop below passes on any of the four verbs without comparing it
    // with these flags.
    if (view.buttons & PSWIZB_BACK && view.index > 0)
        out_ << " back";
    if (view.buttons & PSWIZB_FINISH)
        out_ << " finish";
    else if (view.buttons & PSWIZB_NEXT)
        out_ << " next";
    out_ << " cancel\n> " << std::flush;
    // Loops until a known verb arrives; the page is not printed again after a blank or unknown
    // line. False means the input ended.
    for (;;) {
        std::string line;
        if (!readLine(line))
            return false;
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb.empty())
            continue;
        if (verb == "next" || verb == "back" || verb == "finish" || verb == "cancel") {
            action.kind = verb == "next"     ? SheetAction::Next
                          : verb == "back"   ? SheetAction::Back
                          : verb == "finish" ? SheetAction::Finish
                                             : SheetAction::Cancel;
            return true;
        }
        if (verb == "set" || verb == "check" || verb == "uncheck" || verb == "choose" ||
            verb == "click") {
            action.kind = SheetAction::Control;
            // The whole line goes along, verb included, so the ID and text are still to be split
            // by the receiver.
            action.control = line;
            return true;
        }
        out_ << "unknown command \"" << verb
             << "\" (set ID TEXT, check ID, uncheck ID, choose ID, click ID, next, back, "
                "finish, cancel)\n> "
             << std::flush;
    }
}

void TerminalFrontEnd::refused(const std::string& why) {
    out_ << "refused: " << why << "\n";
}

int TerminalFrontEnd::answer(const MessageBoxRequest& box) {
    out_ << "\n-- " << box.caption << " --\n" << plainLines(box.text) << "\n[press Enter]\n"
         << std::flush;
    std::string line;
    // The result is ignored on purpose of the prompt: at the end of the input the box still gets
    // its default button.
    readLine(line);
    return box.defaultButton();
}

std::optional<std::string> TerminalFrontEnd::path(const std::string& title) {
    out_ << "\n-- " << title << " --\npath (empty to cancel): " << std::flush;
    std::string line;
    // End of input and an empty line both give nullopt, the cancelled answer.
    if (!readLine(line) || line.empty())
        return std::nullopt;
    return line;
}

std::optional<std::string> TerminalFrontEnd::file(const FileDialogRequest& r) {
    return path(r.title);
}

std::optional<std::string> TerminalFrontEnd::folder(const FolderDialogRequest& r) {
    return path(r.title);
}

std::optional<LOGFONT> TerminalFrontEnd::font(const FontDialogRequest&) {
    // There is no prompt for fonts, so the request gets the same empty answer as a cancelled path.
    return std::nullopt;
}
