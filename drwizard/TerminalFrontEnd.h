#pragma once
// The wizard in a terminal: each page is printed with its controls and the buttons it allows,
// and the user's lines say what to do:
//   set ID TEXT   type TEXT into an edit        check ID, uncheck ID   a check box
//   choose ID     a radio button                click ID               a button
//   next, back, finish, cancel
// A Browse button's dialog takes the path from the next line (an empty line cancels it); a
// message box is printed and any line closes it. The end of the input cancels the wizard.
// While it lives, the front end answers the process's property sheets, message boxes and file
// and folder dialogs.

#include <istream>
#include <ostream>

#include "host/core/MessageBox.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/PropertySheet.h"

class TerminalFrontEnd final : public PropertySheetFrontEnd,
                               public MessageBoxResponder,
                               public DialogResponder {
public:
    TerminalFrontEnd(std::istream& in, std::ostream& out);
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    bool nextAction(const SheetView& view, SheetAction& action) override;
    void refused(const std::string& why) override;
    int answer(const MessageBoxRequest& box) override;
    std::optional<std::string> file(const FileDialogRequest& r) override;
    std::optional<std::string> folder(const FolderDialogRequest& r) override;
    std::optional<LOGFONT> font(const FontDialogRequest& r) override;

private:
    bool readLine(std::string& line);
    std::optional<std::string> path(const std::string& title);

    std::istream& in_;
    std::ostream& out_;
    PropertySheetFrontEnd* previousSheet_;
    MessageBoxResponder* previousBoxes_;
    DialogResponder* previousDialogs_;
};
