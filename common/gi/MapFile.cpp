#include "common/gi/MapFile.h"

#include <array>

#include "platform/SafeFile.h"

namespace mapfile {

std::int64_t remainingBytes(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in)
        return -1;
    return static_cast<std::int64_t>(end - here);
}

std::string header(std::int32_t version, std::int32_t count) {
    std::array<std::uint8_t, kHeaderBytes> bytes{};
    ByteImageWriter out(bytes);
    out.putInt(version);
    out.putInt(count);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::error_code writeAtomically(const char* fileName, std::string_view bytes) {
    if (!fileName || !*fileName)
        return std::make_error_code(std::errc::invalid_argument);
    return platform::writeFileAtomically(fileName, bytes);
}

} // namespace mapfile
