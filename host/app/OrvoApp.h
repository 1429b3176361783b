#pragma once
// The program `orvo` as a function: runs one command line against the host and answers
// the exit status (0 done, 1 failed, 2 command line not understood, 130 cancelled by
// Ctrl-C). Messages and the progress bar go to `err`, listings and --help to `out`.
//
// A render starts the host with the plug-ins of `pluginFolder`, loads the scene (or the
// built-in Cornell box), takes the scene's renderer or else the only renderer class
// present, applies --set to it and drives it through the renderer interface: Open once,
// Render per frame into a bitmap that is written to the output file, Close after every
// Open (also one that failed). Ctrl-C (SIGINT) during the render makes the progress
// callback report the cancel; the frame's pixels rendered so far are still written.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

int RunOrvo(const std::vector<std::string>& args, const std::filesystem::path& pluginFolder,
            std::ostream& out, std::ostream& err);
