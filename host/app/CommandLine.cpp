/*
 * Turns the argument list into one CommandLine record, or into an error text inside that record.
 * --help and --version are looked for first; then the first argument chooses the command, and its
 * own loop or a helper fills the matching options struct. Small converters check numbers, sizes
 * and addresses, and accept a value only when the entire text is used up. Parsing stops at the
 * first mistake with the command and the earlier options already filled in, so a caller has to
 * look at the error before anything else.
 */
#include "host/app/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/Processors.h"

namespace {

// from_chars takes no leading space or plus sign, and the end pointer test refuses trailing text,
// so "12" passes while "12x", " 12" and "+12" fail. A number too large for int gives an error code
// instead of wrapping. For "12x" the 12 has already been stored, so out counts only when the
// answer is true.
bool parseInt(const std::string& s, int& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "A" or "A-B" with A <= B; negative frames are written "-3" or "-5--2".
bool parseFrames(const std::string& s, int& a, int& b) {
    // The search starts at index 1 so that a leading minus sign is not taken for the separator. In
    // "-5--2" it finds index 2, which leaves "-5" and "-2"; in "-3" it finds none and the text is
    // a single frame.
    const size_t dash = s.find('-', 1);
    if (dash == std::string::npos) {
        if (!parseInt(s, a))
            return false;
        b = a;
        return true;
    }
    return parseInt(s.substr(0, dash), a) && parseInt(s.substr(dash + 1), b) && a <= b;
}

// strtod tells how far it read, so comparing with the end of the text refuses trailing characters.
// It also reads words such as "inf" and "nan" and returns infinity on overflow, which is why the
// finite test stands beside the range check.
bool parseSeconds(const std::string& s, double& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out) && out >= 0 && out < 1e9;
}

// Bounds each side on its own; the error text of --size is built from it too.
constexpr int kMaxImageSide = 65536;

// Splits at the first x: "640x480" gives 640 and 480, while "640x480x2" fails because "480x2" is
// not a whole number. Without an x nothing is converted and w and h stay untouched.
bool parseSize(const std::string& s, int& w, int& h) {
    const size_t x = s.find_first_of("xX");
    return x != std::string::npos && parseInt(s.substr(0, x), w) && parseInt(s.substr(x + 1), h) &&
           w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide;
}

// Same rule as parseInt with a wider type, because a byte limit may exceed an int: 4 GiB already
// does.
bool parseLongLong(const std::string& s, long long& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "A.B.C.D" with four numbers 0 to 255, optionally "/BITS" (0 to 32) when `bits` is allowed.
bool validAddress(const std::string& s, bool bits) {
    std::string a = s;
    if (const size_t slash = s.find('/'); slash != std::string::npos) {
        int b;
        if (!bits || !parseInt(s.substr(slash + 1), b) || b < 0 || b > 32)
            return false;
        a = s.substr(0, slash);
    }
    int parts = 0;
    size_t start = 0;
    // Each turn takes the text up to the next dot. A trailing dot, as in "1.2.3.", gives an empty
    // last part and fails. The loop does not limit the number of parts, so "1.2.3.4.5" runs
    // through and is refused by the final count.
    for (;;) {
        const size_t dot = a.find('.', start);
        int n;
        const std::string part = a.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 3 || !parseInt(part, n) || n < 0 || n > 255)
            return false;
        parts++;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

// Returns an empty string, or the message for the first mistake. Options are stored as they are
// met: a repeated --allow adds to the list, while a repeat of another option replaces the earlier
// value.
std::string parseServerOptions(const std::vector<std::string>& args, ServerOptions& o) {
    for (size_t i = 1; i < args.size(); i++) {
        std::string opt = args[i], value;
        bool hasValue = false;
        // Only text that starts with "--" is split at '=', so a stray word such as "a=b" is quoted
        // whole in the message below. "--name=" counts as having a value, an empty one, and does
        // not take the next argument.
        if (const size_t eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            hasValue = true;
        }
        // The name is checked before a value is fetched, so a misspelt last option is reported as
        // unknown rather than as lacking a value. The chain below depends on this list: its last
        // branch takes whatever is left to be --max-scene-bytes, so a new option needs a branch of
        // its own as well as a place here.
        if (opt != "--bind" && opt != "--allow" && opt != "--threads" && opt != "--root" &&
            opt != "--max-scene-bytes" && opt != "--name")
            return opt.rfind("--", 0) == 0 ? "unknown option \"" + opt + "\""
                                           : "server takes no scene (\"" + opt + "\")";
        if (!hasValue) {
            if (i + 1 >= args.size())
                return opt + " needs a value";
            // Stepping i here makes the loop pass over the value. It is taken even when it begins
            // with "--", so "--name --root" gives the name "--root".
            value = args[++i];
        }
        if (opt == "--bind") {
            if (!validAddress(value, false))
                return "--bind expects an IPv4 address such as 127.0.0.1, not \"" + value + "\"";
            o.bind = value;
        } else if (opt == "--allow") {
            if (!validAddress(value, true))
                return "--allow expects ADDR or ADDR/BITS such as 192.168.1.0/24, not \"" +
                       value + "\"";
            o.allow.push_back(value);
        } else if (opt == "--threads") {
            if (!parseInt(value, o.threads) || o.threads < 1 ||
                o.threads > platform::kMaxProcessorCount)
                return "--threads expects a number from 1 to " +
                       std::to_string(platform::kMaxProcessorCount) + ", not \"" + value + "\"";
        } else if (opt == "--name") {
            if (value.empty() || value.size() > 19)
                return "--name expects a name of 1 to 19 characters, not \"" + value + "\"";
            o.name = value;
        } else if (opt == "--root") {
            if (value.empty())
                return "--root needs a folder";
            o.root = value;
        } else {
            if (!parseLongLong(value, o.maxSceneBytes) || o.maxSceneBytes < 1)
                return "--max-scene-bytes expects a positive number of bytes, not \"" + value +
                       "\"";
        }
    }
    return {};
}

} // namespace

// This text is written by hand beside the parsers. A new option, or a changed default such as
// render.png in the option structs, has to be carried over here.
const char* OrvoUsage() {
    return "usage: orvo render [SCENE] [--out FILE] [--frames A[-B]] [--size WxH]\n"
           "                   [--set NAME=VALUE]... [--threads N]\n"
           "       orvo server [--bind ADDR] [--allow ADDR[/BITS]]... [--threads N]\n"
           "                   [--root DIR] [--max-scene-bytes N] [--name NAME]\n"
           "       orvo params\n"
           "       orvo stamp [SCENE] [--frame N] [--time S] [--template T]\n"
           "       orvo dialog [SCENE] [--json] [--do \"ID VERB [VALUE]\"]... [--answer BUTTON]...\n"
           "                   [--file PATH]... [--font FACE,HEIGHT,WEIGHT,QUALITY] [--save OUT]\n"
           "       orvo presets [SCENE] list | save NAME | load NAME [--rollouts TITLE,...]\n"
           "                    [--save OUT]\n"
           "       orvo props objects|lights SCENE [--select NODE]... [--selection-set NAME]\n"
           "                  [--do \"ID VERB [VALUE]\"]... [--json] [--save OUT]\n"
           "       orvo netsettings [list | search | add IP | delete ROW | enable ROW |\n"
           "                        disable ROW | priority ROW NAME | rename ROW TEXT |\n"
           "                        resolve ROW | projects DIR | promote 0|1 | label 0|1]\n"
           "       orvo --help | --version\n"
           "\n"
           "render     renders SCENE (a scene file; without one, the built-in Cornell box)\n"
           "           with the scene's renderer, or the only renderer there is\n"
           "  --out FILE        the image to write, .png or .exr (default render.png); with\n"
           "                    several frames the frame number goes before the extension\n"
           "  --frames A[-B]    the frames to render (default: the scene's frames)\n"
           "  --size WxH        the image size in pixels (default: the scene's size)\n"
           "  --set NAME=VALUE  sets a renderer parameter by name, block.name or id\n"
           "  --threads N       the number of processors to render on\n"
           "  with --set system_networkRender=1 the frames are rendered on the enabled\n"
           "  render servers of OrvoNet.ini in the root folder\n"
           "server     renders for a manager (orvo render on another machine) until SIGTERM or\n"
           "           SIGINT; writes \"ready\" into ToServer.txt when it has started\n"
           "  --bind ADDR         the address its ports are bound to (default 127.0.0.1)\n"
           "  --allow ADDR[/BITS] a manager's address or subnet it accepts (default: loopback)\n"
           "  --threads N         the number of processors to render on\n"
           "  --root DIR          the root folder (OrvoSpawner.ini, OVSRVLOG.TXT)\n"
           "  --max-scene-bytes N the largest scene it takes (default 1 GiB)\n"
           "  --name NAME         the name it answers searches with (default: the host name)\n"
           "params     lists the renderer's parameters with ids, defaults and ranges\n"
           "stamp      prints the frame stamp of SCENE's renderer for frame N (default 0)\n"
           "           rendered in S seconds (default 0), with template T when given\n"
           "dialog     shows the renderer's page of the render settings after the actions\n"
           "           (VERB: click, check, uncheck, select TEXT|#N, set VALUE, color R,G,B,\n"
           "           dblclick, expand, collapse; ID is a control id, ROW:ID in rollout ROW,\n"
           "           panel:ROW or dialog); message boxes take the answers in order, file\n"
           "           dialogs the paths, the font dialog the font; --save writes the scene\n"
           "presets    lists, saves or loads render presets of the presets file\n"
           "props      shows the object or light properties dialog after the actions and\n"
           "           writes the selected nodes' settings on Close\n"
           "netsettings does one thing in the distributed-rendering settings window (the\n"
           "           server list and OrvoNet.ini in the root folder), then prints the list\n"
           "\n"
           "Ctrl-C stops a render and writes what was rendered so far. The render log is\n"
           "OrvoLog.txt in $XDG_STATE_HOME/orvo (by default ~/.local/state/orvo).\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    // This scan covers the list before the command is known, so "render --out --help" answers with
    // the help as well; whichever of the two options comes first wins.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            cl.command = OrvoCommand::Help;
            return cl;
        }
        if (a == "--version") {
            cl.command = OrvoCommand::Version;
            return cl;
        }
    }
    if (args.empty()) {
        cl.error = "no command given";
        return cl;
    }
    // Stores the message and returns a copy of cl as filled so far, which lets a failing branch
    // leave with a single return.
    auto bad = [&](std::string msg) {
        cl.error = std::move(msg);
        return cl;
    };
    if (args[0] == "params") {
        cl.command = OrvoCommand::Params;
        if (args.size() > 1)
            return bad("params takes no arguments (\"" + args[1] + "\")");
        return cl;
    }
    if (args[0] == "stamp") {
        cl.command = OrvoCommand::Stamp;
        StampOptions& o = cl.stamp;
        bool sceneGiven = false;
        for (size_t i = 1; i < args.size(); i++) {
            std::string opt = args[i], value;
            if (opt.rfind("--", 0) != 0) {
                if (sceneGiven)
                    return bad("more than one scene given (\"" + o.scene + "\" and \"" + opt +
                               "\")");
                o.scene = opt;
                // A separate flag is needed because an empty argument also counts as a scene, yet
                // leaves o.scene empty.
                sceneGiven = true;
                continue;
            }
            bool hasValue = false;
            if (const size_t eq = opt.find('='); eq != std::string::npos) {
                value = opt.substr(eq + 1);
                opt = opt.substr(0, eq);
                hasValue = true;
            }
            if (opt != "--frame" && opt != "--time" && opt != "--template")
                return bad("unknown option \"" + opt + "\"");
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return bad(opt + " needs a value");
                value = args[++i];
            }
            if (opt == "--frame" && !parseInt(value, o.frame))
                return bad("--frame expects a whole number, not \"" + value + "\"");
            if (opt == "--time" && !parseSeconds(value, o.seconds))
                return bad("--time expects seconds from 0, not \"" + value + "\"");
            if (opt == "--template") {
                o.templ = value;
                // Tells an empty template that was given from none at all.
                o.hasTemplate = true;
            }
        }
        return cl;
    }
    if (args[0] == "dialog" || args[0] == "presets" || args[0] == "props") {
        cl.command = args[0] == "dialog"    ? OrvoCommand::Dialog
                     : args[0] == "presets" ? OrvoCommand::Presets
                                            : OrvoCommand::Props;
        // The helper gets the arguments without the command word and answers with an empty string
        // when they are well formed; otherwise its message becomes the error of the line.
        std::string e = ParseDialogOptions(args[0], {args.begin() + 1, args.end()}, cl.dialog);
        if (!e.empty())
            return bad(e);
        return cl;
    }
    if (args[0] == "netsettings") {
        cl.command = OrvoCommand::NetSettings;
        if (std::string e = ParseNetSettingsOptions({args.begin() + 1, args.end()}, cl.netSettings);
            !e.empty())
            return bad(e);
        return cl;
    }
    if (args[0] == "server") {
        cl.command = OrvoCommand::Server;
        if (std::string e = parseServerOptions(args, cl.server); !e.empty())
            return bad(e);
        return cl;
    }
    if (args[0] != "render")
        return bad("unknown command \"" + args[0] + "\"");
    cl.command = OrvoCommand::Render;
    RenderOptions& o = cl.render;
    bool sceneGiven = false;
    for (size_t i = 1; i < args.size(); i++) {
        std::string opt = args[i], value;
        bool hasValue = false;
        if (opt.rfind("--", 0) == 0) {
            if (const size_t eq = opt.find('='); eq != std::string::npos) {
                value = opt.substr(eq + 1);
                opt = opt.substr(0, eq);
                hasValue = true;
            }
            if (opt != "--out" && opt != "--frames" && opt != "--size" && opt != "--set" &&
                opt != "--threads")
                return bad("unknown option \"" + opt + "\"");
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return bad(opt + " needs a value");
                value = args[++i];
            }
            if (opt == "--out") {
                if (value.empty())
                    return bad("--out needs a file name");
                o.out = value;
            } else if (opt == "--frames") {
                if (!parseFrames(value, o.firstFrame, o.lastFrame))
                    return bad("--frames expects A or A-B with A <= B, not \"" + value + "\"");
                o.hasFrames = true;
            } else if (opt == "--size") {
                if (!parseSize(value, o.width, o.height))
                    return bad("--size expects WxH with sizes 1 to " +
                               std::to_string(kMaxImageSide) + ", not \"" + value + "\"");
                o.hasSize = true;
            } else if (opt == "--set") {
                // Splits at the first '=', so "a=b=c" sets a to "b=c", and "a=" gives an empty
                // value. In the form "--set=a=b" the option's own '=' was already removed above.
                // Repeated names are kept, in the order given.
                const size_t eq = value.find('=');
                if (eq == std::string::npos || eq == 0)
                    return bad("--set expects NAME=VALUE, not \"" + value + "\"");
                o.sets.push_back({value.substr(0, eq), value.substr(eq + 1)});
            } else {
                // Reached only for --threads, since the name list above lets nothing else through.
                // An explicit 0 is refused because 0 stands for no count given.
                if (!parseInt(value, o.threads) || o.threads < 1 ||
                    o.threads > platform::kMaxProcessorCount)
                    return bad("--threads expects a number from 1 to " +
                               std::to_string(platform::kMaxProcessorCount) + ", not \"" + value +
                               "\"");
            }
        } else {
            if (sceneGiven)
                return bad("more than one scene given (\"" + o.scene + "\" and \"" + opt + "\")");
            o.scene = opt;
            sceneGiven = true;
        }
    }
    return cl;
}
