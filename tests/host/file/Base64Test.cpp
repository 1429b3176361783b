/*
 * Checks base64 encoding and decoding against known pairs and against each other, then gives the
 * decoder malformed text, for which the result must test false.
 */
#include "host/file/Base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : vectors) {
        SCOPED_TRACE(plain);
        const std::vector<uint8_t> bytes(plain, plain + std::char_traits<char>::length(plain));
        EXPECT_EQ(EncodeBase64(bytes), coded);
        EXPECT_EQ(DecodeBase64(coded), bytes);
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; i++)
        all[size_t(i)] = uint8_t(255 - i);
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
}

TEST(Base64, RefusesTextThatIsNotCanonical) {
    // "Zh==" fails for the bits under its padding: h is 33, whose low four bits are not zero,
    // unlike g, 32, in "Zg==".
    for (const char* bad : {"Zg=", "Zm9", "Zm9v!A==", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm=v"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64(bad));
    }
}

} // namespace
