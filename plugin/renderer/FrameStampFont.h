#pragma once
// FrameStampFont: the font of the frame stamp, kept as the 60-byte font record that scene
// files store (chunk 0x102 of the renderer).
//
// Byte image (little-endian): 0 height, 4 width, 8 escapement, 12 orientation, 16 weight
// (int32 each), 20 italic, 21 underline, 22 strikeOut, 23 charSet, 24 outPrecision,
// 25 clipPrecision, 26 quality, 27 pitchAndFamily (one byte each), 28 faceName (32 bytes,
// zero-terminated). A decoded face name always ends in a zero, whatever the bytes held.

#include <array>
#include <cstdint>
#include <span>

struct FrameStampFont {
    static constexpr std::size_t kByteSize = 60;
    static constexpr std::size_t kFaceSize = 32;

    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    char faceName[kFaceSize] = {};

    // The renderer's default: 13-pixel antialiased Trebuchet MS, regular weight.
    static FrameStampFont defaults();

    std::array<uint8_t, kByteSize> encode() const;
    // False for fewer than 60 bytes (the font is then left as it was).
    static bool decode(std::span<const uint8_t> bytes, FrameStampFont& out);

    bool operator==(const FrameStampFont&) const = default;
};
