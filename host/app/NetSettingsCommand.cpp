/*
 * Drives the distributed-rendering settings window through scripted user actions and prints the
 * server list it ends up with. ParseNetSettingsOptions checks the form of the arguments without a
 * window; RunNetSettingsCommand then opens the window through the utility's page, turns the verb
 * into a queue of actions on control and menu numbers, and runs them on the window's thread. The
 * list is read back from the list view instead of from any data of the plug-in, so the output is
 * what a user would see. The script and the dialog responder are host-wide settings, which are
 * swapped in for the run and put back afterwards.
 */
#include "host/app/NetSettingsCommand.h"

#include <strings.h>

#include <chrono>
#include <charconv>
#include <cstdio>
#include <thread>

#include "host/app/HostSession.h"
#include "host/core/ClassDesc.h"
#include "host/core/ClassDirectory.h"
#include "host/core/ClassID.h"
#include "host/core/Interface.h"
#include "host/core/UtilityObj.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/ListView.h"
#include "host/ui/UserActions.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

constexpr const char* kWindowCaption = "Orvo Networking settings";
constexpr const char* kUtilityName = "OrvoNet";
constexpr int kServerList = 35;

struct Priority {
    const char* name;
    int command;
};
// The command numbers do not follow the order of the names (High is 40004, Above normal 40003), so
// they cannot be computed from a position in the table.
constexpr Priority kPriorities[] = {{"Realtime", 40002}, {"High", 40004}, {"Above normal", 40003},
                                    {"Normal", 40005},   {"Below normal", 40006}, {"Low", 40007}};

// Accepts a whole non-negative decimal number and nothing else. "3x" fails because parsing stops
// before the end of the text, and "-1" parses but fails the range test. The row may already have
// been written when the result is false.
bool parseRow(const std::string& s, int& row) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), row);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty() && row >= 0;
}

// "Above normal", "above-normal" and "above_normal" alike.
int priorityCommand(std::string name) {
    // "above_normal" becomes "above normal", which matches "Above normal" without regard to case
    // and gives 40003. An unknown name gives 0, which the option parser takes as the error.
    for (char& c : name)
        if (c == '-' || c == '_')
            c = ' ';
    for (const Priority& p : kPriorities)
        if (strcasecmp(p.name, name.c_str()) == 0)
            return p.command;
    return 0;
}

struct Row {
    int image = 0;
    std::string texts[5];
};

// The list view of the window's Manager Settings page.
Window* findList(Window& w) {
    // Searches depth first, because the list may sit in a page nested below the window. The number
    // alone does not settle a match: the kind and the class name must agree too.
    for (auto& c : w.children) {
        if (c->id == kServerList && c->kind == ControlKind::Custom && c->className == kListViewClass)
            return c.get();
        if (Window* l = findList(*c))
            return l;
    }
    return nullptr;
}

// Read on the window's thread.
bool readRows(HWND window, std::vector<Row>& rows) {
    // The lambda fills these locals by reference, so the code relies on RunOnWindowThread
    // returning only after the lambda has run. When the window or its list is gone, the result is
    // false and the caller's rows stay as they were.
    bool found = false;
    RunOnWindowThread(window, [&] {
        Window* w = WindowFromHandle(window);
        Window* list = w ? findList(*w) : nullptr;
        if (!list)
            return;
        found = true;
        rows.clear();
        for (int i = 0; i < int(list->items.size()); i++) {
            Row r;
            r.image = list->items[size_t(i)].stateImage;
            for (int c = 0; c < 5; c++)
                r.texts[c] = ListViewText(*list, i, c);
            rows.push_back(r);
        }
    });
    return found;
}

bool sameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].image != b[i].image)
            return false;
        for (int c = 0; c < 5; c++)
            if (a[i].texts[c] != b[i].texts[c])
                return false;
    }
    return true;
}

// Pads to the width plus two spaces and never cuts: "Row" with width 3 takes five characters,
// while a longer text keeps its full length and shifts the columns after it.
std::string pad(const std::string& s, size_t width) {
    return s.size() >= width ? s + "  " : s + std::string(width + 2 - s.size(), ' ');
}

void printRows(const std::vector<Row>& rows, std::ostream& out) {
    out << pad("Row", 3) << pad("Image", 5) << pad("Name", 19) << pad("Server", 19) << pad("IP", 15)
        << pad("Priority", 12) << "Status\n";
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& r = rows[i];
        out << pad(std::to_string(i), 3) << pad(std::to_string(r.image), 5) << pad(r.texts[0], 19)
            << pad(r.texts[1], 19) << pad(r.texts[2], 15) << pad(r.texts[3], 12) << r.texts[4]
            << "\n";
    }
}

UserAction act(std::string target, std::string verb, std::string value = {}) {
    return UserAction{std::move(target), std::move(verb), std::move(value)};
}

// Makes a new utility object from the first class with the matching internal name, or gives null
// when there is none. Classes without an internal name are passed over before the comparison,
// since a string cannot be built from null.
UtilityObj* orvoNetUtility() {
    for (ClassDesc* cd : ClassDirectory::instance().classes(UTILITY_CLASS_ID, false))
        if (cd->InternalName() && std::string(cd->InternalName()) == kUtilityName)
            return static_cast<UtilityObj*>(cd->Create(FALSE));
    return nullptr;
}

// Looks every 10 ms, so 20 seconds means 2000 tries, and returns as soon as the caption is found.
// Null means the time ran out.
HWND waitForWindow(int seconds) {
    for (int i = 0; i < seconds * 100; i++) {
        if (HWND h = FindTopLevelWindow(kWindowCaption))
            return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

} // namespace

// Without arguments the verb keeps its default, "list". Only the form can be judged here; whether
// a row exists is known once the window is open.
std::string ParseNetSettingsOptions(const std::vector<std::string>& args, NetSettingsOptions& out) {
    if (args.empty())
        return {};
    out.verb = args[0];
    out.args.assign(args.begin() + 1, args.end());
    const std::string& v = out.verb;
    const size_t n = out.args.size();
    // Gives an empty string when the count fits. Callers that have already found a mismatch use it
    // just for the wording of the error.
    auto count = [&](size_t want, const char* form) -> std::string {
        return n == want ? std::string() : "netsettings " + v + " takes " + form;
    };
    int row = 0;
    if (v == "list" || v == "search")
        return count(0, "no arguments");
    if (v == "add") {
        if (n != 1)
            return count(1, "an address");
        DWORD a = 0;
        return ParseIPAddressText(out.args[0], a)
                   ? std::string()
                   : "netsettings add expects an IPv4 address, not \"" + out.args[0] + "\"";
    }
    if (v == "delete" || v == "enable" || v == "disable" || v == "resolve" || v == "priority" ||
        v == "rename") {
        const bool two = v == "priority" || v == "rename";
        if (n != (two ? 2u : 1u))
            return count(two ? 2 : 1, v == "priority" ? "a row and a priority"
                                      : v == "rename" ? "a row and a name"
                                                      : "a row");
        if (!parseRow(out.args[0], row))
            return "netsettings " + v + " expects a row number from 0, not \"" + out.args[0] + "\"";
        if (v == "priority" && !priorityCommand(out.args[1]))
            return "netsettings priority expects Realtime, High, \"Above normal\", Normal, "
                   "\"Below normal\" or Low, not \"" + out.args[1] + "\"";
        return {};
    }
    if (v == "projects")
        return n == 1 && !out.args[0].empty() ? std::string() : "netsettings projects takes a folder";
    if (v == "promote" || v == "label") {
        if (n != 1 || (out.args[0] != "0" && out.args[0] != "1"))
            return "netsettings " + v + " takes 0 or 1";
        return {};
    }
    return "unknown netsettings action \"" + v + "\"";
}

int RunNetSettingsCommand(const NetSettingsOptions& o, const fs::path& pluginFolder,
                          std::ostream& out, std::ostream& err) {
    Interface* ip = GetCOREInterface();
    // Set before the plug-ins are loaded, so that it already holds while they start.
    ip->SetQuietMode(TRUE);
    StartOrvoHost(pluginFolder, err);
    UtilityObj* utility = orvoNetUtility();
    if (!utility) {
        err << "orvo: no plug-in in " << pluginFolder.string()
            << " offers the distributed-rendering utility \"" << kUtilityName << "\"\n";
        return kExitFailed;
    }
    IUtil panel;
    utility->BeginEditParams(ip, &panel);
    PerformUserAction(panel.GetIRollup()->GetHWnd(), act("25", "click"));
    HWND window = waitForWindow(20);
    if (!window) {
        err << "orvo: the settings window did not open\n";
        utility->EndEditParams(ip, &panel);
        return kExitFailed;
    }
    // These rows bound the row argument below. If the list cannot be read, they stay empty and
    // every verb that needs a row is refused.
    std::vector<Row> before;
    readRows(window, before);

    UserActionScript script;
    ScriptedDialogResponder responder;
    const std::string& v = o.verb;
    int row = 0;
    if (!o.args.empty())
        parseRow(o.args[0], row);
    const std::string rowRef = "#" + std::to_string(row);
    bool needsRow = v == "delete" || v == "enable" || v == "disable" || v == "priority" ||
                    v == "rename" || v == "resolve";
    int status = kExitOk;
    if (needsRow && size_t(row) >= before.size()) {
        err << "orvo: there is no row " << row << " (the list has " << before.size() << ")\n";
        status = kExitFailed;
    } else {
        if (v == "search") {
            script.push(act("36", "click"));
        } else if (v == "add") {
            // The order matters: the address is set in control 67 after the click on 58 and before
            // the click on 1 that confirms it.
            script.push(act("58", "click"));
            script.push(act("67", "set", o.args[0]));
            script.push(act("1", "click"));
        } else if (v == "delete") {
            script.push(act("35", "select", rowRef));
            script.push(act("40010", "click"));
        } else if (v == "enable" || v == "disable" || v == "priority") {
            const int command = v == "enable"    ? 40008
                                : v == "disable" ? 40009
                                                 : priorityCommand(o.args[1]);
            // The row is selected first, then right-clicked, and the "choose" step answers the
            // menu this brings up. For "enable 2" the steps are select #2, right-click #2 and
            // choose 40008.
            script.push(act("35", "select", rowRef));
            script.push(act("35", "rclick", rowRef));
            script.push(act("menu", "choose", std::to_string(command)));
        } else if (v == "rename") {
            script.push(act("35", "edit", rowRef + " " + o.args[1]));
        } else if (v == "resolve") {
            script.push(act("35", "select", rowRef));
            script.push(act("39", "click"));
        } else if (v == "projects") {
            // The folder has to be waiting in the responder before the click runs, because the
            // folder dialog is answered from there and not from the script.
            responder.pushFolder(o.args[0]);
            script.push(act("53", "click"));
        } else if (v == "promote") {
            script.push(act("68", o.args[0] == "1" ? "check" : "uncheck"));
        } else if (v == "label") {
            script.push(act("69", o.args[0] == "1" ? "check" : "uncheck"));
        }
        // Both objects are locals of this function, so the previous ones are kept and put back
        // below; otherwise the host would hold pointers to objects that no longer exist.
        UserActionScript* oldScript = SetUserActionScript(&script);
        DialogResponder* oldResponder = SetDialogResponder(&responder);
        std::vector<Row> after;
        readRows(window, after);
        RunOnWindowThread(window, [&] { RunUserActions(window); });
        // Every refused action is reported, not just the first, and a single one is enough to make
        // the command fail.
        for (const ActionOutcome& a : script.outcomes())
            if (!a.done) {
                err << "orvo: \"" << a.action << "\" was refused: " << a.message << "\n";
                status = kExitFailed;
            }
        if (v == "resolve" && status == kExitOk) {
            // The host name comes back later; the list shows it when it does.
            std::vector<Row> now;
            readRows(window, now);
            // Polls at most 500 times at 10 ms, about five seconds, and stops at the first
            // difference from the rows read after the click, or when the list is gone. Running out
            // of time is not an error; the list is then printed unchanged.
            for (int i = 0; i < 500 && readRows(window, after) && sameRows(now, after); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        SetDialogResponder(oldResponder);
        SetUserActionScript(oldScript);
    }
    // Read afresh to show the effect of the actions. The list is printed after a refused action or
    // a missing row as well, with the failure carried by the exit status alone.
    std::vector<Row> rows;
    if (readRows(window, rows))
        printRows(rows, out);
    // The window is closed on its own thread before the utility's page is ended.
    RunOnWindowThread(window, [&] { PerformUserAction(window, act("dialog", "close")); });
    utility->EndEditParams(ip, &panel);
    return status;
}
