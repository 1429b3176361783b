// The program `orvo`: finds its plug-in folder beside its own binary (bin/../plugins) and
// runs the command line.

#include <cstdint>
#include <iostream>

#include "host/app/OrvoApp.h"

namespace {

// The program's version resource, an ELF note (name "Orvo", type 1) that the set-up wizard
// reads: product version ORVO_VERSION_MAJOR.ORVO_VERSION_MINOR and, for one translation
// (US English, Unicode), the internal name "orvo".
struct VersionNote {
    uint32_t namesz = 5, descsz = 24, type = 1;
    char name[8] = "Orvo";
    uint32_t productVersionMS = uint32_t(ORVO_VERSION_MAJOR) << 16 | uint32_t(ORVO_VERSION_MINOR);
    uint32_t productVersionLS = 0;
    uint32_t translations = 1;
    uint16_t language = 0x0409, codePage = 0x04B0, nameLength = 6;
    char internalName[6] = "orvo";
};
static_assert(sizeof(VersionNote) == 44);

[[gnu::used, gnu::section(".note.orvo.version")]] alignas(4) const VersionNote kVersionNote{};

} // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv[0], ec);
    const std::filesystem::path plugins = exe.parent_path().parent_path() / "plugins";
    return RunOrvo(std::vector<std::string>(argv + 1, argv + argc), plugins, std::cout, std::cerr);
}
