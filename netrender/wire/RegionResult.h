#pragma once
// The region result streams that a render server sends on the data connection, and the end
// marker after a batch of them.
//
// RegionResultHeader (24 bytes): 0 magic 0x22660099, 4 type (10 a region follows, 11 end
// marker), 8 index of the region in the server's result list, 12 channel flags, 16 payload size
// (not counting the header), 20 checksum of the payload. The end marker is magic, 11 and four
// zero words. A region's payload is its 28-byte RegionRect as ordered, then one block per set
// channel flag in the buffer order of OVRegionData (kRegionChannels), each width x height
// pixels row by row; width and height are the rectangle's fifth and sixth words.
//
// Checksum: the wrapping 32-bit sum over the payload's bytes b of (b XOR 0xA0).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/records/ByteImage.h"
#include "common/records/RegionRect.h"

namespace netrender {

constexpr std::uint32_t kResultMagic = 0x22660099;
constexpr std::uint32_t RW_RENDERREGION = 10;
constexpr std::uint32_t RW_RENDERREGIONLAST = 11;
// The largest region payload a reader takes (1 GiB): larger claims are refused before anything
// is buffered for them.
constexpr std::uint64_t kMaxRegionPayload = std::uint64_t(1) << 30;

struct RegionResultHeader {
    static constexpr std::size_t kByteSize = 24;
    std::uint32_t magic = kResultMagic;
    std::uint32_t type = RW_RENDERREGION;
    std::uint32_t index = 0;
    std::uint32_t channels = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t checksum = 0;

    bool operator==(const RegionResultHeader&) const = default;
    void encode(ByteImageWriter& out) const;
    std::array<std::uint8_t, kByteSize> encode() const;
    // Reads the six words; the checks of a stream are validateResultStart's.
    static DecodeStatus decode(ByteImageReader& in, RegionResultHeader& out);
};

std::uint32_t resultChecksum(std::span<const std::uint8_t> payload);

// 28 + the channel bytes of a region of `width` x `height` pixels with `channels`, in 64 bits
// (unknown bits count nothing).
std::uint64_t regionPayloadSize(std::int64_t width, std::int64_t height, std::uint32_t channels);

// The 24 bytes of the end marker.
std::array<std::uint8_t, RegionResultHeader::kByteSize> endMarker();

// A whole result stream: header (with the payload's checksum), rectangle, then the channel
// blocks, which `channelData` holds in buffer order, one block per set flag, back to back.
// Empty when channelData is not exactly the channel bytes of the rectangle.
std::vector<std::uint8_t> encodeRegionResult(std::uint32_t index, std::uint32_t channels,
                                             const RegionRect& rect,
                                             std::span<const std::uint8_t> channelData);

// How far the start of a buffered stream can be trusted. Wait: more bytes are needed to tell;
// Corrupt: the stream can never be valid (problem says why); Complete: a whole stream or end
// marker of `length` bytes is at the front.
struct ResultStart {
    enum class Kind { Wait, Corrupt, Complete } kind = Kind::Wait;
    std::size_t length = 0;
    std::string problem;
};

// Checks the front of a data connection's buffer: the magic, the type, an end marker's zero
// words, known channel bits, and, for a region, that the payload size is 28 + the channel
// bytes of its decoded rectangle (which must be a valid region) and at most kMaxRegionPayload.
ResultStart validateResultStart(std::span<const std::uint8_t> held);

// A decoded, complete region result: the payload points into the bytes it came from.
struct RegionResultView {
    RegionResultHeader header;
    RegionRect rect;
    std::span<const std::uint8_t> channelData;
    bool checksumMatches = true;
};

// Decodes a complete stream that validateResultStart accepted (a region or the end marker).
DecodeStatus decodeRegionResult(std::span<const std::uint8_t> stream, RegionResultView& out);

} // namespace netrender
