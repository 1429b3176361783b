#pragma once
// CommandPacket: the only framing on the command connection.
//
// Byte image (n + 20 bytes, at most 1500): 0 magic 0x31415926, 4 header size 16, 8 code,
// 12 payload length n, 16 the n payload bytes, 16 + n the trailer "NDEX". A packet is built
// whole and leaves whole (the transport queues what the socket does not take at once).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/records/ByteImage.h"

namespace netrender {

constexpr std::uint32_t kCommandMagic = 0x31415926;
constexpr std::uint32_t kCommandHeaderSize = 16;
constexpr std::size_t kCommandTrailerSize = 4;
constexpr std::size_t kMaxPacketSize = 1500;
constexpr std::size_t kMaxPayloadSize = kMaxPacketSize - kCommandHeaderSize - kCommandTrailerSize;
inline constexpr std::array<std::uint8_t, 4> kCommandTrailer = {'N', 'D', 'E', 'X'};

// The packet of `code` with `payload`; empty when the payload is longer than 1480 bytes.
std::vector<std::uint8_t> encodeCommandPacket(int code, std::span<const std::uint8_t> payload);

// A received packet; the payload points into the bytes it was decoded from.
struct CommandPacketView {
    int code = 0;
    std::span<const std::uint8_t> payload;
};

// Decodes one whole packet (exactly its n + 20 bytes): refuses a wrong magic, header size,
// a payload length above 1480 or not matching the bytes, and a wrong trailer.
DecodeStatus decodeCommandPacket(std::span<const std::uint8_t> packet, CommandPacketView& out);

} // namespace netrender
