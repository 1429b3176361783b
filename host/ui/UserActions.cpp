/*
 * Carries out scripted user actions, such as "207 set 5", on a tree of host windows.
 * RunUserActions takes actions from the installed script one by one, lets PerformUserAction carry
 * each out and records the outcome. PerformUserAction deals with dialog and panel targets itself;
 * for a control it finds the window with resolve, checks that a user could reach it, and then acts
 * by verb, often through a helper. The helpers change a control's state before notifying its
 * parent, so that handlers read the new value. Input that does not fit comes back as a refusal
 * with its reason.
 */
#include "host/ui/UserActions.h"

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "host/ui/CustomControls.h"
#include "host/ui/ListView.h"
#include "host/ui/RollupWindow.h"

namespace {

// Not owned here: whoever installs a script must keep it alive until it is replaced.
UserActionScript* current = nullptr;

// The whole string must be the number: "12x", " 12" and "+12" fail, since from_chars takes neither
// leading blanks nor a plus sign. "-5" passes, so callers check the range themselves.
bool parseInt(const std::string& s, int& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && !s.empty();
}

// Trailing text fails, so "5 mm" is refused while "1e3" gives 1000. Unlike parseInt, leading
// blanks are accepted, because strtod skips them.
bool parseDouble(const std::string& s, double& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == 0;
}

// Empty parts are kept: "1,,2" gives three parts and an empty string gives one empty part. Callers
// that take an empty value to mean "nothing" must therefore test for it before splitting.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

ActionOutcome refuse(const UserAction& a, std::string why) {
    return ActionOutcome{a.text(), false, std::move(why)};
}

// The panels of a rollup container, and those of the rollup controls the root holds.
std::vector<Window*> panelsOf(Window& root) {
    std::vector<Window*> panels;
    // Row numbers in targets such as "2:207" and "panel:2" are indexes into this list, so its
    // order is part of what a script means. Only direct children and the children of rollup
    // controls are looked at, not deeper levels.
    for (auto& c : root.children) {
        if (c->kind == ControlKind::Dialog)
            panels.push_back(c.get());
        else if (c->rollup)
            for (auto& p : c->children)
                if (p->kind == ControlKind::Dialog)
                    panels.push_back(p.get());
    }
    return panels;
}

bool isClass(const Window& c, const char* name) {
    return c.kind == ControlKind::Custom && c.className == name;
}

// "#N" of a list view's rows.
int rowOf(const Window& c, const std::string& value) {
    int n = -1;
    // The number counts from 0. When it names no row the search goes on by text, so a row whose
    // text is "#12" can still be found in a short list.
    if (value.size() > 1 && value[0] == '#' && parseInt(value.substr(1), n) && n >= 0 &&
        n < int(c.items.size()))
        return n;
    for (size_t i = 0; i < c.items.size(); i++)
        if (c.items[i].text == value)
            return int(i);
    return -1;
}

ActionOutcome listViewAction(Window& c, const UserAction& a) {
    const std::string list = "list " + std::to_string(c.id);
    if (a.verb == "select") {
        std::vector<int> rows;
        // Rows are looked up before anything changes, so one unknown row leaves the old selection
        // as it was. An empty value finds no rows and so clears the selection.
        if (!a.value.empty())
            for (const std::string& v : split(a.value, '|')) {
                const int r = rowOf(c, v);
                if (r < 0)
                    return refuse(a, list + " has no row \"" + v + "\"");
                rows.push_back(r);
            }
        for (ListItem& it : c.items)
            it.selected = false;
        for (int r : rows)
            c.items[size_t(r)].selected = true;
        // The last row named becomes the mark, as if the rows had been clicked in that order.
        c.selectionMark = rows.empty() ? -1 : rows.back();
        return {a.text(), true, {}};
    }
    std::string rowText = a.value, rest;
    // The first word is the row and the remainder is the label for "edit": "#2 New name" gives the
    // row "#2" and the label "New name". A row whose text holds a blank must therefore be named by
    // number here.
    if (size_t sp = a.value.find(' '); sp != std::string::npos) {
        rowText = a.value.substr(0, sp);
        rest = a.value.substr(sp + 1);
    }
    const int row = rowOf(c, rowText);
    if (row < 0)
        return refuse(a, list + " has no row \"" + rowText + "\"");
    if (a.verb == "dblclick") {
        // As a mouse gives it: the first click, then the double click.
        const LPARAM at = ListViewRowPoint(row);
        SendMessage(c.handle(), WM_LBUTTONDOWN, 0, at);
        if (IsWindow(c.handle()))
            SendMessage(c.handle(), WM_LBUTTONUP, 0, at);
        if (IsWindow(c.handle()))
            SendMessage(c.handle(), WM_LBUTTONDBLCLK, 0, at);
    } else if (a.verb == "rclick") {
        SendMessage(c.handle(), WM_RBUTTONDOWN, 0, ListViewRowPoint(row));
        if (IsWindow(c.handle()))
            SendMessage(c.handle(), WM_RBUTTONUP, 0, ListViewRowPoint(row));
    } else if (a.verb == "edit") {
        ListViewEndLabelEdit(c, row, rest.c_str());
    } else {
        return refuse(a, list + " cannot " + a.verb);
    }
    return {a.text(), true, {}};
}

// Finds the target control; null with `why` set.
Window* resolve(Window& root, const std::string& target, std::string& why) {
    std::vector<Window*> panels = panelsOf(root);
    int row = -1, id = 0;
    std::string idText = target;
    // "2:207" means control 207 of panel 2. Without a colon row stays -1, and the id is looked for
    // in the root and in the panels.
    if (size_t colon = target.find(':'); colon != std::string::npos) {
        if (!parseInt(target.substr(0, colon), row) || row < 0 || row >= int(panels.size())) {
            why = "there is no panel " + target.substr(0, colon);
            return nullptr;
        }
        idText = target.substr(colon + 1);
    }
    if (!parseInt(idText, id)) {
        why = "\"" + target + "\" is not a control id";
        return nullptr;
    }
    if (row >= 0) {
        if (Window* c = panels[size_t(row)]->child(id))
            return c;
        why = "panel " + std::to_string(row) + " has no control " + idText;
        return nullptr;
    }
    // The two lists run in parallel: rows holds the panel number of each match, or -1 for one
    // found through the root itself.
    std::vector<Window*> found;
    std::vector<int> rows;
    if (Window* c = root.child(id); c && c->kind != ControlKind::Dialog)
        found.push_back(c), rows.push_back(-1);
    for (size_t i = 0; i < panels.size(); i++)
        if (Window* c = panels[i]->child(id))
            found.push_back(c), rows.push_back(int(i));
    if (found.empty()) {
        why = "there is no control " + idText;
        return nullptr;
    }
    // An ambiguous id is refused rather than settled by order, since the first match would change
    // when panels are added. With id 207 in panels 0 and 2 the message lists "0, 2".
    if (found.size() > 1) {
        why = "control " + idText + " is in several panels (";
        for (size_t i = 0; i < rows.size(); i++)
            why += (i ? ", " : "") + std::to_string(rows[i]);
        why += "); name one as ROW:ID";
        return nullptr;
    }
    return found.front();
}

// Whether a user could reach the control: it and every window up to `root` enabled and
// shown, and it inside its dialog.
std::string unreachable(Window& c, Window& root) {
    // Climbs from the control towards the root and stops before it, so the root's own state is not
    // tested. A hidden or disabled ancestor is reported under the id of the control that was asked
    // for.
    for (Window* w = &c; w && w != &root; w = w->parent) {
        if (w->outside)
            return "control " + std::to_string(c.id) + " lies outside its dialog";
        if (!w->visible)
            return "control " + std::to_string(c.id) + " is hidden";
        if (!w->enabled)
            return "control " + std::to_string(c.id) + " is disabled";
    }
    return {};
}

void clickButton(Window& c) {
    // A check box without autoCheck keeps its state here; its parent only hears of the click and
    // may change the state itself.
    if (c.kind == ControlKind::CheckBox && c.autoCheck) {
        c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (c.kind == ControlKind::RadioButton) {
        // Group 0 means no group, so such a button clears no others. Otherwise the whole group is
        // cleared, this button included, which is why it is checked afterwards.
        if (c.parent && c.group)
            for (auto& s : c.parent->children)
                if (s->kind == ControlKind::RadioButton && s->group == c.group)
                    s->check = BST_UNCHECKED;
        c.check = BST_CHECKED;
    }
    NotifyParent(c, BN_CLICKED);
}

int findItem(const Window& c, const std::string& value) {
    // Unlike in rowOf, a "#" with more after it is only ever a number: "#9" among three items
    // gives -1 even if an item has that text. A lone "#" is compared as text.
    if (value.size() > 1 && value[0] == '#') {
        int n = -1;
        return parseInt(value.substr(1), n) && n >= 0 && n < int(c.items.size()) ? n : -1;
    }
    for (size_t i = 0; i < c.items.size(); i++)
        if (c.items[i].text == value)
            return int(i);
    return -1;
}

ActionOutcome select(Window& c, const UserAction& a) {
    if (c.kind == ControlKind::ComboBox) {
        int i = findItem(c, a.value);
        if (i < 0)
            return refuse(a, "combo box " + std::to_string(c.id) + " has no item \"" + a.value + "\"");
        // Both the index and the shown text are set before the notifications, because a handler
        // may read either one.
        c.curSel = i;
        c.text = c.items[size_t(i)].text;
        NotifyParent(c, CBN_SELCHANGE);
        NotifyParent(c, CBN_SELENDOK);
        return {a.text(), true, {}};
    }
    if (c.kind != ControlKind::ListBox)
        return refuse(a, "control " + std::to_string(c.id) + " has no items to select");
    // A single-selection list takes the value as one item, so its text may contain "|"; only a
    // multiple-selection list splits the value there.
    if (!c.multiSel) {
        int i = findItem(c, a.value);
        if (i < 0)
            return refuse(a, "list " + std::to_string(c.id) + " has no item \"" + a.value + "\"");
        c.curSel = i;
    } else {
        // Collected before the old selection is cleared, so that a refusal changes nothing.
        std::vector<int> chosen;
        if (!a.value.empty())
            for (const std::string& v : split(a.value, '|')) {
                int i = findItem(c, v);
                if (i < 0)
                    return refuse(a, "list " + std::to_string(c.id) + " has no item \"" + v + "\"");
                chosen.push_back(i);
            }
        for (ListItem& it : c.items)
            it.selected = false;
        for (int i : chosen)
            c.items[size_t(i)].selected = true;
        c.curSel = chosen.empty() ? -1 : chosen.back();
    }
    NotifyParent(c, LBN_SELCHANGE);
    return {a.text(), true, {}};
}

Window* spinnerOfEdit(Window& edit) {
    if (!edit.parent)
        return nullptr;
    // The link is by control id among siblings, so a spinner and its edit field must share a
    // parent to be found.
    for (auto& s : edit.parent->children)
        if (s->kind == ControlKind::Spinner && s->linkedEdit == edit.id)
            return s.get();
    return nullptr;
}

ActionOutcome setValue(Window& c, const UserAction& a) {
    // Tested first because an address control is of kind Custom, which the branches below would
    // refuse.
    if (isClass(c, kIPAddressClass)) {
        DWORD address = 0;
        if (!ParseIPAddressText(a.value, address))
            return refuse(a, "\"" + a.value + "\" is not an IPv4 address");
        SendMessage(c.handle(), IPM_SETADDRESS, 0, LPARAM(address));
        return {a.text(), true, {}};
    }
    // Typing into an edit field that has a spinner sets the spinner instead, so such a field takes
    // only numbers, while a plain edit field takes whatever text is given.
    Window* spinner = c.kind == ControlKind::Spinner ? &c
                      : c.kind == ControlKind::Edit   ? spinnerOfEdit(c)
                                                      : nullptr;
    if (spinner) {
        double v = 0;
        if (!parseDouble(a.value, v))
            return refuse(a, "\"" + a.value + "\" is not a number");
        UserSetSpinner(*spinner, v);
        return {a.text(), true, {}};
    }
    // Stands for typing and then leaving the field, so handlers that wait for EN_KILLFOCUS before
    // taking the value run as well.
    if (c.kind == ControlKind::Edit) {
        c.text = a.value;
        NotifyParent(c, EN_CHANGE);
        NotifyParent(c, EN_KILLFOCUS);
        return {a.text(), true, {}};
    }
    if (c.kind == ControlKind::ComboBox && c.editField) {
        c.text = a.value;
        // Typed text selects no item, even when it equals the text of one.
        c.curSel = -1;
        NotifyParent(c, CBN_EDITCHANGE);
        return {a.text(), true, {}};
    }
    return refuse(a, "control " + std::to_string(c.id) + " takes no typed value");
}

ActionOutcome setColor(Window& c, const UserAction& a) {
    if (c.kind != ControlKind::ColorSwatch)
        return refuse(a, "control " + std::to_string(c.id) + " is not a colour swatch");
    std::vector<std::string> parts = split(a.value, ',');
    int rgb[3];
    if (parts.size() != 3 || !parseInt(parts[0], rgb[0]) || !parseInt(parts[1], rgb[1]) ||
        !parseInt(parts[2], rgb[2]))
        return refuse(a, "a colour is R,G,B with each 0 to 255");
    for (int& v : rgb)
        if (v < 0 || v > 255)
            return refuse(a, "a colour is R,G,B with each 0 to 255");
    // Scales each part from 0 to 255 into 0 to 1: "255,51,0" becomes 1.0, 0.2, 0.0.
    IColorSwatch(c.handle()).SetColor(Color(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f), TRUE);
    return {a.text(), true, {}};
}

} // namespace

std::string UserAction::text() const {
    return target + " " + verb + (value.empty() ? "" : " " + value);
}

bool ParseUserAction(const std::string& line, UserAction& out, std::string& error) {
    std::istringstream in(line);
    UserAction a;
    if (!(in >> a.target >> a.verb)) {
        error = "an action is \"ID VERB [VALUE]\"";
        return false;
    }
    std::string rest;
    std::getline(in, rest);
    // Leading blanks are dropped and trailing ones kept. A line with nothing or only blanks after
    // the verb gives an empty value, which is how a script empties an edit field.
    size_t start = rest.find_first_not_of(' ');
    a.value = start == std::string::npos ? "" : rest.substr(start);
    // Only the spelling of the verb is checked here; whether the target accepts it is known when
    // the action is performed against a live window.
    static const char* verbs[] = {"click", "check", "uncheck", "select", "set", "type", "spin",
                                  "color", "dblclick", "focus", "close", "expand", "collapse",
                                  "rclick", "edit", "choose", "size"};
    bool known = false;
    for (const char* v : verbs)
        known = known || a.verb == v;
    if (!known) {
        error = "unknown action \"" + a.verb + "\"";
        return false;
    }
    // Written only on success, so a caller's action is untouched when the line is refused.
    out = a;
    return true;
}

bool UserActionScript::peek(UserAction& out) const {
    if (actions_.empty())
        return false;
    out = actions_.front();
    return true;
}

bool UserActionScript::next(UserAction& out) {
    if (actions_.empty())
        return false;
    out = actions_.front();
    actions_.pop_front();
    return true;
}

// Counts over the recorded outcomes, so it spans every run of this script, whereas RunUserActions
// answers for one run only.
int UserActionScript::refused() const {
    int n = 0;
    for (const ActionOutcome& o : outcomes_)
        n += o.done ? 0 : 1;
    return n;
}

// Answers the previous script so that a caller can put it back when done.
UserActionScript* SetUserActionScript(UserActionScript* s) {
    UserActionScript* old = current;
    current = s;
    return old;
}

UserActionScript* CurrentUserActionScript() { return current; }

ActionOutcome PerformUserAction(HWND rootHandle, const UserAction& a) {
    Window* root = WindowFromHandle(rootHandle);
    if (!root)
        return refuse(a, "the dialog is gone");
    // "dialog" and "panel:N" are handled before resolve, which would reject them for not being
    // control ids.
    if (a.target == "dialog") {
        Window* d = root->kind == ControlKind::Dialog ? root : nullptr;
        if (!d)
            return refuse(a, "no dialog to " + a.verb);
        if (a.verb == "focus") {
            SendMessage(d->handle(), WM_ACTIVATE, WA_ACTIVE, 0);
        } else if (a.verb == "close") {
            // The close box: the standard handling of the system command sends WM_CLOSE.
            SendMessage(d->handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        } else if (a.verb == "size") {
            std::vector<std::string> p = split(a.value, ',');
            int wh[2] = {0, 0};
            if (p.size() != 2 || !parseInt(p[0], wh[0]) || !parseInt(p[1], wh[1]) || wh[0] < 0 ||
                wh[1] < 0 || wh[0] > 0x7FFF || wh[1] > 0x7FFF)
                return refuse(a, "a size is W,H");
            ResizeWindow(d->handle(), wh[0], wh[1]);
        } else {
            return refuse(a, "a dialog can only take focus, close or size");
        }
        return {a.text(), true, {}};
    }
    if (a.target.rfind("panel:", 0) == 0) {
        int row = -1;
        std::vector<Window*> panels = panelsOf(*root);
        if (!parseInt(a.target.substr(6), row) || row < 0 || row >= int(panels.size()))
            return refuse(a, "there is no " + a.target);
        RollupWindow* rw = panels[size_t(row)]->rollup;
        if (!rw || (a.verb != "expand" && a.verb != "collapse"))
            return refuse(a, "a panel can only expand or collapse");
        // The number in the target counts across the rollup controls of the root, while
        // SetPanelOpen wants the index within one of them. With two controls of three panels each,
        // panel:4 is index 1 of the second.
        rw->SetPanelOpen(rw->GetPanelIndex(panels[size_t(row)]->handle()), a.verb == "expand");
        return {a.text(), true, {}};
    }
    std::string why;
    Window* c = resolve(*root, a.target, why);
    if (!c)
        return refuse(a, why);
    // Done before the verb is looked at, so that hidden, disabled or outside controls are refused
    // alike for the verbs below.
    if (std::string u = unreachable(*c, *root); !u.empty())
        return refuse(a, u);
    const std::string& v = a.verb;
    // Must come before the general "select" and "dblclick" branches, which refuse custom controls.
    // Other verbs fall through, so "click" on a list view is an ordinary click at a point.
    if (isClass(*c, kListViewClass) && (v == "select" || v == "dblclick" || v == "rclick" || v == "edit"))
        return listViewAction(*c, a);
    if (v == "click") {
        if (c->kind != ControlKind::Button && c->kind != ControlKind::CheckBox &&
            c->kind != ControlKind::RadioButton && c->kind != ControlKind::Custom)
            return refuse(a, "control " + std::to_string(c->id) + " is not a button");
        if (c->kind == ControlKind::Custom) {
            // A click at X,Y (pixels of the control; 0,0 when not given).
            int xy[2] = {0, 0};
            if (!a.value.empty()) {
                std::vector<std::string> p = split(a.value, ',');
                if (p.size() != 2 || !parseInt(p[0], xy[0]) || !parseInt(p[1], xy[1]) ||
                    xy[0] < 0 || xy[1] < 0 || xy[0] > 0x7FFF || xy[1] > 0x7FFF)
                    return refuse(a, "a click point is X,Y");
            }
            // X goes in the low 16 bits and Y above them: 10,20 gives 20 * 65536 + 10 = 1310730.
            // The limit of 0x7FFF keeps X out of Y's half and both positive when read as signed
            // 16-bit values.
            const LPARAM point = LPARAM(xy[0]) | (LPARAM(xy[1]) << 16);
            // The move comes first, as with a real mouse, so a control that tracks the pointer
            // knows the position before the button goes down.
            SendMessage(c->handle(), WM_MOUSEMOVE, 0, point);
            SendMessage(c->handle(), WM_LBUTTONDOWN, 0, point);
            SendMessage(c->handle(), WM_LBUTTONUP, 0, point);
            return {a.text(), true, {}};
        }
        clickButton(*c);
        return {a.text(), true, {}};
    }
    if (v == "check" || v == "uncheck") {
        if (c->kind != ControlKind::CheckBox)
            return refuse(a, "control " + std::to_string(c->id) + " is not a check box");
        int want = v == "check" ? BST_CHECKED : BST_UNCHECKED;
        // A box already in the wanted state counts as done and sends no notification, so repeating
        // the action has no effect. Without autoCheck the parent is notified and the state is left
        // to it.
        if (c->check != want) {
            if (c->autoCheck)
                c->check = want;
            NotifyParent(*c, BN_CLICKED);
        }
        return {a.text(), true, {}};
    }
    if (v == "select")
        return select(*c, a);
    if (v == "set" || v == "type" || v == "spin")
        return setValue(*c, a);
    if (v == "color")
        return setColor(*c, a);
    if (v == "dblclick") {
        if (c->kind == ControlKind::ComboBox)
            NotifyParent(*c, CBN_DBLCLK);
        else if (c->kind == ControlKind::ListBox)
            NotifyParent(*c, LBN_DBLCLK);
        else if (c->kind == ControlKind::Button)
            NotifyParent(*c, BN_DBLCLK);
        else
            return refuse(a, "control " + std::to_string(c->id) + " takes no double-click");
        return {a.text(), true, {}};
    }
    return refuse(a, "control " + std::to_string(c->id) + " cannot " + v);
}

int RunUserActions(HWND root) {
    UserActionScript* s = current;
    if (!s)
        return 0;
    int refused = 0;
    UserAction a;
    // The root is tested before an action is taken from the script: when an action closes the
    // dialog, the remaining ones stay queued for a later run. The script was fetched once above,
    // so installing another meanwhile does not change this loop.
    while (IsWindow(root) && s->next(a)) {
        ActionOutcome o = PerformUserAction(root, a);
        refused += o.done ? 0 : 1;
        s->record(std::move(o));
        // Messages posted by this action are handled before the next one starts, since that one
        // may depend on their effects.
        PumpWindowMessages();
    }
    return refused;
}
