/*
 * Checks how an image is cut into buckets and in which order they are handed out. One helper
 * rewinds a region and draws all its buckets, another turns them into grid positions, and the
 * tests compare these with written-out lists or with rules that hold for every grid. Refused input
 * is checked by return value and by the host's assertion records, which add up across calls and
 * are therefore cleared before counting.
 */
#include "netrender/region/IntRegion.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostDebug.h"

namespace {

struct Bucket {
    int x, y, width, height;
    bool operator==(const Bucket&) const = default;
};

// Starts with a reset, so calling it twice on one region gives two full runs. A failed draw is
// reported but still adds an entry, which keeps the list as long as total().
std::vector<Bucket> handOut(IntRegion& region) {
    std::vector<Bucket> out;
    region.Reset();
    for (int i = 0; i < region.total(); i++) {
        Bucket b{};
        EXPECT_EQ(region.GetNextRegion(b.x, b.y, b.width, b.height), 0);
        out.push_back(b);
    }
    return out;
}

// The grid cells of a run, as (column, row), for buckets of a known size.
std::vector<std::pair<int, int>> cells(IntRegion& region, int bw, int bh) {
    // Dividing by the nominal size holds for the odd-sized last column and row too, because their
    // start is still a multiple of it: x = 14 with width 7 is column 2.
    std::vector<std::pair<int, int>> out;
    for (const Bucket& b : handOut(region))
        out.emplace_back(b.x / bw, b.y / bh);
    return out;
}

TEST(IntRegion, BySizeTheLastColumnAndRowTakeTheRest) {
    IntRegion r;
    ASSERT_EQ(r.InitBySize(100, 50, 32, 32), 0);
    // 100 = 3 * 32 + 4 gives four columns, and 50 = 32 + 18 gives two rows.
    EXPECT_EQ(r.across(), 4);
    EXPECT_EQ(r.down(), 2);
    std::vector<Bucket> b = handOut(r);
    ASSERT_EQ(b.size(), 8u);
    const int xs[] = {0, 32, 64, 96}, widths[] = {32, 32, 32, 4};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(b[size_t(i)], (Bucket{xs[i], 0, widths[i], 32}));
        EXPECT_EQ(b[size_t(4 + i)], (Bucket{xs[i], 32, widths[i], 18}));
    }
}

TEST(IntRegion, ByCountTheLastColumnIsWider) {
    IntRegion r;
    // 100 / 3 is 33, so the columns start at 0, 33 and 66, and the last one takes the remaining 34
    // pixels.
    ASSERT_EQ(r.InitByCount(100, 10, 3, 1), 0);
    std::vector<Bucket> b = handOut(r);
    EXPECT_EQ(b, (std::vector<Bucket>{{0, 0, 33, 10}, {33, 0, 33, 10}, {66, 0, 34, 10}}));
}

TEST(IntRegion, OrdersOnSmallGrids) {
    struct Case {
        const char* name;
        int order, across, down;
        std::vector<std::pair<int, int>> cells;
    };
    // The checker run takes the cells whose column and row add up to an even number first, then
    // the odd ones. The 4 by 3 spiral winds from (1, 1) through a 3 by 3 block and then climbs the
    // left-over column 3.
    const Case cases[] = {
        {"top to bottom", IntRegion::kTopBottom, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {"left to right", IntRegion::kLeftRight, 3, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        {"checker 3x3",
         IntRegion::kChecker, 3, 3,
         {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}, {1, 0}, {0, 1}, {2, 1}, {1, 2}}},
        {"spiral 4x3",
         IntRegion::kSpiral, 4, 3,
         {{1, 1}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 2}, {3, 2}, {3, 1},
          {3, 0}}},
        {"spiral 1x1", IntRegion::kSpiral, 1, 1, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntRegion r;
        r.SetType(c.order);
        ASSERT_EQ(r.InitBySize(10 * c.across, 10 * c.down, 10, 10), 0);
        EXPECT_EQ(cells(r, 10, 10), c.cells);
        EXPECT_EQ(cells(r, 10, 10), c.cells) << "after a reset the order repeats";
    }
}

TEST(IntRegion, EveryCellOnceInEveryOrderOnAllGridsUpTo9x9) {
    for (int order = 0; order < 4; order++)
        for (int across = 1; across <= 9; across++)
            for (int down = 1; down <= 9; down++) {
                SCOPED_TRACE("order " + std::to_string(order) + " grid " +
                             std::to_string(across) + "x" + std::to_string(down));
                IntRegion r;
                r.SetType(order);
                // Leaves a cut-off last column and row, each 4 pixels: two columns make 11 = 7 +
                // 4, two rows make 9 = 5 + 4.
                ASSERT_EQ(r.InitBySize(7 * across - 3, 5 * down - 1, 7, 5), 0);
                std::vector<std::pair<int, int>> got = cells(r, 7, 5);
                std::set<std::pair<int, int>> seen(got.begin(), got.end());
                EXPECT_EQ(got.size(), size_t(across * down));
                // No duplicates, the right number and all cells inside the grid together prove
                // that each cell came exactly once.
                EXPECT_EQ(seen.size(), got.size());
                for (auto [c, row] : seen) {
                    EXPECT_GE(c, 0);
                    EXPECT_LT(c, across);
                    EXPECT_GE(row, 0);
                    EXPECT_LT(row, down);
                }
                // The odd start value shows that a refused draw leaves x as it was.
                int x = -7, y = -7, w = -7, h = -7;
                EXPECT_EQ(r.GetNextRegion(x, y, w, h), -1) << "nothing beyond the total";
                EXPECT_EQ(x, -7);
            }
}

TEST(IntRegion, TypeNames) {
    char buf[32];
    // The limit counts characters without the terminator, so 3 needs four bytes, and 31 is the
    // most this buffer can take.
    EXPECT_EQ(IntRegion::GetTypeName(buf, 3, IntRegion::kTopBottom), 3);
    EXPECT_STREQ(buf, "Top");
    const char* names[] = {"Top->Bottom", "Left->Right", "Checker", "Spiral"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(IntRegion::GetTypeName(buf, 31, i), int(std::string(names[i]).size()));
        EXPECT_STREQ(buf, names[i]);
    }
    ClearAssertRecords();
    EXPECT_EQ(IntRegion::GetTypeName(buf, 31, 4), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(AssertCount(), 1u);
}

TEST(IntRegion, ZeroSizesAndCountsAndUnknownOrdersAreRefused) {
    ClearAssertRecords();
    IntRegion r;
    EXPECT_EQ(r.InitBySize(100, 50, 0, 32), -1);
    EXPECT_EQ(r.InitBySize(100, 50, 32, -1), -1);
    EXPECT_EQ(r.InitByCount(100, 50, 0, 2), -1);
    EXPECT_EQ(r.InitByCount(100, 50, 3, 0), -1);
    // Three columns on 2 pixels would be 2 / 3 = 0 wide.
    EXPECT_EQ(r.InitByCount(2, 50, 3, 1), -1);
    EXPECT_EQ(r.InitBySize(0, 50, 32, 32), -1);
    EXPECT_EQ(r.total(), 0);
    int x, y, w, h;
    EXPECT_EQ(r.GetNextRegion(x, y, w, h), -1);
    // One record for each of the six refused set-ups; the draw from the empty region adds none.
    EXPECT_EQ(AssertCount(), 6u);

    // The unknown order is recorded at once, yet the set-up still succeeds. The draw is what
    // fails, with a record of its own.
    r.SetType(7);
    EXPECT_EQ(AssertCount(), 7u);
    ASSERT_EQ(r.InitBySize(10, 10, 5, 5), 0);
    x = -1;
    EXPECT_EQ(r.GetNextRegion(x, y, w, h), -1);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(AssertCount(), 8u);
}

} // namespace
