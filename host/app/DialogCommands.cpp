/*
 * Drives the renderer's settings page from a script instead of a person. ParseDialogOptions sorts
 * the arguments into DialogOptions; each Run function queues actions and prepared answers in a
 * ScriptedUser and passes it to runOnPage, which opens the scene and the page, plays the queue,
 * reports and saves. The ScriptedUser is created before the page and outlives it, because message
 * boxes and common dialogs are answered through the hooks it installs. Refused actions and error
 * boxes do not prevent the report or the save, but they make the exit status a failure.
 */
#include "host/app/DialogCommands.h"

#include <charconv>
#include <functional>
#include <cstring>
#include <strings.h>

#include "host/app/HostSession.h"
#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/render/Renderer.h"
#include "host/scene/INode.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/DialogDump.h"
#include "host/ui/RollupWindow.h"
#include "host/ui/UserActions.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// The System rollout's row and its buttons.
constexpr int kSystemRow = 13;

bool parseInt(const std::string& s, int& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Keeps empty parts: "a,,b" gives three, and an empty string gives one empty part, so the result
// always holds at least one element.
std::vector<std::string> splitList(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Ignores case. The answer 0 means that the word names no button, and take then tries the text as
// a number.
int buttonOf(const std::string& name) {
    static const std::pair<const char*, int> names[] = {{"ok", IDOK},         {"cancel", IDCANCEL},
                                                        {"abort", IDABORT},   {"retry", IDRETRY},
                                                        {"ignore", IDIGNORE}, {"yes", IDYES},
                                                        {"no", IDNO}};
    for (auto& [n, id] : names)
        if (strcasecmp(n, name.c_str()) == 0)
            return id;
    return 0;
}

bool parseFont(const std::string& s, LOGFONT& f, std::string& error) {
    std::vector<std::string> p = splitList(s, ',');
    int height = 0, weight = 0, quality = 0;
    // The count is tested first, since the other tests index the four fields. The face must be
    // shorter than its array so that a terminating zero still fits. Height has no range here and
    // may be negative: "Sans,-12,400,5" passes.
    if (p.size() != 4 || p[0].empty() || p[0].size() >= sizeof f.lfFaceName || !parseInt(p[1], height) ||
        !parseInt(p[2], weight) || !parseInt(p[3], quality) || weight < 0 || weight > 1000 || quality < 0 ||
        quality > 255) {
        error = "--font expects FACE,HEIGHT,WEIGHT,QUALITY (weight 0 to 1000, quality 0 to 255)";
        return false;
    }
    // Clearing the struct also supplies the zero that ends the face name, since only the
    // characters themselves are copied below. A refused font leaves f as it was.
    f = LOGFONT{};
    std::memcpy(f.lfFaceName, p[0].c_str(), p[0].size());
    f.lfHeight = height;
    f.lfWeight = weight;
    f.lfQuality = uint8_t(quality);
    return true;
}

// The responders and the script of one command, installed for its length.
class ScriptedUser {
public:
    // The hooks are given pointers to members of this object, so it must stay in place while they
    // are installed. The former hooks are kept, and the destructor puts them back before those
    // members are destroyed.
    ScriptedUser() {
        oldBoxes_ = SetMessageBoxResponder(&boxes_);
        oldDialogs_ = SetDialogResponder(&dialogs_);
        oldScript_ = SetUserActionScript(&script_);
        GetCOREInterface()->SetQuietMode(TRUE);
    }
    ~ScriptedUser() {
        SetMessageBoxResponder(oldBoxes_);
        SetDialogResponder(oldDialogs_);
        SetUserActionScript(oldScript_);
    }
    // False with `error` set for a line that is not an action or an answer.
    bool take(const DialogOptions& o, std::string& error) {
        // A button word is tried first; other text must be a whole number, which is then used as
        // the button id itself.
        for (const std::string& a : o.answers) {
            int id = buttonOf(a);
            if (!id && !parseInt(a, id)) {
                error = "--answer expects OK, Cancel, Yes, No, Abort, Retry or Ignore, not \"" + a + "\"";
                return false;
            }
            boxes_.push(id);
        }
        for (const std::string& f : o.files)
            dialogs_.pushFile(f);
        if (!o.font.empty()) {
            LOGFONT f;
            if (!parseFont(o.font, f, error))
                return false;
            dialogs_.pushFont(f);
        }
        for (const std::string& line : o.actions)
            if (!push(line, error))
                return false;
        return true;
    }
    // Lines are parsed when they are queued, so a malformed action is found before the scene is
    // opened.
    bool push(const std::string& line, std::string& error) {
        UserAction a;
        if (!ParseUserAction(line, a, error)) {
            error = "--do \"" + line + "\": " + error;
            return false;
        }
        script_.push(a);
        return true;
    }
    UserActionScript& script() { return script_; }
    // Reports every message box shown and every refused action; answers the number refused
    // and of error boxes.
    int reportRefused(std::ostream& err) const {
        int n = 0;
        for (const MessageBoxRequest& b : boxes_.boxes()) {
            err << "orvo: " << b.caption << ": " << b.text << "\n";
            // Other boxes are written out but not counted, so a warning or a question leaves the
            // exit status alone.
            n += b.icon() == MB_ICONERROR ? 1 : 0;
        }
        for (const ActionOutcome& o : script_.outcomes())
            if (!o.done) {
                err << "orvo: action \"" << o.action << "\" refused: " << o.message << "\n";
                n++;
            }
        return n;
    }

private:
    ScriptedMessageBoxResponder boxes_;
    ScriptedDialogResponder dialogs_;
    UserActionScript script_;
    MessageBoxResponder* oldBoxes_ = nullptr;
    DialogResponder* oldDialogs_ = nullptr;
    UserActionScript* oldScript_ = nullptr;
};

void print(std::ostream& out, HWND root, bool json) {
    if (json)
        out << DumpWindowJson(root).dump(2) << "\n";
    else
        out << DumpWindowText(root);
}

// Opens the session and the renderer's page; false (message written) when it cannot.
struct PageSession {
    HostSession session;
    HostRenderDialog page;
    bool open(const std::string& scene, const fs::path& plugins, std::ostream& err) {
        std::string error;
        if (!session.open(scene, plugins, err, error)) {
            err << "orvo: " << error << "\n";
            return false;
        }
        GetCOREInterface()->SetCurrentRenderer(session.renderer());
        if (!page.open(session.renderer())) {
            err << "orvo: the renderer offers no settings page\n";
            return false;
        }
        return true;
    }
    // Runs after a failed open and after finish too, so close has to accept a page that is not
    // open. The page is closed and the current renderer cleared while the session still exists,
    // since members are destroyed only after this body.
    ~PageSession() {
        page.close();
        GetCOREInterface()->SetCurrentRenderer(nullptr);
    }
    HWND root() { return page.GetIRollup()->GetHWnd(); }
    // Accepts and closes the page before saving, so that the file is written from the accepted
    // state. The save is made even when status already says failure, and a failed save turns any
    // status into a failure.
    int finish(const DialogOptions& o, int status, std::ostream& err) {
        page.accept();
        page.close();
        if (!o.save.empty())
            if (std::string e = session.save(o.save); !e.empty()) {
                err << "orvo: " << e << "\n";
                return kExitFailed;
            }
        return status;
    }
};

// Opens the page, lets `prepare` set the scene up (false: failed, message written), runs the
// actions and `report`; the exit status.
int runOnPage(const DialogOptions& o, ScriptedUser& user, const fs::path& plugins, std::ostream& err,
              const std::function<bool(PageSession&)>& prepare, const std::function<void(PageSession&)>& report) {
    PageSession s;
    // Short-circuiting keeps prepare from seeing a session that did not open. Leaving here skips
    // finish, so nothing is accepted or saved and the destructor only closes the page.
    if (!s.open(o.scene, plugins, err) || (prepare && !prepare(s)))
        return kExitFailed;
    RunUserActions(s.root());
    const int refused = user.reportRefused(err);
    if (report)
        report(s);
    return s.finish(o, refused ? kExitFailed : kExitOk, err);
}

int optionError(std::ostream& err, const std::string& error) {
    err << "orvo: " << error << "\n";
    return kExitFailed;
}

} // namespace

// Returns an empty string on success, else the first mistake. Words without "--" are gathered and
// given a meaning only after the loop, so options may stand before, between or behind them.
// Actions, answers and the font are stored as plain text here and checked when a ScriptedUser
// takes them.
std::string ParseDialogOptions(const std::string& command, const std::vector<std::string>& args,
                               DialogOptions& o) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); i++) {
        std::string opt = args[i], value;
        if (opt.rfind("--", 0) != 0) {
            positional.push_back(opt);
            continue;
        }
        bool hasValue = false;
        if (size_t eq = opt.find('='); eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            hasValue = true;
        }
        // The chain of assignments further down is shared by the three commands and relies on this
        // filter; without it dialog would accept --rollouts and ignore it.
        static const std::vector<std::pair<std::string, std::vector<std::string>>> allowed = {
            {"dialog", {"--json", "--do", "--answer", "--file", "--font", "--save"}},
            {"presets", {"--rollouts", "--save"}},
            {"props", {"--select", "--selection-set", "--do", "--json", "--save", "--answer"}},
        };
        bool known = false;
        for (auto& [cmd, opts] : allowed)
            if (cmd == command)
                for (const std::string& a : opts)
                    known = known || a == opt;
        if (!known)
            return "unknown option \"" + opt + "\" of " + command;
        // Handled before a value is fetched, or it would swallow the next argument.
        if (opt == "--json") {
            if (hasValue)
                return "--json takes no value";
            o.json = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size())
                return opt + " needs a value";
            value = args[++i];
        }
        if (opt == "--do")
            o.actions.push_back(value);
        else if (opt == "--answer")
            o.answers.push_back(value);
        else if (opt == "--file")
            o.files.push_back(value);
        else if (opt == "--font")
            o.font = value;
        else if (opt == "--save") {
            if (value.empty())
                return "--save needs a file name";
            o.save = value;
        } else if (opt == "--rollouts")
            for (const std::string& t : splitList(value, ','))
                o.rollouts.push_back(t);
        else if (opt == "--select")
            o.select.push_back(value);
        else if (opt == "--selection-set")
            o.selectionSet = value;
    }
    if (command == "dialog") {
        if (positional.size() > 1)
            return "more than one scene given (\"" + positional[0] + "\" and \"" + positional[1] + "\")";
        o.scene = positional.empty() ? "" : positional[0];
    } else if (command == "presets") {
        // v is the index of the next word to use. In "a.json save Day" the scene is at 0, the verb
        // at 1 and the name at 2; in "save Day" the first word is a verb, so the scene stays empty
        // and the name is at 1. A scene file called "list" therefore has to be given with a path,
        // such as "./list".
        size_t v = 0;
        if (!positional.empty() && positional[0] != "list" && positional[0] != "save" && positional[0] != "load")
            o.scene = positional[v++];
        if (v >= positional.size())
            return "presets needs list, save NAME or load NAME";
        o.presetVerb = positional[v++];
        if (o.presetVerb == "list") {
            if (v != positional.size())
                return "presets list takes no name";
        } else if (o.presetVerb == "save" || o.presetVerb == "load") {
            if (v + 1 != positional.size() || positional[v].empty())
                return "presets " + o.presetVerb + " needs one preset name";
            o.presetName = positional[v];
        } else {
            return "presets needs list, save NAME or load NAME, not \"" + o.presetVerb + "\"";
        }
    } else if (command == "props") {
        if (positional.size() != 2 || (positional[0] != "objects" && positional[0] != "lights"))
            return "props needs objects or lights and a scene";
        o.propsKind = positional[0];
        o.scene = positional[1];
    }
    return {};
}

int RunDialogCommand(const DialogOptions& o, const fs::path& plugins, std::ostream& out, std::ostream& err) {
    ScriptedUser user;
    std::string error;
    if (!user.take(o, error))
        return optionError(err, error);
    // The page is printed after the actions, while it is still open and before finish accepts it.
    return runOnPage(o, user, plugins, err, nullptr, [&](PageSession& s) { print(out, s.root(), o.json); });
}

int RunPresetsCommand(const DialogOptions& o, const fs::path& plugins, std::ostream& out, std::ostream& err) {
    ScriptedUser user;
    std::string error;
    // The steps are queued as if given with --do. Saving Day with rollouts A and B gives "13:20086
    // click", "897 set Day", "20095 select A|B" and "20093 click"; loading ends with 20092
    // instead, and list needs the first step only. The name and rollouts must be in place before
    // the last click acts on them.
    const std::string presets = std::to_string(kSystemRow) + ":20086 click";
    bool ok = user.push(presets, error);
    if (o.presetVerb != "list") {
        // Once a push has failed, the && skips the later ones, which keeps the first error text.
        ok = ok && user.push("897 set " + o.presetName, error);
        if (!o.rollouts.empty()) {
            std::string items;
            for (const std::string& t : o.rollouts)
                items += (items.empty() ? "" : "|") + t;
            ok = ok && user.push("20095 select " + items, error);
        }
        ok = ok && user.push(std::string(o.presetVerb == "save" ? "20093" : "20092") + " click", error);
    }
    std::vector<std::string> names;
    // The dialog's list is read once the actions are done, before the dialog closes.
    user.script().setBeforeEnd([&names](HWND dlg) {
        // Control 897 is the one the preset name is set in. Its items are copied into names
        // because the report below runs after this dialog has gone.
        const nlohmann::json j = DumpWindowJson(dlg);
        for (const auto& c : j["dialogs"][0]["controls"])
            if (c["id"] == 897)
                for (const auto& item : c["items"])
                    names.push_back(item.get<std::string>());
    });
    if (!ok)
        return optionError(err, error);
    return runOnPage(o, user, plugins, err, nullptr, [&](PageSession&) {
        if (o.presetVerb == "list")
            for (const std::string& n : names)
                out << n << "\n";
    });
}

int RunPropsCommand(const DialogOptions& o, const fs::path& plugins, std::ostream& out, std::ostream& err) {
    ScriptedUser user;
    std::string error;
    const int button = o.propsKind == "objects" ? 618 : 629;
    // The click is queued first, then the selection set, then the user's own actions, because the
    // later steps address the dialog that the click opens.
    bool ok = user.push(std::to_string(kSystemRow) + ":" + std::to_string(button) + " click", error);
    if (!o.selectionSet.empty())
        ok = ok && user.push("1002 select " + o.selectionSet, error);
    ok = ok && user.take(o, error);
    if (!ok)
        return optionError(err, error);
    // Printing is done from this hook and not by a report function, since runOnPage reports only
    // after the queue has ended and the dialog has closed.
    user.script().setBeforeEnd([&out, &o](HWND dlg) { print(out, dlg, o.json); });
    auto select = [&o, &err](PageSession& s) {
        if (o.select.empty())
            return true;
        // Clearing first makes the selection exactly the nodes named; without --select the scene's
        // own selection is left alone.
        for (INode* n : s.session.doc().scene().AllNodes())
            n->SetSelected(FALSE);
        for (const std::string& name : o.select) {
            INode* n = s.session.doc().scene().FindNode(name);
            // The first unknown name ends the command before any action runs, and nothing is
            // saved.
            if (!n) {
                err << "orvo: --select: the scene has no node \"" << name << "\"\n";
                return false;
            }
            n->SetSelected(TRUE);
        }
        return true;
    };
    // As the prepare step, select runs after the page opens but before the queued click, so the
    // dialog meets the chosen nodes.
    return runOnPage(o, user, plugins, err, select, nullptr);
}
