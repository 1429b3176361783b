// OrvoSpawner50: a minimal render-slave launcher. It reads "OrvoSpawner.ini" in its own
// folder and runs the host program named there as a render server,
// {AppName, "server", "--root", <this folder>}, in its own place (exec, no shell). "-service"
// and "-stdapp" (the default) both do so; it writes nothing itself.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "netrender/settings/SettingsFiles.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "-stdapp";
    if (argc > 2 || (mode != "-service" && mode != "-stdapp")) {
        std::cerr << "usage: OrvoSpawner50 [-service | -stdapp]\n";
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "OrvoSpawner50: cannot find its own folder: " << ec.message() << "\n";
        return 1;
    }
    const std::string folder = self.parent_path().string();
    netrender::SpawnerSettings settings;
    netrender::readSpawnerSettings(settings, folder);
    if (settings.appName.empty()) {
        std::cerr << "OrvoSpawner50: no AppName in " << netrender::spawnerIniPath(folder)
                  << "\n";
        return 1;
    }
    std::vector<std::string> args{settings.appName, "server", "--root", folder};
    std::vector<char*> cargs;
    for (std::string& a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(settings.appName.c_str(), cargs.data());
    std::cerr << "OrvoSpawner50: cannot run " << settings.appName << ": " << std::strerror(errno)
              << "\n";
    return 1;
}
