#pragma once
// `orvo netsettings`: the distributed-rendering settings window without a screen.
//
//   orvo netsettings [list | search | add IP | delete ROW | enable ROW | disable ROW |
//                     priority ROW NAME | rename ROW TEXT | resolve ROW | projects DIR |
//                     promote 0|1 | label 0|1]
//
// It starts the host as `orvo render` does, opens the utility's page, presses "Settings" and
// does in the window what a user would (a button, a menu command on the row, an in-place
// rename, a check box), so the window's own handling runs and saves "OrvoNet.ini" in the
// root folder as it does. Then it prints the server list as the window shows it. ROW is a
// row of the list (0 first); NAME a priority: Realtime, High, "Above normal", Normal,
// "Below normal" or Low.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

struct NetSettingsOptions {
    std::string verb = "list";
    std::vector<std::string> args;
};

// Parses the arguments after the command word; the error, or empty.
std::string ParseNetSettingsOptions(const std::vector<std::string>& args, NetSettingsOptions& out);

int RunNetSettingsCommand(const NetSettingsOptions& o, const std::filesystem::path& pluginFolder,
                          std::ostream& out, std::ostream& err);
