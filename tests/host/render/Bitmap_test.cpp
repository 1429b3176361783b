/*
 * Exercises Bitmap as the store for a rendered image: runs of 64-bit pixels, G-buffer channels and
 * render info reached through Storage(), and the bookkeeping that reports progress. Pixel runs are
 * written with PutPixels and read back with GetLinearPixels, both returning 1 or 0. Refresh
 * rectangles are inclusive boxes, while the marks for final rows are half-open. Final rows are
 * tracked just while a listener is set.
 */
#include "host/render/Bitmap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Gives neighbouring pixels different values in the four channels, so a shifted run or swapped
// channel shows up in a comparison. With base 100, pixel 2 is {102, 104, 65533, 2000}.
std::vector<BMM_Color_64> ramp(int n, uint16_t base) {
    std::vector<BMM_Color_64> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = {uint16_t(base + i), uint16_t(base + 2 * i), uint16_t(65535 - i),
                        uint16_t(i * 1000)};
    return v;
}

TEST(Bitmap, RowsRoundTrip) {
    Bitmap bm(5, 3);
    EXPECT_EQ(bm.Width(), 5);
    EXPECT_EQ(bm.Height(), 3);
    std::vector<BMM_Color_64> row = ramp(5, 100);
    ASSERT_EQ(bm.PutPixels(0, 1, 5, row.data()), 1);
    // A run in the middle of another row.
    std::vector<BMM_Color_64> part = ramp(2, 7);
    ASSERT_EQ(bm.PutPixels(2, 2, 2, part.data()), 1);

    std::vector<BMM_Color_64> back(5);
    ASSERT_EQ(bm.GetLinearPixels(0, 1, 5, back.data()), 1);
    EXPECT_EQ(back, row);
    ASSERT_EQ(bm.GetLinearPixels(0, 2, 5, back.data()), 1);
    EXPECT_EQ(back[0], BMM_Color_64{});
    EXPECT_EQ(back[2], part[0]);
    EXPECT_EQ(back[3], part[1]);
    EXPECT_EQ(back[4], BMM_Color_64{});
    // Rows stay apart.
    ASSERT_EQ(bm.GetLinearPixels(0, 0, 5, back.data()), 1);
    EXPECT_EQ(back, std::vector<BMM_Color_64>(5));
}

TEST(Bitmap, RunsAreCheckedAndCutAtTheRowEnd) {
    Bitmap bm(4, 2);
    std::vector<BMM_Color_64> px = ramp(6, 1);
    // A start outside the bitmap or a negative count is refused, whereas a run that merely reaches
    // too far is shortened. The last case starts at x = 2 in a row of 4, so 2 of its 6 pixels are
    // stored.
    struct Case {
        int x, y, n;
        int ok;
    } cases[] = {{-1, 0, 2, 0}, {4, 0, 1, 0}, {0, 2, 1, 0}, {0, -1, 1, 0}, {0, 0, -1, 0},
                 {2, 1, 6, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(bm.PutPixels(c.x, c.y, c.n, px.data()), c.ok) << c.x << "," << c.y << "," << c.n;
    EXPECT_EQ(bm.PutPixels(0, 0, 1, nullptr), 0);

    // Only the accepted run (cut to two pixels) was written; row 0 stayed empty.
    std::vector<BMM_Color_64> back(6, BMM_Color_64{1, 1, 1, 1});
    ASSERT_EQ(bm.GetLinearPixels(0, 1, 6, back.data()), 1);
    EXPECT_EQ(back[0], BMM_Color_64{});
    EXPECT_EQ(back[2], px[0]);
    EXPECT_EQ(back[3], px[1]);
    EXPECT_EQ(back[4], (BMM_Color_64{1, 1, 1, 1})) << "past the row end nothing is read";
    ASSERT_EQ(bm.GetLinearPixels(0, 0, 4, back.data()), 1);
    EXPECT_EQ(back[0], BMM_Color_64{});
    EXPECT_EQ(bm.GetLinearPixels(0, 2, 1, back.data()), 0);
}

TEST(Bitmap, RejectsBadSizes) {
    EXPECT_THROW(Bitmap(0, 10), std::invalid_argument);
    EXPECT_THROW(Bitmap(10, -2), std::invalid_argument);
    // 70000 * 70000 is 4.9 billion pixels, more than a 32-bit int can count, though either side
    // alone would fit.
    EXPECT_THROW(Bitmap(70000, 70000), std::invalid_argument);
    EXPECT_THROW(Bitmap(10, 10, 0.0f), std::invalid_argument);
}

TEST(Bitmap, GBufferChannelsThroughTheStorage) {
    Bitmap bm(3, 2);
    // Starts as a real type so the check below proves that a failed lookup resets it to
    // GB_TYPE_NONE.
    GBufElemType t = GB_TYPE_FLOAT;
    EXPECT_EQ(bm.GetChannel(GB_CHAN_Z, t), nullptr);
    EXPECT_EQ(t, GB_TYPE_NONE);
    EXPECT_EQ(bm.Storage()->GetGBuffer(), nullptr) << "no G-buffer before channels are asked for";
    EXPECT_EQ(bm.CreateChannels(GB_CHAN_Z | GB_CHAN_COVERAGE), GB_CHAN_Z | GB_CHAN_COVERAGE);
    auto* z = static_cast<float*>(bm.GetChannel(GB_CHAN_Z, t));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(t, GB_TYPE_FLOAT);
    // Channels are stored row by row: x + y * width = 2 + 1 * 3 = 5, the index read back after the
    // coverage lookup.
    z[2 + 1 * 3] = -4.0f;  // element (2, 1)
    auto* cov = static_cast<uint8_t*>(bm.GetChannel(GB_CHAN_COVERAGE, t));
    ASSERT_NE(cov, nullptr);
    EXPECT_EQ(t, GB_TYPE_UINT8);
    EXPECT_EQ(static_cast<float*>(bm.GetChannel(GB_CHAN_Z, t))[5], -4.0f);
    EXPECT_EQ(bm.Storage()->ChannelsPresent(), GB_CHAN_Z | GB_CHAN_COVERAGE);
}

TEST(Bitmap, RenderInfoIsMadeOnce) {
    Bitmap bm(2, 2);
    EXPECT_EQ(bm.Storage()->GetRenderInfo(), nullptr);
    RenderInfo* ri = bm.Storage()->AllocRenderInfo();
    ASSERT_NE(ri, nullptr);
    ri->projType = 1;
    // A second call must hand back the same object, or the projType set through the first pointer
    // would be lost.
    EXPECT_EQ(bm.Storage()->AllocRenderInfo(), ri);
    EXPECT_EQ(bm.Storage()->GetRenderInfo()->projType, 1);
}

TEST(Bitmap, RecordsRefreshedRectanglesAndTheProgressLine) {
    Bitmap bm(10, 8);
    // On a 10 x 8 bitmap the last pixel is (9, 7). The overhanging box is cut to (0, 6)-(9, 7),
    // and the one starting at x = 11 leaves no record, so four calls give three rectangles.
    Box2 inside(2, 3, 5, 4), overhang(-3, 6, 20, 30), outside(11, 0, 15, 2);
    bm.RefreshWindow(&inside);
    bm.RefreshWindow(&overhang);
    bm.RefreshWindow(&outside);
    bm.RefreshWindow();
    std::vector<Box2> got = bm.RefreshedRects();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], inside);
    EXPECT_EQ(got[1], Box2(0, 6, 9, 7));
    EXPECT_EQ(got[2], Box2(0, 0, 9, 7));
    bm.ClearRefreshedRects();
    EXPECT_TRUE(bm.RefreshedRects().empty());

    EXPECT_EQ(bm.ProgressLine(), -1);
    bm.ShowProgressLine(5);
    EXPECT_EQ(bm.ProgressLine(), 5);
    bm.ShowProgressLine(-1);
    EXPECT_EQ(bm.ProgressLine(), -1);
    bm.ShowProgressLine(99);
    EXPECT_EQ(bm.ProgressLine(), -1);
}

TEST(Bitmap, RowsAreFinalOnceEveryPixelIsMarkedAndTheListenerHearsEachOnce) {
    struct Mark {
        int x0, y0, x1, y1;
    };
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        std::vector<std::pair<int, int>> heard; // the runs of rows, in order
    };
    // A 70 x 4 bitmap: rows cross a 64-bit word.
    const Case cases[] = {
        {"whole rows at once", {{0, 1, 70, 3}}, {{1, 3}}},
        {"left then right, the row ends with the second",
         {{0, 0, 40, 2}, {40, 0, 70, 1}, {40, 1, 70, 2}},
         {{0, 1}, {1, 2}}},
        {"marked twice and overlapping: counted once",
         {{0, 2, 65, 3}, {0, 2, 65, 3}, {10, 2, 69, 3}, {69, 2, 70, 3}},
         {{2, 3}}},
        {"clipped to the image", {{-5, -1, 90, 1}, {-3, 3, 200, 9}}, {{0, 1}, {3, 4}}},
        {"a row short of one pixel is not final", {{0, 0, 69, 4}}, {}},
        {"empty marks change nothing", {{5, 0, 5, 4}, {0, 2, 70, 2}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bm(70, 4);
        std::vector<std::pair<int, int>> heard;
        bm.SetFinalRowsListener([&](int y0, int y1) { heard.push_back({y0, y1}); });
        for (const Mark& m : c.marks)
            bm.MarkFinal(m.x0, m.y0, m.x1, m.y1);
        EXPECT_EQ(heard, c.heard);
        // Goes one row past either end, where RowFinal must answer false.
        for (int y = -1; y <= 4; y++) {
            bool final = false;
            for (auto [y0, y1] : c.heard)
                final = final || (y >= y0 && y < y1);
            EXPECT_EQ(bm.RowFinal(y), final) << y;
        }
    }
    // Without a listener nothing is kept; setting one again starts afresh.
    Bitmap bm(8, 2);
    bm.MarkFinal(0, 0, 8, 2);
    EXPECT_FALSE(bm.RowFinal(0));
    int heard = 0;
    bm.SetFinalRowsListener([&](int, int) { heard++; });
    bm.MarkFinal(0, 0, 8, 1);
    EXPECT_TRUE(bm.RowFinal(0));
    bm.SetFinalRowsListener([&](int, int) { heard++; });
    EXPECT_FALSE(bm.RowFinal(0));
    bm.SetFinalRowsListener(nullptr);
    bm.MarkFinal(0, 0, 8, 2);
    // The single call came from the first listener. The second saw no marks, and the last mark was
    // made after the listener was removed.
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(bm.RowFinal(1));
}

}  // namespace
