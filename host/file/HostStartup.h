#pragma once
// Start-up of the host, shared by the program and by tests that need a host with plug-ins:
// the host's own classes (materials, maps, filter kernels) join the class directory, the
// plug-in folders are set in the host interface and every plug-in library in them is
// loaded. Host's thread only; calling it again adds the new folders' plug-ins (libraries
// loaded before are not loaded twice). The first call also gives the host its main window
// (on the calling thread) and broadcasts the start-up notification.

#include <filesystem>
#include <string>
#include <vector>

struct HostStartupResult {
    int pluginsLoaded = 0;
    // Problems met while loading plug-ins, one message each (not fatal).
    std::vector<std::string> errors;
};

HostStartupResult StartHost(const std::vector<std::filesystem::path>& pluginFolders);
