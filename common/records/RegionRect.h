#pragma once
// RegionRect: a rectangle of the output image as seven 32-bit ints: x0, y0, x1 and y1 (both
// exclusive), width (x1 - x0), height (y1 - y0), and a seventh word whose meaning belongs to
// its user (0 in the renderer's frame region; the distributed-rendering region list gives it
// its own use). Coordinates are pixels of the output bitmap, in field rows for a field.
// A plain value type; travels in the distributed-rendering protocol as its 28-byte image.

#include <array>
#include <cstdint>
#include <span>

#include "common/records/ByteImage.h"

struct RegionRect {
    static constexpr std::size_t kByteSize = 28;
    // Largest width or height a decoded rectangle may claim; larger ones are refused before
    // anyone sizes a buffer from them.
    static constexpr int kMaxExtent = 1 << 16;

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 0, height = 0;
    int index = 0;

    bool operator==(const RegionRect&) const = default;
    bool isEmpty() const { return width <= 0 || height <= 0; }

    void encode(ByteImageWriter& out) const;
    std::array<std::uint8_t, kByteSize> encode() const;
    // Refuses a short buffer, a width or height that does not match its corners, a negative
    // or over-large extent. On failure the rectangle is left as it was.
    static DecodeStatus decode(ByteImageReader& in, RegionRect& out);
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, RegionRect& out);
};

// Checks a rectangle's extents as a packet reader must before sizing anything from them:
// width == x1 - x0, height == y1 - y0, both within 0..RegionRect::kMaxExtent. Computed without
// overflow. Answers an empty message when they hold.
std::string checkRegionExtents(const char* record, std::int64_t x0, std::int64_t y0,
                               std::int64_t x1, std::int64_t y1, std::int64_t width,
                               std::int64_t height);
