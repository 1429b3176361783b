/*
 * Checks what has to be ready before a face is traced: its height bounds, the min/max tree over
 * the 2-D samples, and the per-thread caches of 3-D vertex heights. computeFaceBounds either
 * numbers a 3-D face for the caches or finds the tree node and cell range of a 2-D face. The cache
 * tests skip that step and set faceCounter and cacheIndex by hand, so they can choose how many
 * faces compete for the buffers.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/core/displacement/DisplacementFixtures.h"

namespace {

// One 3-D setting with the exact height range expected for it.
struct Bounds3DCase {
    const char* name;
    float amount, shift, hMin, hMax;
};

// The expected range spans 0, shift and shift + amount. With amount -3 and shift 1 these are 0, 1
// and -2, which gives [-2, 1].
TEST(DisplacementBounds, ThreeDRangeHoldsZeroShiftAndTop) {
    const Bounds3DCase cases[] = {
        {"amount 2 shift 0.5", 2.0f, 0.5f, 0.0f, 2.5f},
        {"amount -1 shift 0", -1.0f, 0.0f, -1.0f, 0.0f},
        // The shift below zero and the top above it: values near the shift stay inside.
        {"amount 2 shift -1", 2.0f, -1.0f, -1.0f, 1.0f},
        {"amount -3 shift 1", -3.0f, 1.0f, -2.0f, 1.0f},
    };
    for (const Bounds3DCase& c : cases) {
        DisplacementGrid g;
        g.mapType = 1;
        g.amount = c.amount;
        g.shift = c.shift;
        DisplacedFace f = flatFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {}, {}, {});
        // A second face with the same geometry still gets a number of its own, since the number
        // picks the cache buffer.
        DisplacedFace f2 = f;
        g.computeFaceBounds(f);
        g.computeFaceBounds(f2);
        EXPECT_EQ(f.hMin, c.hMin) << c.name;
        EXPECT_EQ(f.hMax, c.hMax) << c.name;
        EXPECT_EQ(f.cacheIndex, 0) << c.name;
        EXPECT_EQ(f2.cacheIndex, 1) << c.name;
        EXPECT_EQ(g.faceCounter, 2) << c.name;
    }
}

TEST(DisplacementBounds, TwoDFaceInOneTileDescendsToItsNode) {
    DisplacementGrid g;
    const int R = 16;
    fill2D(g, R, [](int x, int y) { return float(x + 2 * y); });
    // A face in tile 3 of the map: u in [3R + 1, 3R + 2].
    const float base = 3.0f * R;
    DisplacedFace f = flatFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {base + 1, 1, 0},
                               {base + 2, 1, 0}, {base + 1, 2, 0});
    // With R = 16 the face covers u from 49 to 50. Taking off the three whole tiles (48) leaves 1
    // to 2, which is one cell, so the descent ends at a leaf.
    g.computeFaceBounds(f);
    ASSERT_NE(f.node, nullptr);
    EXPECT_TRUE(f.node->leaf);
    EXPECT_EQ(f.rect[0], 1);
    EXPECT_EQ(f.rect[1], 1);
    EXPECT_EQ(f.rect[2], 2);
    EXPECT_EQ(f.rect[3], 2);
    // Cell (1, 1): corners 3, 4, 5, 6.
    EXPECT_NEAR(f.hMin, 3.0f - (1e-6f + 3e-6f), 1e-7f);
    // The range is widened by 1e-6 plus 1e-6 of the height itself, here 7e-6 above 6.
    EXPECT_NEAR(f.hMax, 6.0f + (1e-6f + 6e-6f), 1e-6f);
}

TEST(DisplacementBounds, TwoDFaceAcrossTilesGetsTheRootRange) {
    DisplacementGrid g;
    const int R = 8;
    fill2D(g, R, [](int x, int y) { return float((x * 7 + y * 3) % 5) - 1.0f; });
    DisplacedFace f = flatFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {R - 1.0f, 1, 0},
                               {R + 1.0f, 1, 0}, {R - 1.0f, 3, 0});
    g.computeFaceBounds(f);
    // u runs from 7 to 9 across the tile edge at 8. After wrapping, the face touches both ends of
    // the map, so no smaller node covers it.
    EXPECT_EQ(f.node, g.treeRoot);
    EXPECT_EQ(f.rect[2], R);
    EXPECT_EQ(f.rect[3], R);
    // Here the margin is a plain 1e-6, without the part that grows with the height.
    EXPECT_FLOAT_EQ(f.hMin, g.treeRoot->min - 1e-6f);
    EXPECT_FLOAT_EQ(f.hMax, g.treeRoot->max + 1e-6f);

    // Tight bounds look only at the cells under the face in each tile.
    g.tightBounds = 1;
    // The copy keeps the first result in f; computeFaceBounds overwrites the bounds in the face it
    // is given.
    DisplacedFace t = f;
    g.computeFaceBounds(t);
    EXPECT_EQ(t.node, g.treeRoot);
    const float lo = g.treeRoot->min, hi = g.treeRoot->max;
    // Tight bounds may be narrower than the root's range but must not pass it by more than the
    // margin. With lo = -1 the limit is -1.000002.
    EXPECT_GE(t.hMin, lo - (1e-6f + 1e-6f * std::fabs(lo)));
    EXPECT_LE(t.hMax, hi + (1e-6f + 1e-6f * std::fabs(hi)));
}

TEST(DisplacementBounds, NegativeWholeTileStartsOneTileLower) {
    DisplacementGrid g;
    const int R = 256;
    fill2D(g, R, [](int x, int) { return float(x % 3); });
    // Smallest u exactly -256: floor' gives tile -2, the face spans tiles -2 and -1.
    DisplacedFace f = flatFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-256, 10, 0}, {-250, 10, 0},
                               {-256, 12, 0});
    g.computeFaceBounds(f);
    // With an ordinary floor the face would lie wholly in tile -1 and get a node further down, so
    // the root shows that it starts in tile -2.
    EXPECT_EQ(f.node, g.treeRoot);
}

TEST(DisplacementBounds, GridWithoutCellsGivesFacesNoSurface) {
    DisplacementGrid g;
    // With r = 0 the allocation must still succeed; no sample is written and the tree stays
    // without a root.
    fill2D(g, 0, [](int, int) { return 0.0f; });
    EXPECT_EQ(g.treeRoot, nullptr);
    DisplacedFace f = flatFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    g.computeFaceBounds(f);
    // A lower bound above the upper one marks an empty height range. The ray below would meet the
    // flat base triangle at t = 5, yet it must miss.
    EXPECT_GT(f.hMin, f.hMax);
    EXPECT_LT(traceFace(g, f, {0.2f, 0.2f, 5}, {0, 0, -1}, 0, 100), 0);
}

TEST(DisplacementTree, SplitsTheLongerSideDownToCells) {
    struct Case {
        const char* name;
        int r;
        int axis;
    };
    // A 1 × 2 range (1 column, 2 rows) splits the rows, 2 × 1 the columns, 2 × 2 the rows.
    DisplacementGrid g;
    fill2D(g, 2, [](int x, int y) { return float(x * 10 + y); });
    ASSERT_NE(g.treeRoot, nullptr);
    EXPECT_EQ(g.treeRoot->axis, 1) << "2 x 2";
    EXPECT_EQ(g.treeRoot->lower->axis, 0) << "2 x 1";
    // The three levels are the root, two rows of two cells, and the four single cells.
    EXPECT_EQ(g.treeDepth, 3);
    EXPECT_EQ(g.treeLeaves, 4);
    EXPECT_EQ(g.treeRoot->min, 0.0f);
    EXPECT_EQ(g.treeRoot->max, 11.0f);
    // A leaf holds its four corners, wrapped: cell (1, 1) has corners (1,1) (0,1) (1,0) (0,0).
    const DisplacementTreeNode* leaf = g.treeRoot->upper->upper;
    ASSERT_TRUE(leaf->leaf);
    // The cell's own sample is 11; the minimum 0 is the sample at (0, 0), reached by wrapping both
    // x and y.
    EXPECT_EQ(leaf->min, 0.0f);
    EXPECT_EQ(leaf->max, 11.0f);

    DisplacementGrid h;
    fill2D(h, 3, [](int, int) { return 0.0f; });
    // 3 × 3 splits the rows at 1: the lower half is 3 × 1 and splits its columns.
    EXPECT_EQ(h.treeRoot->axis, 1);
    EXPECT_EQ(h.treeRoot->lower->axis, 0);
    // There is one leaf per cell even when the sides are not powers of two.
    EXPECT_EQ(h.treeLeaves, 9);
}

TEST(DisplacementGrid, SubdivisionsForTheQuadtree) {
    struct Case {
        int subdivs, accel, n, levels, nodes;
    };
    // Acceleration 2 rounds the subdivisions up to a power of two, as each quadtree level halves
    // the edge. 33 becomes 64 = 2^6, and levels 0 to 6 hold (4^7 - 1) / 3 = 5461 nodes.
    // Accelerations 0 and 1 keep 33 and have no quadtree.
    const Case cases[] = {{32, 2, 32, 5, 1365}, {33, 2, 64, 6, 5461}, {1, 2, 1, 0, 1},
                          {20, 2, 32, 5, 1365}, {33, 1, 33, 0, 0},    {33, 0, 33, 0, 0}};
    for (const Case& c : cases) {
        DisplacementGrid g;
        g.setSubdivisions(c.subdivs, c.accel);
        EXPECT_EQ(g.faceSubdivs, c.n) << c.subdivs << " accel " << c.accel;
        EXPECT_EQ(g.quadtreeLevels, c.levels) << c.subdivs << " accel " << c.accel;
        EXPECT_EQ(g.quadtreeNodes, c.nodes) << c.subdivs << " accel " << c.accel;
    }
}

// ---- tessellation caches ----

DisplacementGrid& cacheGrid(DisplacementGrid& g, int faces, int capacity, int accel = 1) {
    g.mapType = 1;
    g.cacheSize = capacity;
    // Four subdivisions give 5 * 6 / 2 = 15 vertices per face, the buffer length the tests below
    // count on.
    g.setSubdivisions(4, accel);
    g.faceCounter = faces;
    return g;
}

DisplacedFace numbered(int k) {
    // The cache finds a buffer by the face's number, so the geometry can stay unset.
    DisplacedFace f;
    f.cacheIndex = k;
    return f;
}

TEST(TessellationCache, LeastRecentlyUsedIsReplaced) {
    DisplacementGrid g;
    cacheGrid(g, 101, 100);
    TessellationCache* c = g.threadCache();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->bufferLength, 15);
    std::vector<float*> buffers;
    // Asking in the order 0 to 99 fills the cache exactly and leaves face 0 as the least recently
    // used.
    for (int k = 0; k < 100; k++)
        buffers.push_back(c->faceBuffer(numbered(k)));
    // A mark in the old buffer, so that a missing reset would show after the takeover.
    buffers[0][3] = 7.0f;
    // The 101st face takes over the first face's buffer, which reads "not computed" again.
    float* b100 = c->faceBuffer(numbered(100));
    EXPECT_EQ(b100, buffers[0]);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(b100[i], DisplacementGrid::kNotComputed);
    // The replaced face must lose its slot, or face 0 would go on reading heights that now belong
    // to face 100.
    EXPECT_EQ(c->slots[0], nullptr);
    // Face 1 is a hit and moves to the front; face 2 is then the oldest.
    buffers[1][0] = 3.0f;
    EXPECT_EQ(c->faceBuffer(numbered(1)), buffers[1]);
    EXPECT_EQ(buffers[1][0], 3.0f);
    EXPECT_EQ(c->mostRecent->faceIndex, 1);
    EXPECT_EQ(c->leastRecent->faceIndex, 2);
    // Face 0 was replaced, so it counts as new and takes the buffer of face 2, not its former one.
    EXPECT_EQ(c->faceBuffer(numbered(0)), buffers[2]);
}

TEST(TessellationCache, QuadtreeBuffersStartWithOpenBounds) {
    DisplacementGrid g;
    cacheGrid(g, 1, 100, 2);
    TessellationCache* c = g.threadCache();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->vertexCount, 15);
    // Two levels below the root give 1 + 4 + 16 = 21 nodes. Each takes two floats after the 15
    // vertex heights, 57 floats in all.
    EXPECT_EQ(c->bufferLength, 15 + 2 * 21);
    float* b = c->faceBuffer(numbered(0));
    for (int i = 15; i < 15 + 42; i += 2) {
        EXPECT_EQ(b[i], DisplacementGrid::kNotComputed);
        EXPECT_EQ(b[i + 1], DisplacementGrid::kNoBound);
    }
}

TEST(TessellationCache, EveryVertexIsCachedOnce) {
    DisplacementGrid g;
    cacheGrid(g, 1, 100);
    FunctionEvaluator ev;
    ev.atPoint = [](const Point3& p) { return p.x + 2 * p.y; };
    g.evaluator = &ev;
    DisplacedFace f = flatFace({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {}, {}, {});
    // Set by hand because computeFaceBounds, which would number the face, is not called here.
    f.cacheIndex = 0;
    float* b = g.threadCache()->faceBuffer(f);
    const int n = g.faceSubdivs;
    for (int pass = 0; pass < 2; pass++)
        for (int j = 0; j <= n; j++)
            for (int i = 0; i + j <= n; i++)
                EXPECT_FLOAT_EQ(g.vertexValue(i, j, f, b, nullptr, 0), float(i + 2 * j));
    // Two passes read 30 values, but the 15 vertices are evaluated in the first pass only.
    EXPECT_EQ(ev.pointCalls, (n + 1) * (n + 2) / 2);
}

TEST(TessellationCache, ThirtyThirdThreadWorksWithoutOne) {
    DisplacementGrid g;
    cacheGrid(g, 4, 100);
    // One int per thread, so that each thread writes an object of its own; the packed bits of a
    // vector<bool> would be a data race.
    std::vector<int> got(33, -1);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < 33; i++)
        threads.emplace_back([&, i] {
            got[std::size_t(i)] = g.threadCache() != nullptr;
            ready++;
            // Holds every thread until all 33 have asked. If threads ended early, the system could
            // give a later one the same id, and there would not be 33 distinct threads.
            while (ready.load() < 33)
                std::this_thread::yield();
        });
    for (std::thread& t : threads)
        t.join();
    int withCache = 0;
    for (int v : got)
        withCache += v;
    // Which thread goes without a cache depends on timing, so only the sum is checked.
    EXPECT_EQ(withCache, 32);
    EXPECT_EQ(g.cachesInUse.load(), 32);
    // The caches are emptied only after all threads have been joined, when none can still be using
    // one.
    g.emptyCaches();
    EXPECT_EQ(g.cachesInUse.load(), 0);
}

TEST(TessellationCache, TwoDMappingAndNoAccelerationHaveNone) {
    DisplacementGrid g;
    cacheGrid(g, 4, 100, 0);
    EXPECT_EQ(g.threadCache(), nullptr);
    // Each condition is tested alone: first a 3-D map without acceleration, then acceleration with
    // a 2-D map.
    g.acceleration = 1;
    g.mapType = 0;
    EXPECT_EQ(g.threadCache(), nullptr);
}

TEST(TessellationCache, HugeFacesAreNotCached) {
    DisplacementGrid g;
    g.mapType = 1;
    g.setSubdivisions(16384, 1);
    g.faceCounter = 1;
    TessellationCache* c = g.threadCache();
    ASSERT_NE(c, nullptr);
    // That is 134242305 heights, more than 500 MB of floats for a single face.
    EXPECT_EQ(c->vertexCount, std::int64_t(16385) * 16386 / 2);
    EXPECT_EQ(c->capacity, 0);
    // The cache object exists but hands out no buffer, so callers must accept null; vertexValue
    // takes a null buffer and still gives the height.
    EXPECT_EQ(c->faceBuffer(numbered(0)), nullptr);
}

} // namespace
