/*
 * Converts the frame stamp's font to and from its fixed byte record, field by field, so neither
 * struct padding nor the machine's byte order affects the stored form. encode and decode must
 * agree on every offset.
 */
#include "plugin/renderer/FrameStampFont.h"

#include <cstring>

namespace {

// Lowest byte first: -13 becomes F3 FF FF FF. The shifts work on the unsigned value.
void putInt(uint8_t* p, int32_t v) {
    const auto u = uint32_t(v);
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(u >> (8 * i));
}

int32_t getInt(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
        u |= uint32_t(p[i]) << (8 * i);
    return int32_t(u);
}

} // namespace

FrameStampFont FrameStampFont::defaults() {
    FrameStampFont f;
    f.height = -13;
    f.weight = 400;
    f.quality = 4; // antialiased
    // strncpy fills the rest of the array with zeros, which matters because operator== compares
    // all 32 characters.
    std::strncpy(f.faceName, "Trebuchet MS", kFaceSize - 1);
    return f;
}

std::array<uint8_t, FrameStampFont::kByteSize> FrameStampFont::encode() const {
    std::array<uint8_t, kByteSize> b{};
    const int32_t ints[] = {height, width, escapement, orientation, weight};
    for (int i = 0; i < 5; i++)
        putInt(&b[size_t(4 * i)], ints[i]);
    // The order here fixes offsets 20 to 27 and must match decode.
    const uint8_t bytes[] = {italic,       underline,     strikeOut, charSet,
                             outPrecision, clipPrecision, quality,   pitchAndFamily};
    std::memcpy(&b[20], bytes, sizeof bytes);
    std::memcpy(&b[28], faceName, kFaceSize);
    return b;
}

bool FrameStampFont::decode(std::span<const uint8_t> bytes, FrameStampFont& out) {
    if (bytes.size() < kByteSize)
        return false;
    // Filled separately and assigned at the end, so a failed decode leaves the caller's font
    // alone.
    FrameStampFont f;
    f.height = getInt(&bytes[0]);
    f.width = getInt(&bytes[4]);
    f.escapement = getInt(&bytes[8]);
    f.orientation = getInt(&bytes[12]);
    f.weight = getInt(&bytes[16]);
    f.italic = bytes[20];
    f.underline = bytes[21];
    f.strikeOut = bytes[22];
    f.charSet = bytes[23];
    f.outPrecision = bytes[24];
    f.clipPrecision = bytes[25];
    f.quality = bytes[26];
    f.pitchAndFamily = bytes[27];
    std::memcpy(f.faceName, &bytes[28], kFaceSize);
    f.faceName[kFaceSize - 1] = '\0'; // whoever prints it must find an end
    out = f;
    return true;
}
