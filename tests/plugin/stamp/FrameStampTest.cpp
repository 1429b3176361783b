/*
 * Tests the frame stamp in two halves: expanding a template into text, and blending that text into
 * the bottom rows of a bitmap. The expansion tests feed a fake machine and a sample frame to
 * expandFrameStamp, so the results do not depend on the computer running them; one test uses the
 * real machine and checks only loose bounds. The drawing tests fill a bitmap with one grey, draw
 * into it and compare pixels with values computed from the built-in font.
 */
#include "plugin/stamp/FrameStamp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/font/BuiltinFont.h"
#include "host/font/HostFont.h"
#include "host/render/Bitmap.h"
#include "tests/plugin/stamp/FakeCpuid.h"

namespace {

// Answers the system queries from public fields that a test sets before expanding. The list of
// formatted times is mutable because formatTime is const yet has to record its calls.
class FakeMachine final : public StampMachine {
public:
    std::string host = "RenderBox-07";
    // Neither memory size is a multiple of 16 MB, so rounding shows: 1000 MB and a few bytes
    // prints as 1008MB, and 2047 MB as 2048MB.
    uint64_t ram = (uint64_t(1000) << 20) + 5;
    uint64_t vmem = uint64_t(2047) << 20;
    bool hasWindows = false;
    int major = 5, minor = 1;
    FakeCpuid cpu;
    int processors = 2;
    int mhz = 2400;
    mutable std::vector<std::time_t> formatted;

    std::string hostName() const override { return host; }
    std::time_t now() const override { return 1798400000; }
    std::string formatTime(std::time_t t, const char* format) const override {
        formatted.push_back(t);
        return std::string(format) == "%x" ? "12/27/26" : "20:31:05";
    }
    uint64_t physicalMemoryBytes() const override { return ram; }
    uint64_t addressSpaceBytes() const override { return vmem; }
    // The version is filled in even when the result is false. With the default 5.1 the expansion
    // must still give UNKNOWN, which proves that the return value is respected.
    bool windowsVersion(int& ma, int& mi) const override {
        ma = major;
        mi = minor;
        return hasWindows;
    }
    const CpuidSource& cpuid() const override { return cpu; }
    int processorCount() const override { return processors; }
    int processorMHz() const override { return mhz; }
};

StampFrame frameOf(int frame, float seconds) {
    StampFrame f;
    // Has directories in front, so that the %filename case can show that only hall.json is kept.
    f.fileName = "/home/ann/scenes/hall.json";
    f.frame = frame;
    f.renderTime = seconds;
    f.width = 640;
    f.height = 480;
    f.hasCamera = true;
    f.camera = "Camera01";
    return f;
}

} // namespace

TEST(FrameStampExpansion, KeywordsPercentSignsAndTheirEdges) {
    FakeMachine m;
    m.cpu.signature = FakeCpuid::sig(0, 6, 7, 0);
    m.cpu.cacheDescriptor = 0x43;
    // Shows how keywords are matched and formatted. %w matches at the start of "%wide" and leaves
    // "ide", while an unknown %x stays as written. Frame 7 is padded to four digits, but 123456
    // keeps all six. 3725.5 seconds is 3600 + 120 + 5.5, giving 1h 2m 5.5s; 59.96 rounds to 60.0
    // in the seconds field without carrying into minutes.
    struct Case {
        const char* templ;
        int frame;
        float seconds;
        const char* expected;
    } cases[] = {
        {"%%frame", 7, 0, "%frame"},
        {"frame %frame", 7, 0, "frame 0007"},
        {"%frame", 123456, 0, "123456"},
        {"%rendertime", 0, 3725.5f, "1h 2m 5.5s"},
        {"%rendertime", 0, 59.96f, "0h 0m 60.0s"},
        {"%wide", 0, 0, "640ide"},
        {"%h", 0, 0, "480"},
        {"%x stays", 0, 0, "%x stays"},
        {"100%", 0, 0, "100%"},
        {"%orvoversion | %filename", 0, 0, "Kux 1.09.02u | hall.json"},
        {"%computername", 0, 0, "renderbox-07"},
        {"%date %time", 0, 0, "12/27/26 20:31:05"},
        {"%ram %vmem", 0, 0, "1008MB 2048MB"},
        {"%mhz", 0, 0, "2400MHz"},
        {"%cpu", 0, 0, "INTEL/DualP3(M7)/512KB"},
        {"%os", 0, 0, "UNKNOWN"},
        {"%camera", 0, 0, "Camera01"},
        {"%", 0, 0, "%"},
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(expandFrameStamp(c.templ, frameOf(c.frame, c.seconds), m), c.expected);
    }
    // Just one row asks for the date and the time, so exactly two calls are expected: the clock is
    // not formatted for templates that do not use it.
    ASSERT_EQ(m.formatted.size(), 2u);
    EXPECT_EQ(m.formatted[0], m.now());
}

TEST(FrameStampExpansion, SystemQueriesThatFailExpandToNothing) {
    FakeMachine m;
    m.host.clear();
    m.cpu.present = false;
    StampFrame f = frameOf(1, 1);
    // The camera name is still set to Camera01, so the empty result must come from this flag.
    f.hasCamera = false;
    f.fileName.clear();
    EXPECT_EQ(expandFrameStamp("[%computername][%cpu][%camera][%filename]", f, m), "[][][][]");
}

TEST(FrameStampExpansion, OsNamesAnInjectedWindowsVersionByTheTable) {
    FakeMachine m;
    m.hasWindows = true;
    // Versions match as exact pairs: 5.1 has a name, but 5.2 and 6.0 do not fall back to the
    // nearest one.
    const struct {
        int major, minor;
        const char* name;
    } cases[] = {{4, 0, "WinNT"}, {4, 10, "Win98"}, {4, 90, "WinME"}, {5, 0, "Win2000"},
                 {5, 1, "WinXP"}, {5, 2, "UNKNOWN"}, {6, 0, "UNKNOWN"}};
    for (const auto& c : cases) {
        m.major = c.major;
        m.minor = c.minor;
        EXPECT_EQ(expandFrameStamp("%os", frameOf(0, 0), m), c.name);
    }
}

TEST(FrameStampExpansion, IsCutAt511Characters) {
    FakeMachine m;
    const std::string plain(600, 'a');
    EXPECT_EQ(expandFrameStamp(plain, frameOf(0, 0), m), std::string(511, 'a'));
    // An expansion that passes the limit is cut there.
    const std::string tail = std::string(508, 'b') + "%frame";
    EXPECT_EQ(expandFrameStamp(tail, frameOf(123456, 0), m), std::string(508, 'b') + "123");
}

TEST(FrameStampExpansion, TheSystemMachineAnswersPlausibly) {
    const SystemStampMachine m;
    EXPECT_GT(m.physicalMemoryBytes(), uint64_t(1) << 24);
    EXPECT_GE(m.addressSpaceBytes(), uint64_t(1) << 20);
    // Left unset on purpose of the call below: only the returned false is checked, and neither
    // number is read.
    int major, minor;
    EXPECT_FALSE(m.windowsVersion(major, minor));
    EXPECT_GE(m.processorCount(), 1);
    StampFrame f;
    const std::string ram = expandFrameStamp("%ram", f, m);
    // stoll stops at the first letter, so "1008MB" would be read as 1008.
    EXPECT_EQ(std::stoll(ram) % 16, 0) << ram;
    EXPECT_FALSE(m.formatTime(m.now(), "%x").empty());
}

// ---- drawing ----

namespace {

// The default height of -11 draws the built-in font at scale 1; -22 gives scale 2 and -55 scale 5.
LOGFONT builtinFont(int32_t height = -11) {
    LOGFONT f;
    f.lfHeight = height;
    std::strncpy(f.lfFaceName, HostFont::kBuiltinFace, sizeof f.lfFaceName - 1);
    return f;
}

// Alpha differs from the grey, so a blend that touched alpha or copied a colour into it would be
// noticed.
constexpr uint16_t kGrey = 40000, kAlpha = 12345;

void fill(Bitmap& bm) {
    std::vector<BMM_Color_64> row(size_t(bm.Width()), BMM_Color_64{kGrey, kGrey, kGrey, kAlpha});
    for (int y = 0; y < bm.Height(); y++)
        bm.PutPixels(0, y, bm.Width(), row.data());
}

BMM_Color_64 at(const Bitmap& bm, int x, int y) {
    BMM_Color_64 p;
    bm.GetLinearPixels(x, y, 1, &p);
    return p;
}

// The background keeps 159/255 of its value: 40000 becomes 24941 after integer division. A lit
// pixel adds 24576, giving 49517. Even a full 65535 would reach only 40863 + 24576 = 65439, so the
// sum fits in 16 bits.
const uint16_t kDimmed = uint16_t(159u * kGrey / 255u);
const uint16_t kLit = uint16_t(159u * kGrey / 255u + 24576u);

// Checks every pixel against the expected band: columns [x0, x1) of the last th rows are
// dimmed, and lit where the glyph of `text` drawn at textX sets a pixel.
void expectBand(const Bitmap& bm, const std::string& text, int textX, int x0, int x1, int scale) {
    const int th = builtinfont::kCellHeight * scale, h = bm.Height();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < bm.Width(); x++) {
            const BMM_Color_64 p = at(bm, x, y);
            ASSERT_EQ(p.a, kAlpha);
            // Row within the band, negative above it. With 30 image rows and a text height of 11,
            // row 19 is the band's row 0.
            const int r = y - (h - th);
            if (r < 0 || x < x0 || x >= x1) {
                ASSERT_EQ(p.r, kGrey) << x << "," << y;
                continue;
            }
            // Column within the text. When the text starts at -8, image column 0 is text column 8,
            // which is column 2 of the second 6-pixel cell. Columns outside the text stay unlit,
            // and the test below also keeps the string index in range.
            const int cx = x - textX, cell = builtinfont::kCellWidth * scale;
            bool set = false;
            if (cx >= 0 && cx < int(text.size()) * cell)
                set = builtinfont::isSet(text[size_t(cx / cell)], (cx % cell) / scale, r / scale);
            ASSERT_EQ(p.r, set ? kLit : kDimmed) << x << "," << y;
            ASSERT_EQ(p.g, p.r);
            ASSERT_EQ(p.b, p.r);
        }
}

} // namespace

TEST(FrameStampDrawing, BlendsTheBandByWidthAndJustification) {
    const std::string text = "Orvo 7";
    const int tw = int(text.size()) * builtinfont::kCellWidth; // 36
    // justify is 0 for left, 1 for centre and 2 for right. On 81 columns, centred text starts at
    // 40 - 18 = 22 and right-aligned text at 81 - 36 = 45. Full width dims the whole row but
    // leaves the text where justification puts it. On 20 columns the text starts left of the
    // image, and the band is clipped to 0..20.
    struct Case {
        const char* name;
        int width, fullWidth, justify, textX, x0, x1;
    } cases[] = {
        {"full width, left", 81, 1, 0, 0, 0, 81},
        {"full width, right", 81, 1, 2, 81 - tw, 0, 81},
        {"left", 81, 0, 0, 0, 0, tw},
        {"centre", 81, 0, 1, 40 - 18, 22, 58},
        {"right", 81, 0, 2, 45, 45, 81},
        {"wider than the image, centred", 20, 0, 1, 10 - 18, 0, 20},
        {"wider than the image, right", 20, 0, 2, 20 - tw, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bm(c.width, 30);
        fill(bm);
        blendFrameStamp(&bm, text, builtinFont(), c.fullWidth, c.justify);
        expectBand(bm, text, c.textX, c.x0, c.x1, 1);
    }
}

TEST(FrameStampDrawing, ScaledFontAndAFontTallerThanTheImage) {
    Bitmap bm(50, 40);
    fill(bm);
    blendFrameStamp(&bm, "Hi", builtinFont(-22), 1, 0);
    expectBand(bm, "Hi", 0, 0, 50, 2);

    // 55 rows of text on a 20-row image: only the image's rows, its last 20 of the band.
    Bitmap small(30, 20);
    fill(small);
    blendFrameStamp(&small, "Ag", builtinFont(-55), 0, 0);
    const int scale = 5, th = builtinfont::kCellHeight * scale;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++) {
            // The band's top 35 rows fall above the image, so image row 0 shows text row 35, which
            // is glyph row 7 at scale 5. One cell is 30 pixels wide, so only the "A" fits.
            const int r = y + (th - 20);
            const bool set = builtinfont::isSet("Ag"[x / 30], (x % 30) / scale, r / scale);
            ASSERT_EQ(at(small, x, y).r, set ? kLit : kDimmed) << x << "," << y;
        }
}

TEST(FrameStampDrawing, HugeFontHeightIsLimitedAndDrawsSafely) {
    Bitmap bm(16, 8);
    fill(bm);
    // INT32_MIN has no positive counterpart in 32 bits, so the height cannot simply be negated.
    blendFrameStamp(&bm, "x", builtinFont(INT32_MIN), 1, 1);
    blendFrameStamp(&bm, "", builtinFont(), 0, 0); // nothing to draw: nothing changes
    EXPECT_EQ(at(bm, 0, 0).a, kAlpha);
    // A null bitmap must be accepted; returning from the call is the whole check.
    blendFrameStamp(nullptr, "x", builtinFont(), 1, 0);
}
