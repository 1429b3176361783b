#pragma once
// Scripted user actions: what a user would do to a dialog, as data.
//
// An action names a control and a verb: "ID VERB [VALUE]". ID is a control id, "ROW:ID" for
// the control in rollup panel ROW (0 first) when several panels hold the id, "dialog" for the
// dialog itself and "panel:ROW" for a rollup panel. Verbs:
//   click                 push a button, toggle a check box, choose a radio button
//   check, uncheck        set a check box (a click when it changes)
//   select TEXT|#N        choose an item of a combo or list box; an extended list takes
//                         several, separated by '|', and none with an empty value
//   set VALUE             type into an edit (a spinner's edit or the spinner: spin to VALUE;
//                         an IP-address control: a dotted address)
//   color R,G,B           choose a colour (0 to 255 each) in a swatch
//   dblclick [#N]         double-click a list, combo box or button (a list view: row N)
//   rclick #N             right-click row N of a list view (a popup menu takes the next action)
//   edit #N [TEXT]        end an in-place edit of row N's label of a list view with TEXT
//   choose ID             (target "menu") choose command ID of the popup menu on show
//   size W,H              (target "dialog") drag the dialog's border to W by H
//   focus, close          activate or close the dialog
//   expand, collapse      open or close a rollup panel
// An action on a control that is disabled, hidden or outside its dialog (or inside a hidden
// or disabled parent) is refused, as it would be for a user, and changes nothing.
//
// The process has at most one script (SetUserActionScript); modal dialogs take their actions
// from it in order, so an action that opens a dialog hands the following actions to it.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/ui/Window.h"

struct UserAction {
    std::string target;
    std::string verb;
    std::string value;
    std::string text() const;
};

// Parses "ID VERB [VALUE]" (the value is the rest of the line); false with `error` set.
bool ParseUserAction(const std::string& line, UserAction& out, std::string& error);

struct ActionOutcome {
    std::string action;
    bool done = false;
    std::string message;  // why it was refused
};

class UserActionScript {
public:
    void push(UserAction a) { actions_.push_back(std::move(a)); }
    bool next(UserAction& out);
    // The next action without taking it.
    bool peek(UserAction& out) const;
    bool empty() const { return actions_.empty(); }
    void record(ActionOutcome o) { outcomes_.push_back(std::move(o)); }
    const std::vector<ActionOutcome>& outcomes() const { return outcomes_; }
    int refused() const;
    // Called with a modal dialog when the script has no action left for it, before the
    // dialog is ended (to look at the dialog as the actions left it).
    void setBeforeEnd(std::function<void(HWND)> f) { beforeEnd_ = std::move(f); }
    void beforeEnd(HWND dlg) {
        if (beforeEnd_)
            beforeEnd_(dlg);
    }

private:
    std::function<void(HWND)> beforeEnd_;
    std::deque<UserAction> actions_;
    std::vector<ActionOutcome> outcomes_;
};

// Installs the script (not owned; null for none); answers the previous one.
UserActionScript* SetUserActionScript(UserActionScript* s);
UserActionScript* CurrentUserActionScript();

// Performs one action on the controls of `root` (a dialog, or a window of rollup panels).
ActionOutcome PerformUserAction(HWND root, const UserAction& a);
// Performs the script's actions on `root` until the script is empty or `root` is gone; each
// outcome is recorded in the script. Answers the number refused.
int RunUserActions(HWND root);
