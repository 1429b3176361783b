/*
 * Pins the byte image of a sample. One helper fills a sample with recognisable words; the tests
 * encode it, read the bytes back by offset, and decode them into a second sample. A fresh sample's
 * starting values are checked separately.
 */
#include "common/gi/IrradianceSample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/common/records/RecordBytes.h"

namespace {

// Every word distinct, so that a misplaced or dropped field shows.
IrradianceSample numberedSample() {
    IrradianceSample s;
    float* words = reinterpret_cast<float*>(&s);
    // The 37 words of 4 bytes make up the 148 bytes of the image. Words 16 and 35 hold integers,
    // so they are overwritten below and skipped by the float loop in the test.
    for (int i = 0; i < 37; i++)
        words[i] = 0.5f + static_cast<float>(i);
    s.pass = -7;
    s.level = 3 * 65536 + 2;
    return s;
}

TEST(IrradianceSample, ByteImageIsTheWordsInOrder) {
    const IrradianceSample s = numberedSample();
    const auto bytes = s.encode();
    ASSERT_EQ(bytes.size(), 148u);
    for (int i = 0; i < 37; i++) {
        if (i == 16 || i == 35)
            continue;
        EXPECT_EQ(floatAt(bytes, 4 * i), 0.5f + static_cast<float>(i)) << "word " << i;
    }
    EXPECT_EQ(intAt(bytes, 16 * 4), -7);
    EXPECT_EQ(intAt(bytes, 35 * 4), 3 * 65536 + 2);
    // Golden little-endian bytes of the first word (0.5f) and of the pass word (-7).
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[3], 0x3f);
    // Byte 64 is word 16, and -7 in two's complement is 0xfffffff9.
    EXPECT_EQ(wordAt(bytes, 64), 0xfffffff9u);
    // Named fields land on their words.
    EXPECT_EQ(floatAt(bytes, 6 * 4), s.radiusSq);
    EXPECT_EQ(floatAt(bytes, 13 * 4), s.direction[0]);
    EXPECT_EQ(floatAt(bytes, 17 * 4), s.gradient[0][0]);
    EXPECT_EQ(floatAt(bytes, 26 * 4), s.gradient2[0][0]);
    EXPECT_EQ(floatAt(bytes, 36 * 4), s.hitDistance);
}

TEST(IrradianceSample, DecodesWhatItEncodesAndRefusesShortImages) {
    const IrradianceSample s = numberedSample();
    const auto bytes = s.encode();
    IrradianceSample back;
    ASSERT_TRUE(IrradianceSample::decode(bytes, back));
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);

    IrradianceSample untouched;
    // A marker no decode of these bytes would give: it must survive the refusal of an image of 147
    // bytes.
    untouched.pass = 99;
    const DecodeStatus st =
        IrradianceSample::decode(std::span(bytes.data(), bytes.size() - 1), untouched);
    EXPECT_FALSE(st);
    EXPECT_FALSE(st.message.empty());
    EXPECT_EQ(untouched.pass, 99);
}

TEST(IrradianceSample, NewSampleHasNoRadiusAndNoHitDistanceYet) {
    const IrradianceSample s;
    EXPECT_EQ(s.radiusSq, 0.0f);
    EXPECT_EQ(s.hitDistance, 1e18f);
    EXPECT_EQ(s.irradiance[0], 0.0f);
}

} // namespace
