#include "core/gi/GIMapStore.h"

#include <array>
#include <string_view>
#include <system_error>

#include "common/records/ByteImage.h"
#include "platform/SafeFile.h"

void EmptyMapStore::save(const char* fileName) {
    if (!fileName || !*fileName)
        return;
    std::array<std::uint8_t, 8> header{};
    ByteImageWriter out(header);
    out.putInt(version_);
    out.putInt(0);
    // Write errors are not reported: a map file that cannot be written is simply not there.
    (void)platform::writeFileAtomically(
        fileName, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
}
