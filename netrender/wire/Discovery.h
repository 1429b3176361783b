#pragma once
// The three discovery datagrams (8-bit texts):
//
//   DiscoveryQuery (30): "HELLO?ANY ORVO RENDERS THERE?" and its NUL; sent to the servers'
//     port 9997.
//   DiscoveryAnswer (89): 0-22 "YES! ORVO SERVER HERE!" and its NUL, 23-68 zero, 69-88 the
//     server's computer name, NUL-terminated, zero-filled; sent back to the query's source.
//   BootAnnouncement (89): 0-31 "HELLO? ORVO SERVER JUST BOOTED!" and its NUL, 32-68 zero,
//     69-88 the computer name; sent to the managers' port 9998.
//
// A datagram is recognised by its whole text including the NUL at its start; the answer and the
// announcement must be at least 89 bytes long.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace netrender {

constexpr std::size_t kQueryBytes = 30;
constexpr std::size_t kAnnouncementBytes = 89;
constexpr std::size_t kComputerNameOffset = 69;
constexpr std::size_t kComputerNameBytes = 20;

std::array<std::uint8_t, kQueryBytes> encodeDiscoveryQuery();
// The name is cut to 19 characters.
std::array<std::uint8_t, kAnnouncementBytes> encodeDiscoveryAnswer(std::string_view computerName);
std::array<std::uint8_t, kAnnouncementBytes> encodeBootAnnouncement(std::string_view computerName);

enum class DatagramKind { Unknown, Query, Answer, BootAnnouncement };

struct Datagram {
    DatagramKind kind = DatagramKind::Unknown;
    std::string computerName; // answers and announcements
    std::string problem;      // why a datagram that starts like one is refused
};

// Recognises a received datagram. An answer or announcement whose name has no NUL inside its
// 20 bytes is refused (kind Unknown, with a problem); anything else unknown has no problem.
Datagram recogniseDatagram(std::span<const std::uint8_t> bytes);

} // namespace netrender
