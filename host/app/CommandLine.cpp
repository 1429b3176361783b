#include "host/app/CommandLine.h"

#include <charconv>

#include "platform/Processors.h"

namespace {

bool parseInt(const std::string& s, int& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "A" or "A-B" with A <= B; negative frames are written "-3" or "-5--2".
bool parseFrames(const std::string& s, int& a, int& b) {
    const size_t dash = s.find('-', 1);
    if (dash == std::string::npos) {
        if (!parseInt(s, a))
            return false;
        b = a;
        return true;
    }
    return parseInt(s.substr(0, dash), a) && parseInt(s.substr(dash + 1), b) && a <= b;
}

constexpr int kMaxImageSide = 65536;

bool parseSize(const std::string& s, int& w, int& h) {
    const size_t x = s.find_first_of("xX");
    return x != std::string::npos && parseInt(s.substr(0, x), w) && parseInt(s.substr(x + 1), h) &&
           w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide;
}

} // namespace

const char* OrvoUsage() {
    return "usage: orvo render [SCENE] [--out FILE] [--frames A[-B]] [--size WxH]\n"
           "                   [--set NAME=VALUE]... [--threads N]\n"
           "       orvo params\n"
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
           "params     lists the renderer's parameters with ids, defaults and ranges\n"
           "\n"
           "Ctrl-C stops a render and writes what was rendered so far.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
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
                const size_t eq = value.find('=');
                if (eq == std::string::npos || eq == 0)
                    return bad("--set expects NAME=VALUE, not \"" + value + "\"");
                o.sets.push_back({value.substr(0, eq), value.substr(eq + 1)});
            } else {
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
