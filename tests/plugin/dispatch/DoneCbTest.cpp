/*
 * Copies rendered regions and their progress marks from a region record into a host bitmap and
 * checks what arrives there. The tests build a small Bitmap and an OVRegionData, hand the bitmap
 * to a DoneCb with a field mask and flags, and call regionStarted, regionDone or regionFinal. They
 * then read back pixels, G-buffer channels, refreshed rectangles or the record itself. Region ends
 * are exclusive while refreshed boxes are inclusive, so the same area has two notations here.
 */
#include "plugin/renderer/DoneCb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/CrashMarker.h"
#include "common/records/OVRegionData.h"
#include "common/SilentConsole.h"
#include "host/render/Bitmap.h"
#include "platform/Processors.h"

namespace {

// Four different components, so that a swapped or missing one shows, and neither the white nor the
// black that the marks are drawn in.
constexpr BMM_Color_64 kGrey{1000, 2000, 3000, 4000};

// A region record with buffers for the given channels.
OVRegionData makeRegion(int x0, int y0, int x1, int y1, int flags = kChannelAll) {
    OVRegionData r;
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
    // The end column and row lie outside the region: (2, 1, 5, 3) gives 3 x 2 pixels, and x0 == x1
    // gives a width of 0.
    r.width = x1 - x0;
    r.height = y1 - y0;
    r.allocate(flags);
    return r;
}

void fill(Bitmap& bm, BMM_Color_64 c) {
    std::vector<BMM_Color_64> row(static_cast<std::size_t>(bm.Width()), c);
    for (int y = 0; y < bm.Height(); y++)
        bm.PutPixels(0, y, bm.Width(), row.data());
}

BMM_Color_64 pixel(const Bitmap& bm, int x, int y) {
    BMM_Color_64 p;
    bm.GetLinearPixels(x, y, 1, &p);
    return p;
}

// The bitmap as text: W white, B black, . untouched grey, ? anything else.
std::vector<std::string> picture(const Bitmap& bm) {
    std::vector<std::string> rows;
    for (int y = 0; y < bm.Height(); y++) {
        std::string row;
        for (int x = 0; x < bm.Width(); x++) {
            const BMM_Color_64 p = pixel(bm, x, y);
            // All four components count, alpha included: white must be opaque, while black must
            // have an alpha of 0, or the pixel shows as a question mark.
            row += p == BMM_Color_64{65535, 65535, 65535, 65535} ? 'W'
                   : p == BMM_Color_64{0, 0, 0, 0}               ? 'B'
                   : p == kGrey                                  ? '.'
                                                                 : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Gives the start of a whole-bitmap channel, indexed by x + width * y. The element type reported
// by the bitmap is not compared with T, so the caller must name the matching type.
template <class T> T* chan(Bitmap& bm, std::uint32_t c) {
    GBufElemType type;
    return static_cast<T*>(bm.GetChannel(c, type));
}

TEST(DoneCb, CopiesAFinishedBucketsColourAlphaAndChannels) {
    Bitmap bm(6, 4);
    bm.CreateChannels(GB_CHAN_ALL);
    // Sets the channels to their starting values, which the check around the bucket relies on:
    // -1e30 for depth and 0xFFFF for render ids.
    bm.Storage()->GetGBuffer()->InitBuffer();
    fill(bm, kGrey);
    // A 3 x 2 bucket at (2, 1): six pixels with values that show clamping and cutting.
    OVRegionData r = makeRegion(2, 1, 5, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Color colors[6] = {{0.5f, 0.25f, 1.0f},      {2.0f, -1.0f, nan}, {0, 0, 0},
                             {1e-6f, 0.999999f, 0.1f}, {1, 1, 1},          {0.2f, 0.4f, 0.6f}};
    const Color transp[6] = {{0, 0, 0},          {1, 1, 1},    {0.5f, 0.5f, 0.5f},
                             {0.3f, 0.3f, 0.3f}, {-1, -1, -1}, {2, 2, 2}};
    for (int i = 0; i < 6; i++) {
        r.color[i] = colors[i];
        r.transparency[i] = transp[i];
        r.z[i] = -10.0f - i;
        // The ids are wider than their channels, so only the low bits arrive: 0x12340 becomes
        // 0x2340 in 16 bits, 0x70000 becomes 0, and the material id 0x1F0 becomes 0xF0 in 8 bits.
        r.nodeId[i] = 0x12340 + i;
        r.renderId[i] = 0x70000 + i;
        r.mtlId[i] = 0x1F0 + i;
        r.mtlColor[i] = {0.5f, 1.5f, -0.5f};
        r.mtlTransparency[i] = {0.25f, 1.0f, 3.0f};
        r.normal[i] = {0.0f, 0.0f, -1.0f};
        r.unclampedColor[i] = {4.0f, 2.0f, 1.0f};
        r.velocity[i] = {1.5f, -2.5f};
    }
    DoneCb cb(&bm, 0, kFieldFrame, nullptr, 0);
    cb.regionDone(&r);

    // Values are limited to 0..1, multiplied by 65535 and cut, not rounded: 0.5 gives 32767 from
    // 32767.5, and 0.999999 gives 65534. NaN gives 0. Alpha is one minus the transparency, so 0.3
    // gives 45874, while -1 and 2 end at 65535 and 0.
    const BMM_Color_64 expected[6] = {{32767, 16383, 65535, 65535},
                                      {65535, 0, 0, 0},
                                      {0, 0, 0, 32767},
                                      {0, 65534, 6553, 45874},
                                      {65535, 65535, 65535, 65535},
                                      {13107, 26214, 39321, 0}};
    // The same opacity in 8 bits, also cut: a transparency of 0.3 leaves 0.7 * 255 = 178.5, stored
    // as 178.
    const std::uint8_t coverage[6] = {255, 0, 127, 178, 255, 0};
    for (int i = 0; i < 6; i++) {
        // Turns the bucket's running index into bitmap coordinates: i = 4 is column 1, row 1 of
        // the bucket, so x = 3, y = 2 and g = 3 + 6 * 2 = 15.
        const int x = 2 + i % 3, y = 1 + i / 3, g = x + 6 * y;
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(pixel(bm, x, y), expected[i]);
        EXPECT_EQ(chan<float>(bm, GB_CHAN_Z)[g], -10.0f - i);
        EXPECT_EQ(chan<std::uint16_t>(bm, GB_CHAN_NODE_ID)[g], 0x2340 + i);
        EXPECT_EQ(chan<std::uint16_t>(bm, GB_CHAN_NODE_RENDER_ID)[g], i);
        EXPECT_EQ(chan<std::uint8_t>(bm, GB_CHAN_MTL_ID)[g], 0xF0 + i);
        EXPECT_EQ(chan<Color24>(bm, GB_CHAN_COLOR)[g], (Color24{127, 255, 0}));
        EXPECT_EQ(chan<Color24>(bm, GB_CHAN_TRANSP)[g], (Color24{63, 255, 255}));
        EXPECT_EQ(chan<std::uint32_t>(bm, GB_CHAN_NORMAL)[g], PackNormal({0, 0, -1}));
        EXPECT_EQ(chan<std::uint32_t>(bm, GB_CHAN_REALPIX)[g], PackRealPixel({4, 2, 1}));
        EXPECT_EQ(chan<Point2>(bm, GB_CHAN_VELOC)[g].x, 1.5f);
        EXPECT_EQ(chan<Point2>(bm, GB_CHAN_VELOC)[g].y, -2.5f);
        EXPECT_EQ(chan<std::uint8_t>(bm, GB_CHAN_COVERAGE)[g], coverage[i]);
    }
    // Around the bucket nothing changed.
    for (auto [x, y] : {std::pair{1, 1}, {5, 1}, {2, 0}, {4, 3}, {0, 0}, {5, 3}}) {
        EXPECT_EQ(pixel(bm, x, y), kGrey);
        EXPECT_EQ(chan<float>(bm, GB_CHAN_Z)[x + 6 * y], -1e30f);
        EXPECT_EQ(chan<std::uint16_t>(bm, GB_CHAN_NODE_RENDER_ID)[x + 6 * y], 0xFFFF);
    }
    // The box names the last column and row themselves, so the region ending at (5, 3) is
    // refreshed up to (4, 2).
    EXPECT_EQ(bm.RefreshedRects(), (std::vector<Box2>{Box2(2, 1, 4, 2)}));
}

TEST(DoneCb, ChannelsWithoutABufferGetTheirEmptyValues) {
    Bitmap bm(4, 2);
    bm.CreateChannels(GB_CHAN_ALL);
    // The basic flags leave the record without buffers for the additional channels, although the
    // bitmap has all of them.
    OVRegionData r = makeRegion(0, 0, 4, 2, kChannelBasic);
    for (int i = 0; i < 8; i++)
        r.transparency[i] = {0.5f, 0.5f, 0.5f};
    // Other values first, so that the defaults are seen to be written.
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_MTL_ID), 9, 8);
    // The sizes are bytes for eight elements: 16 for 2-byte ids, 24 for Color24, 32 for packed
    // 32-bit values and 64 for Point2.
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_NODE_ID), 9, 16);
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_NODE_RENDER_ID), 9, 16);
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_COLOR), 9, 24);
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_TRANSP), 9, 24);
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_NORMAL), 9, 32);
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_REALPIX), 9, 32);
    std::memset(chan<std::uint8_t>(bm, GB_CHAN_VELOC), 9, 64);
    DoneCb cb(&bm, 0, kFieldFrame, nullptr, 0);
    cb.regionDone(&r);
    for (int g = 0; g < 8; g++) {
        EXPECT_EQ(chan<float>(bm, GB_CHAN_Z)[g], -1.0e30f);
        EXPECT_EQ(chan<std::uint8_t>(bm, GB_CHAN_MTL_ID)[g], 0);
        EXPECT_EQ(chan<std::uint16_t>(bm, GB_CHAN_NODE_ID)[g], 0);
        // Written as 0, which differs from the 0xFFFF that InitBuffer leaves in this channel.
        EXPECT_EQ(chan<std::uint16_t>(bm, GB_CHAN_NODE_RENDER_ID)[g], 0);
        EXPECT_EQ(chan<Color24>(bm, GB_CHAN_COLOR)[g], (Color24{0, 0, 0}));
        EXPECT_EQ(chan<Color24>(bm, GB_CHAN_TRANSP)[g], (Color24{0, 0, 0}));
        EXPECT_EQ(chan<std::uint32_t>(bm, GB_CHAN_NORMAL)[g], PackNormal({0, 0, 0}));
        EXPECT_EQ(chan<std::uint32_t>(bm, GB_CHAN_REALPIX)[g], PackRealPixel({0, 0, 0}));
        EXPECT_EQ(chan<Point2>(bm, GB_CHAN_VELOC)[g].x, 0.0f);
        EXPECT_EQ(chan<Point2>(bm, GB_CHAN_VELOC)[g].y, 0.0f);
        // Coverage needs no buffer of its own: it follows from the transparency of 0.5, as 127.5
        // cut to 127.
        EXPECT_EQ(chan<std::uint8_t>(bm, GB_CHAN_COVERAGE)[g], 127);
    }
}

TEST(DoneCb, BitmapWithoutGBufferGetsColourAndAlphaOnly) {
    Bitmap bm(3, 3);
    OVRegionData r = makeRegion(0, 0, 3, 3);
    for (int i = 0; i < 9; i++)
        r.color[i] = {1, 0, 0};
    DoneCb cb(&bm, 0, kFieldFrame, nullptr, 0);
    cb.regionDone(&r);
    // No transparency was set in the record, and the pixel comes out opaque.
    EXPECT_EQ(pixel(bm, 2, 2), (BMM_Color_64{65535, 0, 0, 65535}));
    // Copying must not create a G-buffer as a side effect.
    EXPECT_EQ(bm.Storage()->GetGBuffer(), nullptr);
}

// A field record counts its own rows: row y goes to bitmap row 2y for the even field and 2y + 1
// for the odd one. Field rows 1 and 2 therefore land in rows 2 and 4, or 3 and 5.
TEST(DoneCb, FieldsWriteTheirRowsIntoEvenOrOddBitmapRows) {
    struct Case {
        int mask;
        std::vector<std::string> picture;
        int firstRow;
        Box2 refreshed;
    };
    // Field rows 1 and 2 of columns 1 and 2.
    for (const Case& c :
         {Case{kFieldEven, {"....", "....", ".WW.", "....", ".WW.", "...."}, 2, Box2(1, 2, 2, 4)},
          Case{kFieldOdd, {"....", "....", "....", ".WW.", "....", ".WW."}, 3, Box2(1, 3, 2, 5)}}) {
        SCOPED_TRACE(c.mask);
        Bitmap bm(4, 6);
        bm.CreateChannels(GB_CHAN_Z);
        bm.Storage()->GetGBuffer()->InitBuffer();
        fill(bm, kGrey);
        OVRegionData r = makeRegion(1, 1, 3, 3);
        for (int i = 0; i < 4; i++) {
            r.color[i] = {1, 1, 1};
            r.z[i] = 5.0f;
        }
        DoneCb cb(&bm, 0, c.mask, nullptr, 0);
        cb.regionStarted(&r); // a field draws no marks
        cb.regionDone(&r);
        EXPECT_EQ(picture(bm), c.picture);
        EXPECT_EQ(chan<float>(bm, GB_CHAN_Z)[1 + 4 * c.firstRow], 5.0f);
        // Bitmap row 1 has the number of the first field row; its depth must stay at the starting
        // value, as proof that the row was translated for the channels too.
        EXPECT_EQ(chan<float>(bm, GB_CHAN_Z)[1 + 4 * 1], -1e30f);
        // The box runs from the first written row to the last and includes the other field's row
        // between them.
        EXPECT_EQ(bm.RefreshedRects().back(), c.refreshed);
    }
}

TEST(DoneCb, AWholeFrameCopiedOnSeveralThreadsEqualsOneCopiedOnOne) {
    // 300 rows at row 10 of a 7 x 320 bitmap: more rows than one thread copies alone.
    OVRegionData r = makeRegion(1, 10, 6, 310);
    // Depth is the pixel's own index, and the colours and normals repeat at different periods, so
    // a row put in the wrong place by a thread does not match.
    for (int i = 0; i < 5 * 300; i++) {
        r.color[i] = {float(i % 97) / 97.0f, float(i % 31) / 31.0f, 0.5f};
        r.transparency[i] = {float(i % 7) / 7.0f, 0, 0};
        r.z[i] = float(i);
        r.normal[i] = {0.0f, float(i % 13) / 13.0f - 0.5f, 0.25f};
    }
    std::vector<std::unique_ptr<Bitmap>> maps;
    for (const int threads : {1, 4}) {
        ASSERT_TRUE(platform::setProcessorCountOverride(threads));
        // The bitmaps are kept on the heap until both runs are done; the reference stays valid
        // when the vector grows, as only the pointers move.
        Bitmap& bm = *maps.emplace_back(std::make_unique<Bitmap>(7, 320));
        bm.CreateChannels(GB_CHAN_Z | GB_CHAN_NORMAL);
        bm.Storage()->GetGBuffer()->InitBuffer();
        fill(bm, kGrey);
        DoneCb cb(&bm, 0, kFieldFrame, nullptr, 0);
        cb.regionDone(&r);
        EXPECT_EQ(bm.RefreshedRects().back(), Box2(1, 10, 5, 309));
    }
    // The override holds for the whole process, so it is taken back before later tests run.
    platform::setProcessorCountOverride(0);
    for (int y = 0; y < 320; y++)
        for (int x = 0; x < 7; x++) {
            ASSERT_EQ(pixel(*maps[0], x, y), pixel(*maps[1], x, y)) << x << "," << y;
            const std::size_t i = std::size_t(y) * 7 + std::size_t(x);
            ASSERT_EQ(chan<float>(*maps[0], GB_CHAN_Z)[i], chan<float>(*maps[1], GB_CHAN_Z)[i]);
            ASSERT_EQ(chan<std::uint32_t>(*maps[0], GB_CHAN_NORMAL)[i],
                      chan<std::uint32_t>(*maps[1], GB_CHAN_NORMAL)[i]);
        }
    EXPECT_EQ(pixel(*maps[1], 0, 100), kGrey);
    // The region's last pixel: bitmap row 309 and column 5 are region row 299 and column 4, so the
    // depth is 5 * 299 + 4 = 1499.
    EXPECT_EQ(chan<float>(*maps[1], GB_CHAN_Z)[7 * 309 + 5], 5.0f * 299 + 4);
}

struct MarkCase {
    // Becomes part of the test's name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    int width, height;
    // The end column and row are exclusive and may lie beyond the bitmap.
    int x0, y0, x1, y1;
    std::vector<std::string> picture;
};

class StartMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(StartMarks, AreDrawnInsideTheRegionOnly) {
    const MarkCase& c = GetParam();
    Bitmap bm(c.width, c.height);
    fill(bm, kGrey);
    OVRegionData r = makeRegion(c.x0, c.y0, c.x1, c.y1);
    DoneCb cb(&bm, 0, kFieldFrame, nullptr, 0);
    cb.regionStarted(&r);
    EXPECT_EQ(picture(bm), c.picture);
}

// The expected pictures show white lines along the top and bottom and side ticks of min(5, height
// / 2) rows from either end. Black follows one pixel further in and stops a row earlier. With
// height 8 the ticks are four rows and meet; with height 12 they are five and leave rows 5 and 6
// open; with height 3 they are one, and both black lines fall on the middle row. A region reaching
// past the bitmap keeps the marks of its full size, merely cut off.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartMarks,
    ::testing::Values(
        MarkCase{"Square",
                 10,
                 10,
                 1,
                 1,
                 9,
                 9,
                 {"..........", ".WWWWWWWW.", ".WBBBBBBW.", ".WB....BW.", ".W......W.",
                  ".W......W.", ".WB....BW.", ".WBBBBBBW.", ".WWWWWWWW.", ".........."}},
        MarkCase{"TallTicksStopAtFive",
                 6,
                 14,
                 0,
                 0,
                 4,
                 12,
                 {"WWWW..", "WBBW..", "WBBW..", "WBBW..", "W..W..", "......", "......", "W..W..",
                  "WBBW..", "WBBW..", "WBBW..", "WWWW..", "......", "......"}},
        MarkCase{"ThreeRowsHigh",
                 8,
                 5,
                 1,
                 1,
                 6,
                 4,
                 {"........", ".WWWWW..", "..BBB...", ".WWWWW..", "........"}},
        MarkCase{"OnePixelWide",
                 5,
                 10,
                 2,
                 0,
                 3,
                 10,
                 {"..W..", "..W..", "..W..", "..W..", "..W..", "..W..", "..W..", "..W..", "..W..",
                  "..W.."}},
        MarkCase{
            "OnePixelHigh", 6, 5, 0, 2, 6, 3, {"......", "......", "WWWWWW", "......", "......"}},
        MarkCase{"EmptyBucket",
                 6,
                 10,
                 3,
                 0,
                 3,
                 10,
                 {"......", "......", "......", "......", "......", "......", "......", "......",
                  "......", "......"}},
        MarkCase{"ReachingPastTheBitmap", 4, 3, 2, 1, 9, 9, {"....", "..WW", "..WB"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoneCb, MaterialEditorRendersDrawNoMarks) {
    Bitmap bm(6, 6);
    fill(bm, kGrey);
    OVRegionData r = makeRegion(0, 0, 6, 6);
    // The last argument selects the material editor, for which the start of a region neither draws
    // nor refreshes.
    DoneCb cb(&bm, 0, kFieldFrame, nullptr, 1);
    cb.regionStarted(&r);
    EXPECT_EQ(picture(bm), std::vector<std::string>(6, "......"));
    EXPECT_TRUE(bm.RefreshedRects().empty());
}

TEST(DoneCb, StartRefreshesTheRegionLocallyAndReadsItBackForTheNetwork) {
    Bitmap bm(4, 4);
    fill(bm, kGrey);
    {
        OVRegionData r = makeRegion(1, 0, 3, 2);
        DoneCb cb(&bm, 0, kFieldFrame, nullptr, 0);
        cb.regionStarted(&r);
        EXPECT_EQ(bm.RefreshedRects(), (std::vector<Box2>{Box2(1, 0, 2, 1)}));
    }
    // Under distributed rendering the marked region is read back into the record.
    Bitmap net(6, 6);
    fill(net, kGrey);
    // Placed inside the marks, where a 6 x 6 region leaves its pixels alone, so the value can be
    // followed into the record at index 3 + 6 * 2 = 15.
    const BMM_Color_64 px{65535, 32768, 0, 7};
    net.PutPixels(3, 2, 1, &px);
    OVRegionData r = makeRegion(0, 0, 6, 6);
    DoneCb cb(&net, 1, kFieldFrame, nullptr, 0);
    cb.regionStarted(&r);
    // With the distributed flag set, the marks go into the record instead of being shown at once.
    EXPECT_TRUE(net.RefreshedRects().empty());
    // About 1 / 65535, the factor from a 16-bit component back to a float: 65535 becomes 1.0.
    constexpr float kScale = 1.5259022e-5f;
    EXPECT_FLOAT_EQ(r.color[0].r, 1.0f);           // (0, 0): white mark
    EXPECT_FLOAT_EQ(r.color[7].g, 0.0f);           // (1, 1): black mark
    EXPECT_FLOAT_EQ(r.color[14].g, 2000 * kScale); // (2, 2): grey inside the marks
    EXPECT_FLOAT_EQ(r.color[15].r, 1.0f);          // (3, 2)
    EXPECT_FLOAT_EQ(r.color[15].g, 32768 * kScale);
    EXPECT_FLOAT_EQ(r.color[15].b, 0.0f);
}

TEST(DoneCb, RegionReachingPastTheBitmapIsCutAtItsEdges) {
    Bitmap bm(4, 4);
    bm.CreateChannels(GB_CHAN_ALL);
    fill(bm, kGrey);
    // 8 x 5 = 40 pixels, of which the bitmap holds columns 0 to 3 of rows 2 and 3. Two columns are
    // cut on either side and three rows below, and the record's own row length must still be used
    // for finding colours.
    OVRegionData r = makeRegion(-2, 2, 6, 7);
    for (int i = 0; i < 40; i++)
        r.color[i] = {1, 1, 1};
    DoneCb cb(&bm, 0, kFieldOdd, nullptr, 0);
    cb.regionDone(&r); // rows 5.. of the odd field lie below the bitmap
    DoneCb frame(&bm, 0, kFieldFrame, nullptr, 0);
    frame.regionDone(&r);
    EXPECT_EQ(picture(bm), (std::vector<std::string>{"....", "....", "WWWW", "WWWW"}));
}

TEST(DoneCb, LeavesAFinishedMarkerWhenItHasAConsole) {
    Bitmap bm(2, 2);
    SilentConsole console;
    OVRegionData r = makeRegion(0, 0, 2, 2);
    DoneCb cb(&bm, 0, kFieldFrame, &console, 0);
    cb.regionDone(&r);
    // The crash marker is global state, so it can be read after the call without the console.
    EXPECT_STREQ(currentCrashMarker().file, "ORender");
    EXPECT_STREQ(currentCrashMarker().what, "DoneCb::regionDone(), finished copying region");
}

TEST(DoneCb, AFinalRegionIsMarkedInTheBitmapAndLaterCopiesLeaveItsRowsAlone) {
    struct Case {
        const char* name;
        int mask;
        bool marksFinal;
        int x0, x1; // the final region's columns; its rows are 1 and 2
        // Row ranges as the listener gets them, with the end exclusive: {1, 3} is rows 1 and 2.
        // Rows of a field are not adjacent, so each arrives as its own range, {2, 3} and {4, 5}.
        std::vector<std::pair<int, int>> heard;
        std::vector<std::string> picture; // after a whole black frame is copied over it
    };
    // A row becomes final only when the region covers the bitmap's full width; with columns 1 to 3
    // of 4 nothing is reported, and the later black frame replaces everything.
    const Case cases[] = {
        {"whole rows", kFieldFrame, true, 0, 4, {{1, 3}},
         {"BBBB", "WWWW", "WWWW", "BBBB", "BBBB", "BBBB"}},
        {"not marking (a post step follows)", kFieldFrame, false, 0, 4, {},
         {"BBBB", "BBBB", "BBBB", "BBBB", "BBBB", "BBBB"}},
        {"part of the rows: none final", kFieldFrame, true, 1, 4, {},
         {"BBBB", "BBBB", "BBBB", "BBBB", "BBBB", "BBBB"}},
        {"even field rows", kFieldEven, true, 0, 4, {{2, 3}, {4, 5}},
         {"BBBB", "....", "WWWW", "....", "WWWW", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bm(4, 6);
        fill(bm, kGrey);
        std::vector<std::pair<int, int>> heard;
        bm.SetFinalRowsListener([&](int y0, int y1) { heard.push_back({y0, y1}); });
        DoneCb cb(&bm, 0, c.mask, nullptr, 0, c.marksFinal);
        OVRegionData bucket = makeRegion(c.x0, 1, c.x1, 3, kChannelBasic);
        for (int i = 0; i < bucket.width * bucket.height; i++)
            bucket.color[i] = {1, 1, 1};
        // Also brings the pixels over: regionDone is not called for this bucket, yet its white
        // rows are in the expected pictures.
        cb.regionFinal(&bucket);
        EXPECT_EQ(heard, c.heard);
        // A whole frame record (as the distributed-rendering manager shows it) of black.
        const int rows = c.mask == kFieldFrame ? 6 : 3;
        OVRegionData frame = makeRegion(0, 0, 4, rows, kChannelBasic);
        // The colour is left black, and full transparency gives the alpha of 0 that picture()
        // needs for a B.
        for (int i = 0; i < 4 * rows; i++)
            frame.transparency[i] = {1, 1, 1};
        cb.regionDone(&frame);
        EXPECT_EQ(picture(bm), c.picture);
    }
}

} // namespace
