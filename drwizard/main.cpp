// The program `drwizard`: sets up a render machine for distributed rendering through its
// wizard, in the terminal it runs in. No options of its own.

#include <filesystem>
#include <iostream>

#include "drwizard/DRWizard.h"
#include "drwizard/SpawnerActions.h"
#include "drwizard/TerminalFrontEnd.h"

int main() {
    std::error_code ec;
    const std::filesystem::path start = std::filesystem::current_path(ec);
    if (ec) {
        std::cerr << "drwizard: cannot tell the current folder: " << ec.message() << "\n";
        return 1;
    }
    TerminalFrontEnd terminal(std::cin, std::cout);
    SystemctlServiceControl services;
    DRWizard wizard(start.string(), services);
    return wizard.run();
}
