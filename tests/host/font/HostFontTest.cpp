/*
 * Checks text measuring and drawing by looking at the pixels of small canvases. The built-in font
 * is compared exactly with its glyph table, while the FreeType tests compare widths, grey levels
 * and whole images, since their shapes depend on the installed faces. Those tests skip when
 * HostFont::create() falls back to the built-in font.
 */
#include "host/font/HostFont.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>

#include "host/font/BuiltinFont.h"
#include "host/font/TextCanvas.h"

namespace {

// Fields not set here, such as lfItalic, keep LOGFONT's own initial values, and so does the last
// byte of lfFaceName.
LOGFONT record(const char* face, int32_t height, uint8_t quality = ANTIALIASED_QUALITY) {
    LOGFONT f;
    f.lfHeight = height;
    f.lfWeight = FW_NORMAL;
    f.lfQuality = quality;
    std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
    return f;
}

// Only the three colour bytes count, not the fourth. A grey pixel is neither black nor white.
bool isBlack(const TextCanvas& c, int x, int y) {
    const uint8_t* p = c.pixel(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

bool isWhite(const TextCanvas& c, int x, int y) {
    const uint8_t* p = c.pixel(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

} // namespace

// The sign of the height does not matter, and the scale is rounded down but is at least 1. With
// cells 11 high, 21 gives 1 and 22 gives 2. INT32_MIN has no positive counterpart in 32 bits; its
// scale of 93, or 1023 pixels, shows that the height is limited first.
TEST(BuiltinFont, ScalesByWholeNumbersOfItsCellHeight) {
    struct Case {
        int32_t height;
        int scale;
    } cases[] = {{0, 1}, {-13, 1}, {13, 1}, {-21, 1}, {-22, 2}, {33, 3}, {INT32_MIN, 93}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const auto font = HostFont::create(record(HostFont::kBuiltinFace, c.height));
        ASSERT_TRUE(font->isBuiltin());
        const TextExtent e = font->measure("Ab%");
        EXPECT_EQ(e.width, 3 * builtinfont::kCellWidth * c.scale);
        EXPECT_EQ(e.height, builtinfont::kCellHeight * c.scale);
    }
}

TEST(BuiltinFont, DrawsEveryGlyphPixelAsAScaledBlackBlockWithNoGreys) {
    const int scale = 3;
    const auto font = CreateBuiltinFont(scale);
    auto canvas = TextCanvas::create(40, 40);
    font->draw(*canvas, 2, 1, "A");
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
            // Division truncates towards zero, so without the test for negatives x = 0 would give
            // -2 / 3 = 0 and count as the glyph's first column. With it, x = 0 and 1 give -1, x =
            // 2 to 4 give 0, and x = 5 gives 1.
            const int gx = x - 2 < 0 ? -1 : (x - 2) / scale, gy = y - 1 < 0 ? -1 : (y - 1) / scale;
            const bool set = builtinfont::isSet('A', gx, gy);
            ASSERT_EQ(isBlack(*canvas, x, y), set) << x << "," << y;
            // Both checks are needed: a grey pixel outside the glyph would pass the first one.
            ASSERT_EQ(isWhite(*canvas, x, y), !set) << x << "," << y;
        }
}

TEST(BuiltinFont, CharactersOutsidePrintableAsciiDrawAsQuestionMarks) {
    const auto font = CreateBuiltinFont(1);
    // Width follows decoded characters, not bytes: the three bytes here take two cells.
    EXPECT_EQ(font->measure("\xC3\xA9\xFF").width, 2 * builtinfont::kCellWidth); // é and a bad byte
    auto a = TextCanvas::create(12, 11), b = TextCanvas::create(12, 11);
    font->draw(*a, 0, 0, "\t\xC3\xA9");
    font->draw(*b, 0, 0, "??");
    EXPECT_EQ(std::memcmp(a->pixel(0, 0), b->pixel(0, 0), 12 * 11 * 4), 0);
}

TEST(BuiltinFont, TextRunningOffTheCanvasIsClipped) {
    const auto font = CreateBuiltinFont(4);
    auto canvas = TextCanvas::create(10, 5);
    // At scale 4 this text crosses all four edges of the canvas; the next one starts inside the
    // bottom right corner, with two columns and two rows left.
    font->draw(*canvas, -7, -20, "WWWWWWWW"); // far left and above: no write outside
    font->draw(*canvas, 8, 3, "MMMM");
    SUCCEED();
}

TEST(TextCanvas, RefusesSizesBeyondItsLimitInSixtyFourBits) {
    EXPECT_EQ(TextCanvas::create(0, 5), nullptr);
    EXPECT_EQ(TextCanvas::create(5, -1), nullptr);
    // In 32 bits this product would wrap round to 1 and look like a tiny canvas. The next size is
    // one row of 16384 pixels above 2^26.
    EXPECT_EQ(TextCanvas::create(INT_MAX, INT_MAX), nullptr);
    EXPECT_EQ(TextCanvas::create(1 << 14, (1 << 12) + 1), nullptr);
    auto c = TextCanvas::create(3, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(isWhite(*c, 2, 1));
}

TEST(FreeTypeFont, QualityChoosesGreyLevelsOrOneBitAPixel) {
    for (uint8_t quality : {ANTIALIASED_QUALITY, NONANTIALIASED_QUALITY}) {
        SCOPED_TRACE(int(quality));
        const auto font = HostFont::create(record("DejaVu Sans", -24, quality));
        // The skip leaves the whole test, not just this pass of the loop.
        if (font->isBuiltin())
            GTEST_SKIP() << "no font faces on this machine";
        const TextExtent e = font->measure("Orvo");
        ASSERT_GT(e.width, 30);
        ASSERT_GE(e.height, 24);
        auto canvas = TextCanvas::create(e.width, e.height);
        font->draw(*canvas, 0, 0, "Orvo");
        std::set<int> levels;
        for (int y = 0; y < e.height; y++)
            for (int x = 0; x < e.width; x++)
                levels.insert(canvas->pixel(x, y)[0]);
        // Paper and full ink must both occur. Without antialiasing nothing may lie between them;
        // with it, the glyph edges must add more than six further levels.
        EXPECT_TRUE(levels.count(0) && levels.count(255));
        if (quality == NONANTIALIASED_QUALITY)
            EXPECT_EQ(levels.size(), 2u);
        else
            EXPECT_GT(levels.size(), 8u);
    }
}

TEST(FreeTypeFont, HeightWeightAndItalicChangeTheText) {
    const auto regular = HostFont::create(record("DejaVu Sans", -20));
    if (regular->isBuiltin())
        GTEST_SKIP() << "no font faces on this machine";
    LOGFONT bold = record("DejaVu Sans", -20);
    bold.lfWeight = FW_BOLD;
    EXPECT_GT(HostFont::create(bold)->measure("mmmm").width, regular->measure("mmmm").width);
    EXPECT_GT(HostFont::create(record("DejaVu Sans", -40))->measure("mmmm").width,
              regular->measure("mmmm").width);
    LOGFONT italic = record("DejaVu Sans", -20);
    italic.lfItalic = 1;
    // The length is passed explicitly because black pixels contain zero bytes, which would
    // otherwise end the string early. Comparing whole images detects a slant even if the width
    // stays the same.
    const auto drawn = [](const HostFont& f) {
        auto c = TextCanvas::create(60, 30);
        f.draw(*c, 0, 0, "llll");
        return std::string(reinterpret_cast<const char*>(c->pixel(0, 0)), 60 * 30 * 4);
    };
    EXPECT_NE(drawn(*HostFont::create(italic)), drawn(*regular));
    // A huge height is limited, not taken as it is.
    EXPECT_LE(HostFont::create(record("DejaVu Sans", INT32_MIN))->measure("m").height,
              2 * HostFont::kMaxHeight);
}
