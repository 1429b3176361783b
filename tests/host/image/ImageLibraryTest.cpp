/*
 * Covers how the image codec is obtained and what it does with pixels. ImageCodec hands out one
 * process-wide codec, while LoadImageCodec takes an explicit path and reports a failure through a
 * null result and an error string. The later tests encode into a byte vector, close the encoder,
 * and only then give those bytes to decode, so both directions run without touching the disk.
 */
#include "host/image/ImageLibrary.h"

#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ImageLibrary, IsLoadedOnceBesideTheHostLibraryByWhicheverThreadAsksFirst) {
    EXPECT_TRUE(fs::equivalent(ImageLibraryPath().parent_path(), fs::path(ORVO_BUILD_DIR) / "lib"));
    // Sized up front so that each thread writes only its own element. Growing the vectors while
    // the threads run would move the elements under them.
    std::vector<const image::Codec*> seen(8, nullptr);
    std::vector<std::string> errors(seen.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&, i] { seen[i] = ImageCodec(errors[i]); });
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr) << errors[0];
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(errors[i], "");
    }
}

TEST(ImageLibrary, ALibraryThatCannotServeSaysWhichAndWhy) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orvo-imagelib-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. At 200 bytes it is longer than an ELF header, so it is refused for its content
    // and not for being too short.
    std::ofstream(dir / "text.so") << std::string(200, 'x');
    struct Case {
        fs::path file;
        std::string why;
    };
    const Case cases[] = {
        {dir / "missing.so", "No such file or directory"},
        {dir / "text.so", "invalid ELF header"},
        // A library of the build without the codec's entry point.
        {fs::path(ORVO_BUILD_DIR) / "lib" / "liborvoplatform.so", "OrvoImageCodec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        EXPECT_EQ(LoadImageCodec(c.file, error), nullptr);
        EXPECT_THAT(error, StartsWith("cannot load the image library " + c.file.string() + ": "));
        EXPECT_THAT(error, HasSubstr(c.why));
    }
    fs::remove_all(dir);
}

// The codec maps the host's image description onto the image library's and back: channels
// by name, alpha and depth channels, component types, rows written in parts.
TEST(ImageLibrary, EncodesAndDecodesInMemory) {
    std::string error;
    const image::Codec* codec = ImageCodec(error);
    ASSERT_NE(codec, nullptr) << error;

    image::EncodeSpec spec;
    spec.width = 2, spec.height = 2, spec.channels = 5;
    spec.channelNames = {"R", "G", "B", "A", "Z"};
    spec.alphaChannel = 3, spec.zChannel = 4;
    std::vector<unsigned char> exr;
    std::unique_ptr<image::Encoder> out = codec->encode("a.exr", spec, exr, error);
    ASSERT_TRUE(out) << error;
    // Two rows of 2 x 5 = 10 floats. Values above 1 and below 0 must survive, and the colour 4, 5,
    // 6 under alpha 0.5 must come back unscaled.
    const std::vector<float> px = {0.5f, 1, 2, 1,   -3,  0, 0, 0, 0.25f, 7,
                                   4,    5, 6, 0.5f, 8, 9, 10, 11, 1,    12};
    ASSERT_TRUE(out->writeRows(0, 1, px.data())) << out->error();
    // Row 1 starts 10 floats into the buffer.
    ASSERT_TRUE(out->writeRows(1, 2, px.data() + 10)) << out->error();
    ASSERT_TRUE(out->close()) << out->error();

    auto in = codec->decode("a.exr", reinterpret_cast<const char*>(exr.data()), exr.size(),
                            error);
    ASSERT_TRUE(in) << error;
    EXPECT_EQ(in->spec().width, 2);
    EXPECT_EQ(in->spec().height, 2);
    EXPECT_EQ(in->spec().channels, 5);
    EXPECT_EQ(in->spec().alphaChannel, 3);
    EXPECT_TRUE(in->spec().floatingPoint);
    std::vector<float> back(px.size());
    ASSERT_TRUE(in->readFloats(back.data())) << in->error();
    EXPECT_EQ(back, px);

    // Resetting drops the names and the alpha and depth indices of the five-channel image; the
    // channel count is left at its default, which the decoded image shows to be 4.
    spec = {};
    spec.width = 1, spec.height = 1, spec.type = image::SampleType::UInt16;
    std::vector<unsigned char> png;
    out = codec->encode("b.png", spec, png, error);
    ASSERT_TRUE(out) << error;
    const uint16_t rgba[4] = {0, 65535, 257, 65535};
    ASSERT_TRUE(out->writeImage(rgba) && out->close()) << out->error();
    in = codec->decode("b.png", reinterpret_cast<const char*>(png.data()), png.size(), error);
    ASSERT_TRUE(in) << error;
    EXPECT_FALSE(in->spec().floatingPoint);
    EXPECT_EQ(in->spec().channels, 4);
    float f[4];
    ASSERT_TRUE(in->readFloats(f)) << in->error();
    EXPECT_FLOAT_EQ(f[2], 257.0f / 65535.0f);
}

TEST(ImageLibrary, UnknownTypesAndBrokenBytesGiveTheImageLibrarysReason) {
    std::string error;
    const image::Codec* codec = ImageCodec(error);
    ASSERT_NE(codec, nullptr) << error;
    std::vector<unsigned char> bytes;
    image::EncodeSpec spec;
    spec.width = spec.height = 1;
    EXPECT_EQ(codec->encode("a.nosuchtype", spec, bytes, error), nullptr);
    EXPECT_NE(error, "");
    // Cleared so that the text checked below can only come from decode.
    error.clear();
    // The PNG signature is intact, so the failure comes from what follows it.
    const std::string junk = "\x89PNG\r\n\x1a\n but nothing after";
    EXPECT_EQ(codec->decode("c.png", junk.data(), junk.size(), error), nullptr);
    EXPECT_NE(error, "");
}

} // namespace
