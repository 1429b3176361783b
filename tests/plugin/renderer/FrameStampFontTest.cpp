/*
 * Pins the stamp font's binary record: the exact bytes the default font encodes to, and how decode
 * treats an unterminated name or a record cut one byte short. A failed decode must leave its
 * output untouched.
 */
#include "plugin/renderer/FrameStampFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(FrameStampFont, DefaultFontByteImage) {
    std::vector<uint8_t> golden = {
        0xF3, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // height -13, width,
        0x90, 0x01, 0, 0,                                             // ... weight 400
        0, 0, 0, 0, 0, 0, 4, 0,                                       // quality 4
        'T', 'r', 'e', 'b', 'u', 'c', 'h', 'e', 't', ' ', 'M', 'S'};
    // The 28 header bytes and 12 name bytes end at 40, and zeros pad the rest of the record.
    golden.resize(FrameStampFont::kByteSize, 0);
    const auto bytes = FrameStampFont::defaults().encode();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), golden);

    FrameStampFont back;
    ASSERT_TRUE(FrameStampFont::decode(bytes, back));
    EXPECT_EQ(back, FrameStampFont::defaults());
}

TEST(FrameStampFont, DecodeEndsTheFaceNameAndRefusesShortRecords) {
    auto bytes = FrameStampFont::defaults().encode();
    // The face name starts at byte 28 and fills 32, so no terminator survives.
    std::memset(&bytes[28], 'Z', 32);
    FrameStampFont f;
    ASSERT_TRUE(FrameStampFont::decode(bytes, f));
    EXPECT_EQ(std::strlen(f.faceName), 31u);

    FrameStampFont kept = FrameStampFont::defaults();
    EXPECT_FALSE(FrameStampFont::decode(std::span(bytes).first(59), kept));
    EXPECT_EQ(kept, FrameStampFont::defaults());
}

} // namespace
