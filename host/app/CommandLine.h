#pragma once
// The command line of the program `orvo`:
//
//   orvo render [SCENE] [--out FILE] [--frames A[-B]] [--size WxH] [--set NAME=VALUE]...
//               [--threads N]
//   orvo server [--bind ADDR] [--allow ADDR[/BITS]]... [--threads N] [--root DIR]
//               [--max-scene-bytes N] [--name NAME]
//   orvo params
//   orvo stamp [SCENE] [--frame N] [--time S] [--template T]
//   orvo dialog | presets | props ...   (DialogCommands.h)
//   orvo netsettings [ACTION ...]       (NetSettingsCommand.h)
//   orvo --help | --version
//
// Options take their value as the next argument or after '=' ("--out=a.png"). Parsing
// only checks the form of the values; what they name is checked when they are used.

#include <string>
#include <utility>
#include <vector>

#include "host/app/DialogCommands.h"
#include "host/app/NetSettingsCommand.h"

enum class OrvoCommand {
    Render, Server, Params, Stamp, Dialog, Presets, Props, NetSettings, Help, Version
};

struct RenderOptions {
    std::string scene; // empty: the built-in Cornell box
    std::string out = "render.png";
    bool hasFrames = false;
    int firstFrame = 0, lastFrame = 0;
    bool hasSize = false;
    int width = 0, height = 0;
    std::vector<std::pair<std::string, std::string>> sets; // NAME, VALUE in order given
    int threads = 0;                                       // 0: as the platform reports
};

struct ServerOptions {
    std::string bind = "127.0.0.1";
    std::vector<std::string> allow; // ADDR[/BITS]; none: loopback only
    int threads = 0;                // 0: as the platform reports
    std::string root;               // empty: the host's root folder
    long long maxSceneBytes = 1LL << 30;
    std::string name;               // the computer name it announces; empty: the host name
};

struct StampOptions {
    std::string scene;      // empty: the built-in Cornell box
    int frame = 0;
    double seconds = 0;     // the render time the stamp prints
    bool hasTemplate = false;
    std::string templ;      // instead of the scene's template
};

struct CommandLine {
    OrvoCommand command = OrvoCommand::Help;
    RenderOptions render;
    ServerOptions server;
    StampOptions stamp;
    DialogOptions dialog;
    NetSettingsOptions netSettings;
    std::string error; // non-empty when the line is not understood
};

// `args` without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
const char* OrvoUsage();
