#pragma once
// The commands of `orvo` that show the renderer's dialogs without a screen, driven by
// scripted user actions:
//
//   orvo dialog [SCENE] [--json] [--do "ID VERB [VALUE]"]... [--answer BUTTON]...
//               [--file PATH]... [--font FACE,HEIGHT,WEIGHT,QUALITY] [--save OUT]
//   orvo presets [SCENE] list | save NAME | load NAME [--rollouts TITLE,...] [--save OUT]
//   orvo props objects|lights SCENE [--select NODE]... [--selection-set NAME]
//              [--do "ID VERB [VALUE]"]... [--json] [--save OUT]
//
// `dialog` opens the renderer's page of the render settings as the host does, performs the
// actions in order, prints the page and writes the scene to OUT. Message boxes take the
// answers in order (then their default button), file dialogs the paths and font dialogs the
// font (then Cancel). `presets` works the presets dialog of the System rollout on the
// presets file of the host's plug-in configuration folder; `props` the object or light
// properties dialog, which it prints before closing it.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

struct DialogOptions {
    std::string scene;
    bool json = false;
    std::vector<std::string> actions;
    std::vector<std::string> answers;
    std::vector<std::string> files;
    std::string font;  // FACE,HEIGHT,WEIGHT,QUALITY
    std::string save;
    // presets
    std::string presetVerb;  // list, save, load
    std::string presetName;
    std::vector<std::string> rollouts;
    // props
    std::string propsKind;  // objects, lights
    std::vector<std::string> select;
    std::string selectionSet;
};

// Parses the arguments after the command word; the error, or empty.
std::string ParseDialogOptions(const std::string& command, const std::vector<std::string>& args,
                               DialogOptions& out);

int RunDialogCommand(const DialogOptions& o, const std::filesystem::path& pluginFolder, std::ostream& out,
                     std::ostream& err);
int RunPresetsCommand(const DialogOptions& o, const std::filesystem::path& pluginFolder, std::ostream& out,
                      std::ostream& err);
int RunPropsCommand(const DialogOptions& o, const std::filesystem::path& pluginFolder, std::ostream& out,
                    std::ostream& err);
