/*
 * Feeds the RGBE reader bytes held in memory and files made by the project's own writer, and
 * checks return codes, decoded floats and the text on stderr. Header tests and pixel tests are
 * separate: the pixel functions get bare scanline bytes with no header in front. Bad input must
 * give -1 and an error line, and pixels decoded before the fault must survive; the failure tests
 * prefill the output with -1, which no RGBE pixel decodes to, to see what was written. The last
 * part holds the reader and OpenImageIO to the same expected values on files from disk.
 */
#include "plugin/maps/RGBEReader.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/plugin/maps/MemFile.h"
#include "tools/hdrsky/RGBEWriter.h"

namespace {

using namespace std::string_literals;

// What the reader must give for the bytes of a pixel.
void expectedColour(const unsigned char* px, float* out) {
    // An exponent byte of 0 means black whatever the mantissas hold. Otherwise the factor is 2^(e
    // - 136), a bias of 128 plus the 8 mantissa bits: e = 129 gives 2^-7, so a mantissa of 128
    // becomes 1.0. The results are exact even for e = 1, so callers can compare with ==.
    for (int i = 0; i < 3; ++i)
        out[i] = px[3] == 0 ? 0.0f : float(std::ldexp(double(px[i]), int(px[3]) - 136));
}

std::string str(const std::vector<unsigned char>& v) {
    return {v.begin(), v.end()};
}

// ---- header ----------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string bytes;
    int result;
    // Pixels per scanline and number of scanlines. Like the fields down to exposure, they are
    // compared only when result is 0.
    int length, count;
    // Bit set of the fields found: a program type alone gives 1, and program type, gamma and
    // exposure together give 7. FORMAT sets no bit.
    int valid;
    const char* program;
    float gamma, exposure;
    std::string message; // the whole error output, or its start for read errors
};

class RGBEHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(RGBEHeaderTest, ReadsOrFailsWithOneMessage) {
    const HeaderCase& c = GetParam();
    MemFile f(c.bytes);
    ASSERT_TRUE(f.get());
    int length = -7, count = -7;
    RGBEInfo info;
    // A junk value the reader has to overwrite: BareHeader expects 0, which fails if bits are
    // merely added to what was there.
    info.valid = 99;
    testing::internal::CaptureStderr();
    int r = readRGBEHeader(f.get(), &length, &count, &info);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result);
    if (c.result == 0) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(info.valid, c.valid);
        EXPECT_STREQ(info.programtype, c.program);
        EXPECT_FLOAT_EQ(info.gamma, c.gamma);
        EXPECT_FLOAT_EQ(info.exposure, c.exposure);
    } else {
        EXPECT_EQ(err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// After SOFTWARE= this makes a line of 9 + 127 = 136 characters, whose tail must not be taken for
// a line of its own.
const std::string kLong127(127, 'a');

// The second number of the size line is the scanline length: -Y 512 +X 768 gives length 768 and
// count 512, +X 768 -Y 512 the reverse. The two cases made of b's lie on either side of
// kMaxRGBEHeaderLine, which does not count the newline. NulLine needs the s suffix, since a plain
// literal would end at the zero byte and become a header cut short. 99999999999 does not fit an
// int and is reported like an unreadable size line.
INSTANTIATE_TEST_SUITE_P(
    Cases, RGBEHeaderTest,
    testing::Values(
        HeaderCase{"BareHeader", "\n-Y 2 +X 3\n", 0, 3, 2, 0, "", 1, 1, ""},
        HeaderCase{"FullHeader",
                   "#?RADIANCE\nGAMMA=2.2\nEXPOSURE=0.5\nFORMAT=32-bit_rle_rgbe\n\n"
                   "-Y 512 +X 768\n",
                   0, 768, 512, 7, "RADIANCE", 2.2f, 0.5f, ""},
        HeaderCase{"XFirstIsTransposed", "#?RGBE\n\n+X 768 -Y 512\n", 0, 512, 768, 1, "RGBE", 1, 1,
                   ""},
        HeaderCase{"ProgramTypeCutAtBlankAnd15", "#?ABCDEFGHIJKLMNOPQ x\n\n-Y 1 +X 1\n", 0, 1, 1, 1,
                   "ABCDEFGHIJKLMNO", 1, 1, ""},
        HeaderCase{"CrLfHeaderEnds", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 4 +X 5\r\n", 0,
                   5, 4, 1, "RADIANCE", 1, 1, ""},
        HeaderCase{"LineOf127IsOneLine",
                   "#?RADIANCE\nSOFTWARE=" + kLong127 + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 6 +X 9\n",
                   0, 9, 6, 1, "RADIANCE", 1, 1, ""},
        HeaderCase{"LineOfAllowedLength", std::string(kMaxRGBEHeaderLine, 'b') + "\n\n-Y 1 +X 2\n",
                   0, 2, 1, 0, "", 1, 1, ""},
        HeaderCase{"NulLine", "#?RADIANCE\n\0FORMAT\n\n-Y 1 +X 1\n"s, -1, 0, 0, 0, "", 1, 1,
                   "RGBE bad file format: no FORMAT specifier found\n"},
        HeaderCase{"LineTooLong", std::string(kMaxRGBEHeaderLine + 1, 'b') + "\n\n-Y 1 +X 2\n", -1,
                   0, 0, 0, "", 1, 1, "RGBE bad file format: header line too long\n"},
        HeaderCase{"NoSize", "#?RADIANCE\n\nY 1 X 2\n", -1, 0, 0, 0, "", 1, 1,
                   "RGBE bad file format: missing image size specifier\n"},
        HeaderCase{"SizeOutOfRange", "\n-Y 99999999999 +X 2\n", -1, 0, 0, 0, "", 1, 1,
                   "RGBE bad file format: missing image size specifier\n"},
        HeaderCase{"Empty", "", -1, 0, 0, 0, "", 1, 1, "RGBE read error"},
        HeaderCase{"EndsInHeader", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", -1, 0, 0, 0, "", 1, 1,
                   "RGBE read error"},
        HeaderCase{"EndsBeforeSize", "#?RADIANCE\n\n", -1, 0, 0, 0, "", 1, 1, "RGBE read error"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a null info the GAMMA line must be read past without being stored, and the size still
// delivered.
TEST(RGBEHeader, InfoMayBeNull) {
    MemFile f("#?RADIANCE\nGAMMA=2\n\n-Y 3 +X 4\n");
    int length = 0, count = 0;
    ASSERT_EQ(readRGBEHeader(f.get(), &length, &count, nullptr), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(count, 3);
}

// The limit is inclusive: 10 x 10 passes a limit of 100, 11 x 10 = 110 does not. INT_MAX x INT_MAX
// is about 2^62, which overflows an int product but fits in long long, so it must be recognised as
// above 2^40.
TEST(RGBEImageSize, RefusedBeforeAllocating) {
    struct Case {
        int length, count;
        long long limit;
        const char* message;
    } cases[] = {
        {0, 10, 100, "RGBE bad file format: bad image size\n"},
        {10, -1, 100, "RGBE bad file format: bad image size\n"},
        {11, 10, 100, "RGBE error: image too large\n"},
        {INT_MAX, INT_MAX, 1LL << 40, "RGBE error: image too large\n"},
        {10, 10, 100, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int r = checkRGBEImageSize(c.length, c.count, c.limit);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.length << "x" << c.count;
        EXPECT_EQ(r, *c.message ? -1 : 0);
    }
}

// ---- pixels ----------------------------------------------------------------------------

TEST(RGBEPixels, DecodesMantissasByTheSharedExponent) {
    // Exponent 136 is a factor of 1, so 1, 2, 3 stay as they are; exponent 0 gives black despite
    // the 9s; 129 turns 128, 64, 255 into 1, 0.5, 255/128. Exponent 1 gives denormal floats, which
    // flushing to zero would lose.
    const unsigned char bytes[] = {1, 2, 3, 136, 9, 9, 9, 0, 128, 64, 255, 129, 255, 0, 1, 1};
    MemFile f(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    float out[12];
    ASSERT_EQ(readRGBEPixels(f.get(), out, 4), 0);
    const float expect[12] = {1,
                              2,
                              3,
                              0,
                              0,
                              0,
                              1,
                              0.5f,
                              255.0f / 128,
                              255 * std::ldexp(1.0f, -135),
                              0,
                              std::ldexp(1.0f, -135)};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], expect[i]) << i;
}

TEST(RGBEPixels, ShortLinesAndLongLinesAreReadFlat) {
    // Lines whose first bytes look like a run-length marker; lengths outside 8..32767 are
    // flat whatever they hold.
    for (int length : {7, 40000}) {
        std::vector<unsigned char> px(size_t(length) * 2 * 4);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = (unsigned char)(i % 4 == 3 ? 130 : (i * 7) % 256);
        // A run-length line of width 7 would start with just these bytes, so for length 7 even the
        // width matches and the length rule alone keeps them a pixel.
        px[0] = 2, px[1] = 2, px[2] = 0, px[3] = 7;
        MemFile f(str(px));
        std::vector<float> out(size_t(length) * 2 * 3, -1.0f);
        ASSERT_EQ(readRGBEPixelsRLE(f.get(), out.data(), length, 2), 0) << length;
        for (size_t p = 0; p < size_t(length) * 2; ++p) {
            float e[3];
            expectedColour(&px[p * 4], e);
            ASSERT_EQ(out[p * 3], e[0]) << length << " pixel " << p;
            ASSERT_EQ(out[p * 3 + 1], e[1]);
            ASSERT_EQ(out[p * 3 + 2], e[2]);
        }
    }
}

// Three scanlines of 8 pixels run-length encoded by hand; `second` replaces the second
// scanline's bytes, and with `last` the file ends after them.
std::string handEncoded(const std::vector<unsigned char>& second, bool last) {
    // 2, 2 and the width in two bytes, high byte first, open the line, and the four planes follow.
    // A count above 128 repeats the next byte count - 128 times, so 136 is a run of 8 and 134 one
    // of 6; a smaller count precedes that many literal bytes. Exponent 136 makes the decoded
    // floats equal their mantissas.
    std::vector<unsigned char> line = {2, 2, 0, 8, 136, 5, 2, 1, 2, 134, 2, 136, 0, 136, 136};
    // r: eight 5s; g: 1, 2 then six 2s; b: eight 0s; e: eight 136s.
    std::vector<unsigned char> all = line;
    all.insert(all.end(), second.begin(), second.end());
    // The sound third line keeps bytes coming, so damage in the second is met as bad data and not
    // as the end of the file.
    if (!last)
        all.insert(all.end(), line.begin(), line.end());
    return str(all);
}

struct BadLineCase {
    const char* name;
    std::vector<unsigned char> second;
    const char* message;
    bool last = false;
};

class RGBEBadScanlineTest : public testing::TestWithParam<BadLineCase> {};

// The reader must stop at the broken second line of three. The first stays in out, and the other
// two keep their -1 even where the second began with a readable run.
TEST_P(RGBEBadScanlineTest, FailsOnceKeepingTheLinesBefore) {
    const BadLineCase& c = GetParam();
    MemFile f(handEncoded(c.second, c.last));
    std::vector<float> out(8 * 3 * 3, -1.0f);
    testing::internal::CaptureStderr();
    int r = readRGBEPixelsRLE(f.get(), out.data(), 8, 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err.substr(0, std::string(c.message).size()), c.message);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The first line is decoded: red 5, green 1 then 2, blue 0.
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[7 * 3 + 1], 2.0f);
    // Nothing past the first line was written.
    for (size_t i = 8 * 3; i < out.size(); ++i)
        EXPECT_EQ(out[i], -1.0f) << i;
}

// A plane must come to exactly 8 bytes. 137 is a run of 9; 134 then 131 is 6 + 3 = 9, though
// either run alone would fit; a literal count of 9 is one too many. In the cases that end early,
// 136 lacks its value byte and a literal count of 4 has two bytes behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RGBEBadScanlineTest,
    testing::Values(
        BadLineCase{"ZeroCount", {2, 2, 0, 8, 0, 1}, "RGBE bad file format: bad scanline data\n"},
        BadLineCase{
            "RunOverrunsPlane", {2, 2, 0, 8, 137, 1}, "RGBE bad file format: bad scanline data\n"},
        BadLineCase{"RunOverrunsRest",
                    {2, 2, 0, 8, 134, 1, 131, 1},
                    "RGBE bad file format: bad scanline data\n"},
        BadLineCase{"LiteralOverrunsPlane",
                    {2, 2, 0, 8, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                    "RGBE bad file format: bad scanline data\n"},
        BadLineCase{
            "WrongWidth", {2, 2, 0, 9, 136, 1}, "RGBE bad file format: wrong scanline width\n"},
        BadLineCase{"EndInRun", {2, 2, 0, 8, 136}, "RGBE read error", true},
        BadLineCase{"EndInLiteral", {2, 2, 0, 8, 4, 1, 2}, "RGBE read error", true},
        BadLineCase{"EndBeforeLine", {}, "RGBE read error", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RGBEPixels, TruncatedFlatFileKeepsWhatWasRead) {
    // Ten bytes are two whole pixels and half of a third. Exponent 137 doubles the second pixel's
    // 1s to 2, and the third must not be written from the two bytes it has.
    std::vector<unsigned char> px = {10, 20, 30, 136, 1, 1, 1, 137, 7, 7};
    MemFile f(str(px));
    std::vector<float> out(9, -1.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readRGBEPixels(f.get(), out.data(), 3), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("RGBE read error", 0), 0u) << err;
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[3], 2.0f);
    EXPECT_EQ(out[6], -1.0f);
}

// With no scanlines the reader must not ask for a byte, as a read from the empty file would fail.
TEST(RGBEPixels, ZeroScanlinesSucceed) {
    MemFile f("");
    float dummy = -1.0f;
    EXPECT_EQ(readRGBEPixelsRLE(f.get(), &dummy, 16, 0), 0);
    EXPECT_EQ(dummy, -1.0f);
}

// ---- files of the writer, against OpenImageIO -------------------------------------------

class RGBEWrittenFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(ORVO_BUILD_DIR) / "tests" / "rgbe_reader_test";
        std::filesystem::create_directories(dir_);
    }

    // An image of HDR colours with flat stretches (runs) and noise (literals).
    static std::vector<float> image(int length, int count) {
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> noise(0.0f, 1.0f);
        std::vector<float> rgb(size_t(length) * count * 3);
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < length; ++x) {
                float* p = &rgb[(size_t(y) * length + x) * 3];
                // Stretches of 20 columns alternate: 0 to 19 flat, 20 to 39 noise, and so on. Red
                // of the flat colour grows with the row, so a scanline stored in the wrong place
                // shows.
                if ((x / 20) % 2 == 0) {
                    p[0] = 0.25f + y, p[1] = 3.0f, p[2] = 1e-3f;
                } else {
                    float s = std::exp2(noise(rng) * 20 - 10);
                    p[0] = noise(rng) * s, p[1] = noise(rng) * s, p[2] = noise(rng) * s;
                }
            }
        rgb[0] = rgb[1] = rgb[2] = 0.0f; // one black pixel
        return rgb;
    }

    std::filesystem::path dir_;
};

// The exact comparison with OpenImageIO would expose a mistake that the project's writer and
// reader had in common.
TEST_F(RGBEWrittenFiles, ReaderAndOpenImageIOGiveTheWrittenValues) {
    const int length = 300, count = 7;
    std::vector<float> rgb = image(length, count);
    for (bool rle : {false, true}) {
        RGBEWriteOptions options;
        options.runLength = rle;
        std::vector<unsigned char> bytes = encodeRGBE(rgb.data(), length, count, options);
        std::string path = (dir_ / (rle ? "rle.hdr" : "flat.hdr")).string();
        ASSERT_TRUE(writeRGBEFile(path, bytes, nullptr));

        // The values the pixels encode.
        std::vector<float> expect(rgb.size());
        // RGBE rounds to 8 bits a channel, so the floats of rgb do not come back unchanged.
        // Encoding and decoding each pixel alone gives the rounded values to compare with.
        for (size_t p = 0; p < size_t(length) * count; ++p) {
            unsigned char px[4];
            floatToRGBE(&rgb[p * 3], px);
            expectedColour(px, &expect[p * 3]);
        }

        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_TRUE(f);
        int l = 0, c = 0;
        // The header comes first because it leaves the file at the first scanline, where the pixel
        // call goes on.
        ASSERT_EQ(readRGBEHeader(f, &l, &c, nullptr), 0);
        ASSERT_EQ(l, length);
        ASSERT_EQ(c, count);
        std::vector<float> ours(rgb.size(), -1.0f);
        // The run-length call serves the flat file too, since lines without its marker are read as
        // plain pixels.
        EXPECT_EQ(readRGBEPixelsRLE(f, ours.data(), l, c), 0);
        std::fclose(f);
        EXPECT_EQ(ours, expect) << (rle ? "rle" : "flat");

        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in) << OIIO::geterror();
        ASSERT_EQ(in->spec().width, length);
        ASSERT_EQ(in->spec().height, count);
        ASSERT_EQ(in->spec().nchannels, 3);
        std::vector<float> theirs(rgb.size());
        ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, theirs.data()));
        in->close();
        EXPECT_EQ(theirs, expect) << (rle ? "rle" : "flat");
    }
}

// Backs up the test above: if runLength had no effect, both files would be flat and the run-length
// path would go untested. rle uses the default options, so this also requires run lengths to be on
// by default.
TEST_F(RGBEWrittenFiles, RunLengthOfTheWriterIsReallyUsed) {
    const int length = 300, count = 7;
    std::vector<float> rgb = image(length, count);
    RGBEWriteOptions flat;
    flat.runLength = false;
    auto rle = encodeRGBE(rgb.data(), length, count);
    auto raw = encodeRGBE(rgb.data(), length, count, flat);
    EXPECT_LT(rle.size(), raw.size());
}

} // namespace
