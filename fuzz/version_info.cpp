// The version-resource reader of the set-up wizard over the bytes as a whole file: the ELF
// headers, the section table and the notes, every offset and size checked against the file.

#include <cstdint>
#include <span>

#include "drwizard/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VersionInfo v;
    if (parseVersionInfo(std::span<const uint8_t>(data, size), v) == 0)
        (void)versionLabel(v);
    return 0;
}
