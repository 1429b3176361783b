/*
 * Checks the bucket orders on their own, without threads or rendering. A sequence is used in fixed
 * steps: setup() cuts the rectangle into a grid, generate() fills the table in the order of the
 * type, setReverse() picks the direction and starts a pass, and nextRegion() hands out one bucket
 * per call until it returns null. The tests compare the cells handed out, the bucket geometry, the
 * results of refused settings, and how RegionSequenceList finds a sequence by type.
 */
#include "plugin/renderer/RegionSequence.h"
#include "plugin/renderer/RegionSequenceList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Cell = std::pair<int, int>; // (column, row)

// The cells that a sequence hands out, in order, for a grid of buckets of bw x bh pixels.
std::vector<Cell> handedOut(RegionSequence& seq, int bw, int bh) {
    // Dividing a bucket's corner by the bucket size gives its cell, such as x0 = 96 with 32 pixels
    // giving column 3. This holds only for grids that start at (0, 0), but a narrower last column
    // does no harm, as its left edge is still a multiple. The call uses up the pass, so
    // setReverse() must come before another one.
    std::vector<Cell> cells;
    int index = -1;
    while (SequenceRegion* r = seq.nextRegion(index))
        cells.emplace_back(r->x0 / bw, r->y0 / bh);
    return cells;
}

// Types 0 to 3 are the four standard orders. Any value without a case of its own yields the
// spiral.
std::unique_ptr<RegionSequence> make(int type) {
    switch (type) {
    case kSequenceTopBottom:
        return std::make_unique<TopBottomSequence>();
    case kSequenceLeftRight:
        return std::make_unique<LeftRightSequence>();
    case kSequenceChecker:
        return std::make_unique<CheckerSequence>();
    default:
        return std::make_unique<SpiralSequence>();
    }
}

struct OrderCase {
    const char* name;
    int type;
    std::vector<Cell> cells;
};

class ThreeByThree : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ThreeByThree, HandsOutTheCellsInTheOrdersSequence) {
    // Buckets of 30 pixels on 90 x 90 give the 3 x 3 grid for which the expected cells are listed.
    const OrderCase& c = GetParam();
    auto seq = make(c.type);
    ASSERT_EQ(seq->setup(0, 0, 90, 90, 30, 30, 0), 0);
    seq->generate();
    seq->setReverse(0);
    EXPECT_EQ(handedOut(*seq, 30, 30), c.cells);
    EXPECT_EQ(seq->getType(), c.type);
    EXPECT_STREQ(seq->name(), c.name);
}

// Cells are (column, row). The checker order takes the cells whose column and row add up to an
// even number first, row by row, and then the odd ones. The spiral starts in the centre, steps to
// the next higher row and winds outwards until it ends at (0, 2).
INSTANTIATE_TEST_SUITE_P(
    Orders, ThreeByThree,
    ::testing::Values(
        OrderCase{"Top->Bottom",
                  0,
                  {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
        OrderCase{"Left->Right",
                  1,
                  {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
        OrderCase{
            "Checker", 2, {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}, {1, 0}, {0, 1}, {2, 1}, {1, 2}}},
        OrderCase{
            "Spiral", 3, {{1, 1}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 2}}}),
    [](const auto& info) {
        // googletest does not accept characters such as '-' or '>' in a parameter name, so only
        // letters and digits stay: "Top->Bottom" becomes "TopBottom".
        std::string n = info.param.name;
        n.erase(std::remove_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }),
                n.end());
        return n;
    });

// The grids include single cells, single rows and columns, and even and odd sides, where a spiral
// or checker could skip or repeat cells. The right number of cells, no duplicates and no cell
// outside the grid together mean that each one is visited exactly once.
TEST(RegionSequence, EveryOrderVisitsEachCellOnceOnAnyGrid) {
    const std::vector<Cell> grids = {{1, 1}, {4, 1}, {1, 4}, {2, 2}, {5, 3},
                                     {3, 5}, {4, 7}, {6, 6}, {7, 2}, {2, 9}};
    for (int type = 0; type < 4; type++) {
        for (auto [gx, gy] : grids) {
            auto seq = make(type);
            // The last argument 1 makes gx and gy bucket counts. With gx * 10 by gy * 10 pixels,
            // each bucket is 10 x 10, which is what handedOut() divides by.
            ASSERT_EQ(seq->setup(0, 0, gx * 10, gy * 10, gx, gy, 1), 0);
            seq->generate();
            seq->setReverse(0);
            std::vector<Cell> cells = handedOut(*seq, 10, 10);
            std::set<Cell> unique(cells.begin(), cells.end());
            SCOPED_TRACE(std::string(seq->name()) + " " + std::to_string(gx) + "x" +
                         std::to_string(gy));
            EXPECT_EQ(cells.size(), std::size_t(gx * gy));
            EXPECT_EQ(unique.size(), cells.size());
            for (auto [col, row] : cells) {
                EXPECT_TRUE(col >= 0 && col < gx && row >= 0 && row < gy) << col << "," << row;
            }
        }
    }
}

// With four columns the centre falls between 1 and 2. The spiral starts at 1 and, having no other
// rows to visit, alternates sides: 1, 2, 0, 3.
TEST(RegionSequence, SpiralOnARowStartsLeftOfCentre) {
    SpiralSequence seq;
    ASSERT_EQ(seq.setup(0, 0, 40, 10, 4, 1, 1), 0);
    seq.generate();
    seq.setReverse(0);
    EXPECT_EQ(handedOut(seq, 10, 10), (std::vector<Cell>{{1, 0}, {2, 0}, {0, 0}, {3, 0}}));
}

struct GeometryCase {
    const char* name;
    // means decides how rsx and rsy are read: 0 takes them as a bucket size in pixels, 1 as the
    // number of columns and rows.
    int x0, y0, width, height, rsx, rsy, means;
    int countX, countY;
    std::vector<int> columnWidths; // widths of the buckets of the first row
    std::vector<int> rowHeights;   // heights of the buckets of the first column
};

class BucketGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(BucketGeometry, LastColumnAndRowTakeTheRest) {
    const GeometryCase& c = GetParam();
    TopBottomSequence seq;
    ASSERT_EQ(seq.setup(c.x0, c.y0, c.width, c.height, c.rsx, c.rsy, c.means), 0);
    seq.generate();
    ASSERT_EQ(seq.countX(), c.countX);
    ASSERT_EQ(seq.countY(), c.countY);
    ASSERT_EQ(seq.getCount(), c.countX * c.countY);
    std::vector<int> widths, heights;
    // The table of this order runs row by row, so the first countX entries are the first row, and
    // entry row * countX starts each row. With 4 columns, row 2 starts at entry 8.
    for (int col = 0; col < c.countX; col++)
        widths.push_back(seq.region(col).width);
    for (int row = 0; row < c.countY; row++)
        heights.push_back(seq.region(row * c.countX).height);
    EXPECT_EQ(widths, c.columnWidths);
    EXPECT_EQ(heights, c.rowHeights);
    // The buckets tile the frame rectangle without gaps or overlaps.
    long long area = 0;
    for (int i = 0; i < seq.getCount(); i++) {
        const SequenceRegion& r = seq.region(i);
        EXPECT_EQ(r.x1 - r.x0, r.width);
        EXPECT_EQ(r.y1 - r.y0, r.height);
        EXPECT_GE(r.x0, c.x0);
        EXPECT_LE(r.x1, c.x0 + c.width);
        EXPECT_GE(r.y0, c.y0);
        EXPECT_LE(r.y1, c.y0 + c.height);
        // A newly generated table has every bucket free. setReverse() has not been called here, as
        // reading the table with region() does not need it.
        EXPECT_FALSE(r.taken);
        area += static_cast<long long>(r.width) * r.height;
    }
    EXPECT_EQ(area, static_cast<long long>(c.width) * c.height);
}

// By size, 100 pixels in steps of 32 leave 4 for a fourth column. By count, 100 / 3 is 33 in whole
// numbers, and the last column takes the remaining 34. With 32 columns on 10 pixels the share is
// 0, so 31 columns are empty and the last one gets all 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, BucketGeometry,
    ::testing::Values(
        GeometryCase{
            "BySizeCutAtTheEdge", 0, 0, 100, 70, 32, 32, 0, 4, 3, {32, 32, 32, 4}, {32, 32, 6}},
        GeometryCase{
            "ByCountRemainderInTheLast", 0, 0, 100, 70, 3, 2, 1, 3, 2, {33, 33, 34}, {35, 35}},
        GeometryCase{"ByCountMoreBucketsThanPixels",
                     5,
                     7,
                     10,
                     4,
                     32,
                     1,
                     1,
                     32,
                     1,
                     [] {
                         std::vector<int> w(31, 0);
                         w.push_back(10);
                         return w;
                     }(),
                     {4}},
        GeometryCase{"OffsetFrameRectangle", 10, 20, 64, 64, 32, 32, 0, 2, 2, {32, 32}, {32, 32}},
        GeometryCase{"OneBucket", 3, 4, 17, 9, 1, 1, 1, 1, 1, {17}, {9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegionSequence, ZeroWidthBucketsAreStillHandedOut) {
    LeftRightSequence seq;
    ASSERT_EQ(seq.setup(0, 0, 10, 10, 32, 1, 1), 0);
    seq.generate();
    seq.setReverse(0);
    int index = -1, handed = 0, empty = 0;
    while (SequenceRegion* r = seq.nextRegion(index)) {
        // In the forward direction the index reported through the reference counts up from 0, and
        // empty buckets are not skipped.
        EXPECT_EQ(index, handed);
        handed++;
        empty += r->width == 0 ? 1 : 0;
    }
    EXPECT_EQ(handed, 32);
    EXPECT_EQ(empty, 31);
}

TEST(RegionSequence, OneByOneGridYieldsTheFrameRectangleInEveryOrder) {
    for (int type = 0; type < 4; type++) {
        auto seq = make(type);
        ASSERT_EQ(seq->setup(8, 9, 50, 40, 1, 1, 1), 0);
        seq->generate();
        // Types 1 and 3 run in reverse. With a single bucket, both directions must give the same
        // result.
        seq->setReverse(type % 2);
        int index = -1;
        SequenceRegion* r = seq->nextRegion(index);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(std::vector<int>({r->x0, r->y0, r->x1, r->y1, r->width, r->height}),
                  std::vector<int>({8, 9, 58, 49, 50, 40}));
        EXPECT_EQ(seq->nextRegion(index), nullptr);
        // The end of a pass is reported twice: by the null result and by the index going back to
        // -1.
        EXPECT_EQ(index, -1);
    }
}

TEST(RegionSequence, ReverseHandsOutTheTableBackwards) {
    for (int type = 0; type < 4; type++) {
        auto seq = make(type);
        ASSERT_EQ(seq->setup(0, 0, 100, 70, 32, 32, 0), 0);
        seq->generate();
        seq->setReverse(0);
        std::vector<Cell> forward = handedOut(*seq, 32, 32);
        // The first pass has used up the table. setReverse() makes all buckets available again
        // without another setup() or generate().
        seq->setReverse(1);
        std::vector<Cell> backward = handedOut(*seq, 32, 32);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward) << seq->name();
    }
    TopBottomSequence seq;
    ASSERT_EQ(seq.setup(0, 0, 100, 70, 32, 32, 0), 0);
    seq.generate();
    seq.setReverse(1);
    int index = -1;
    SequenceRegion* first = seq.nextRegion(index);
    ASSERT_NE(first, nullptr);
    // 4 columns by 3 rows give entries 0 to 11, so the reversed pass opens with the bucket in the
    // corner at (100, 70).
    EXPECT_EQ(index, 11);
    EXPECT_EQ(first->x1, 100);
    EXPECT_EQ(first->y1, 70);
}

TEST(RegionSequence, RefusedSetupHandsOutNothing) {
    struct Bad {
        const char* name;
        int width, height, rsx, rsy, means;
    };
    for (const Bad& b :
         {Bad{"means 2", 100, 100, 32, 32, 2}, Bad{"means -1", 100, 100, 8, 8, -1},
          Bad{"no bucket size", 100, 100, 0, 32, 0}, Bad{"negative count", 100, 100, 4, -3, 1},
          Bad{"negative width", -5, 100, 32, 32, 0},
          Bad{"too many buckets", 1 << 15, 1 << 15, 1, 1, 0}}) {
        TopBottomSequence seq;
        // A previous table is dropped by the refused setup.
        ASSERT_EQ(seq.setup(0, 0, 64, 64, 32, 32, 0), 0);
        // The valid setup before this one leaves a 2 x 2 table, so a count of 0 shows that a
        // refusal also discards the old buckets.
        EXPECT_EQ(seq.setup(0, 0, b.width, b.height, b.rsx, b.rsy, b.means), -1) << b.name;
        EXPECT_EQ(seq.getCount(), 0) << b.name;
        // These calls must be harmless without a table, so a caller that ignores the refusal just
        // gets no buckets.
        seq.generate();
        seq.setReverse(0);
        // Starts at a value other than -1, so the check below shows that nextRegion() really wrote
        // the index.
        int index = 7;
        EXPECT_EQ(seq.nextRegion(index), nullptr) << b.name;
        EXPECT_EQ(index, -1) << b.name;
        EXPECT_EQ(seq.freeTable(), -1) << b.name;
    }
}

TEST(RegionSequence, NearestFreeRegionPrefersTheHigherIndexOnTies) {
    // A 2 x 2 grid of a 2 x 2 frame at (-2, -2): the centres lie at +-0.5 around the reference
    // point (-1, -1), so all four buckets are equally near.
    TopBottomSequence seq;
    ASSERT_EQ(seq.setup(-2, -2, 2, 2, 1, 1, 0), 0);
    seq.generate();
    std::vector<int> order;
    int index = -1;
    // nearestFreeRegion() only looks for a bucket and does not claim it. The caller sets taken,
    // and without that the loop would get the same bucket again and never end.
    while (SequenceRegion* r = seq.nearestFreeRegion(index)) {
        order.push_back(index);
        r->taken = true;
    }
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(index, -1);
}

TEST(RegionSequenceList, FindsTheLastSequenceOfAType) {
    auto list = RegionSequenceList::withStandardOrders();
    ASSERT_EQ(list->count(), 4);
    for (int type = 0; type < 4; type++) {
        ASSERT_NE(list->find(type), nullptr);
        EXPECT_EQ(list->find(type)->getType(), type);
        // The standard orders sit in the list at the position that equals their type.
        EXPECT_EQ(list->at(type), list->find(type));
    }
    EXPECT_EQ(list->find(4), nullptr);
    EXPECT_EQ(list->find(-1), nullptr);
    auto extra = std::make_unique<SpiralSequence>();
    // The plain pointer is kept only for the comparison, as append() takes over the object. The
    // list now holds two spirals, and find() must return the later one, so an appended sequence
    // overrides a standard one of the same type.
    RegionSequence* second = extra.get();
    list->append(std::move(extra));
    EXPECT_EQ(list->find(kSequenceSpiral), second);
    list->clear();
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->find(0), nullptr);
}

TEST(RegionSequence, GetNameCutsToTheBufferAndTerminates) {
    CheckerSequence seq;
    char name[16];
    EXPECT_EQ(seq.getName(name, sizeof name), 0);
    EXPECT_STREQ(name, "Checker");
    // Filled with 'x' so that a missing terminator would show. Four bytes leave room for three
    // letters and the closing zero, so "Checker" is cut to "Che".
    char shortName[4] = {'x', 'x', 'x', 'x'};
    seq.getName(shortName, sizeof shortName);
    EXPECT_STREQ(shortName, "Che");
}

} // namespace
