/*
 * Builds the three discovery datagrams and recognises them on receipt. The answer and the
 * announcement share one layout, so one helper writes both and one reads both, and only the text
 * at the start tells them apart. Recognition compares that text first and looks at the name
 * afterwards.
 */
#include "netrender/wire/Discovery.h"

#include <algorithm>
#include <cstring>

namespace netrender {

namespace {

// The texts with their terminating NUL.
constexpr char kQueryText[] = "HELLO?ANY ORVO RENDERS THERE?";
constexpr char kAnswerText[] = "YES! ORVO SERVER HERE!";
constexpr char kBootText[] = "HELLO? ORVO SERVER JUST BOOTED!";
// sizeof counts the terminating NUL, so these checks tie the texts to their wire sizes: 22
// characters and the NUL make the answer's 23. Changing a text's length stops the build.
static_assert(sizeof kQueryText == kQueryBytes);
static_assert(sizeof kAnswerText == 23);
static_assert(sizeof kBootText == 32);

std::array<std::uint8_t, kAnnouncementBytes> withName(const char* text, std::size_t textBytes,
                                                      std::string_view name) {
    std::array<std::uint8_t, kAnnouncementBytes> d{};
    std::memcpy(d.data(), text, textBytes);
    // At most 19 of the 20 name bytes are written. The array starts zeroed, so byte 88 stays the
    // NUL that withNameFrom looks for, even for a longer name.
    const std::size_t n = std::min(name.size(), kComputerNameBytes - 1);
    std::memcpy(d.data() + kComputerNameOffset, name.data(), n);
    return d;
}

bool startsWith(std::span<const std::uint8_t> bytes, const char* text, std::size_t textBytes) {
    // The size test must come first: it keeps memcmp from reading past the end of a short
    // datagram.
    return bytes.size() >= textBytes && std::memcmp(bytes.data(), text, textBytes) == 0;
}

Datagram withNameFrom(std::span<const std::uint8_t> bytes, DatagramKind kind, const char* what) {
    Datagram d;
    // The name field ends at 69 + 20 = 89, so this test also keeps the search for the NUL inside
    // the datagram. Longer datagrams pass and their extra bytes are ignored.
    if (bytes.size() < kAnnouncementBytes) {
        d.problem = std::string(what) + " of " + std::to_string(bytes.size()) + " bytes is short";
        return d;
    }
    const auto* name = reinterpret_cast<const char*>(bytes.data() + kComputerNameOffset);
    const void* nul = std::memchr(name, 0, kComputerNameBytes);
    if (!nul) {
        d.problem = std::string(what) + " has a computer name without NUL";
        return d;
    }
    // Set only after both checks, so a refused datagram keeps kind Unknown and carries just its
    // problem.
    d.kind = kind;
    d.computerName.assign(name, static_cast<const char*>(nul));
    return d;
}

} // namespace

std::array<std::uint8_t, kQueryBytes> encodeDiscoveryQuery() {
    std::array<std::uint8_t, kQueryBytes> d{};
    std::memcpy(d.data(), kQueryText, kQueryBytes);
    return d;
}

std::array<std::uint8_t, kAnnouncementBytes> encodeDiscoveryAnswer(std::string_view computerName) {
    return withName(kAnswerText, sizeof kAnswerText, computerName);
}

std::array<std::uint8_t, kAnnouncementBytes> encodeBootAnnouncement(std::string_view computerName) {
    return withName(kBootText, sizeof kBootText, computerName);
}

Datagram recogniseDatagram(std::span<const std::uint8_t> bytes) {
    if (startsWith(bytes, kQueryText, sizeof kQueryText))
        return {DatagramKind::Query, {}, {}};
    if (startsWith(bytes, kAnswerText, sizeof kAnswerText))
        return withNameFrom(bytes, DatagramKind::Answer, "discovery answer");
    if (startsWith(bytes, kBootText, sizeof kBootText))
        return withNameFrom(bytes, DatagramKind::BootAnnouncement, "boot announcement");
    return {};
}

} // namespace netrender
