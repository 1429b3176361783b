// The program `orvo`: finds its plug-in folder beside its own binary (bin/../plugins) and
// runs the command line.

#include <iostream>

#include "host/app/OrvoApp.h"

int main(int argc, char** argv) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv[0], ec);
    const std::filesystem::path plugins = exe.parent_path().parent_path() / "plugins";
    return RunOrvo(std::vector<std::string>(argv + 1, argv + argc), plugins, std::cout, std::cerr);
}
