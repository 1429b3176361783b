/*
 * Checks the pool that hands out ray contexts: what a new context is bound to, how freed ones are
 * recycled, what a child takes from its parent, and how permutations are cached. Contexts sit on a
 * free list that is last in, first out, with inPool marking whether one is there. Recycled
 * contexts keep their old contents, so whoever takes one must set the fields it relies on. A pool
 * needs its core before the first allocation.
 */
#include "core/render/RayServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "tests/core/render/CoreTestSupport.h"

namespace {

class RayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sd.params.options_maps = 1;
        // Map filtering is off while maps and shadows are on, so mixed-up options show in a new
        // context.
        sd.params.options_filterMaps = 0;
        sd.params.options_shadows = 1;
        fd.ambient = Color(0.1f, 0.2f, 0.3f);
        fd.imageWidth = fd.imageHeight = 4;
        fd.fov = 1.0f;
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        pool.core = &core;
    }

    SequenceData sd;
    FrameData fd;
    Orvo core;
    RayServer pool;
};

TEST_F(RayServerTest, NewContextsAreBoundToThePoolAndTheSettings) {
    RayContext* rc = pool.allocContext();
    EXPECT_EQ(rc->core, &core);
    EXPECT_EQ(rc->pool, &pool);
    EXPECT_EQ(rc->random, &pool.randomState);
    EXPECT_EQ(rc->globContext, static_cast<RenderGlobalContext*>(&core));
    EXPECT_EQ(rc->inPool, 0);
    EXPECT_TRUE(rc->doMaps);
    EXPECT_FALSE(rc->filterMaps);
    EXPECT_TRUE(rc->shadow);
    EXPECT_EQ(rc->ambientLight, fd.ambient);
    EXPECT_EQ(rc->ray.timeEnd, 1.0f);
    EXPECT_EQ(rc->motionHits.segments.blockSize(), MotionHitList::kContextBlockSize);
    // The list starts at a segment inside the context itself, so a memberwise copy of a context
    // would still point into the source.
    EXPECT_EQ(rc->motionHits.first, &rc->motionHits.rootSegment);
    EXPECT_EQ(rc->ClassID(), Class_ID(0x7ba76be3, 0x01c52ad0));
    pool.freeContext(rc);
}

// freeContext returns the previous head of the list: null for the first one freed, a for the
// second. Allocation then takes b before a and clears the link.
TEST_F(RayServerTest, FreedContextsComeBackLastFirstWithTheirData) {
    RayContext* a = pool.allocContext();
    RayContext* b = pool.allocContext();
    ASSERT_NE(a, b);
    a->hit.point = Point3(1, 2, 3);
    a->ray.depth = 9;

    EXPECT_EQ(pool.freeContext(a), nullptr);
    EXPECT_EQ(a->inPool, 1);
    EXPECT_EQ(pool.freeContext(b), a);
    EXPECT_EQ(pool.allocContext(), b);
    RayContext* again = pool.allocContext();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->inPool, 0);
    EXPECT_EQ(again->nextFree, nullptr);
    EXPECT_EQ(again->hit.point, Point3(1, 2, 3));
    EXPECT_EQ(again->ray.depth, 9);

    // Freeing a context twice does not put it on the list twice.
    pool.freeContext(a);
    // If a were linked in again, it would point to itself and the pool would hand the same context
    // to two users.
    pool.freeContext(a);
    EXPECT_EQ(pool.allocContext(), a);
    EXPECT_NE(pool.allocContext(), a);
}

TEST_F(RayServerTest, AContextTracedFromTheFreeListIsReportedAndStillTraced) {
    RecordingConsole console;
    sd.console = &console;
    // SetUp began the sequence without this console, so it has to begin again for the core to pick
    // it up.
    core.beginSequence(&sd);
    RayContext* rc = pool.allocContext();
    pool.freeContext(rc);
    rc->out.t = Color(0, 0, 0);
    core.traceSceneRay(*rc);
    EXPECT_TRUE(console.logged("CRITICAL ERROR: Illegal RayContext.\n"));
    EXPECT_EQ(rc->out.t, Color(1, 1, 1)); // the empty scene's answer
}

TEST_F(RayServerTest, ChildContextsAdvanceTheDimensionAndKeepLevelAndFlags) {
    RayContext* parent = pool.allocContext();
    parent->rayLevel = 3;
    parent->ray.rayFlags = kRayCamera | kRayDiffuse;
    parent->ray.depth = 1;
    parent->ray.qmc.qmcDimension = 4;
    parent->ray.qmc.pathWeight = Color(0.5f, 0.5f, 0.5f);
    parent->ray.qmc.rayWeight = Color(0.5f, 0.5f, 0.5f);
    // The child moves on by two dimensions: 4 + 2 = 6. Depth grows by one, but the level stays, as
    // raising it is left to callers such as traceChildRay.
    RayContext* child = pool.newChildContext(parent, 2);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(child->ray.qmc.qmcDimension, 6);
    EXPECT_EQ(child->rayLevel, 3);
    EXPECT_EQ(child->ray.rayFlags, kRayCamera | kRayDiffuse);
    EXPECT_EQ(child->ray.depth, 2);
    EXPECT_EQ(child->ray.qmc.pathWeight, Color(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(child->ray.qmc.rayWeight, Color(1, 1, 1));

    // The counters wrap instead of overflowing.
    parent->ray.depth = INT32_MAX;
    parent->ray.qmc.qmcDimension = INT32_MAX;
    // Signed overflow is undefined in C++, so the pool has to add in a way that turns INT32_MAX +
    // 1 into INT32_MIN.
    RayContext* deep = pool.newChildContext(parent, 1);
    EXPECT_EQ(deep->ray.depth, INT32_MIN);
    EXPECT_EQ(deep->ray.qmc.qmcDimension, INT32_MIN);
    pool.freeContext(deep);
    pool.freeContext(child);
    pool.freeContext(parent);
}

TEST_F(RayServerTest, PermutationsAreCachedPerSeedAndCount) {
    // The result is a view of memory the pool holds, so comparing data() addresses shows whether a
    // call was served from the cache.
    const auto first = pool.getPermutation(7, 10);
    ASSERT_EQ(first.size(), 10u);
    std::vector<int> sorted(first.begin(), first.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(10);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);
    // Copied out, so later calls are compared with the original numbers even if the cached array
    // were to change.
    const std::vector<int> values(first.begin(), first.end());

    EXPECT_EQ(pool.getPermutation(7, 10).data(), first.data());
    const auto other = pool.getPermutation(8, 10);
    EXPECT_NE(other.data(), first.data());
    // Asked again after another pair: the same array, not a new computation.
    const auto again = pool.getPermutation(7, 10);
    EXPECT_EQ(again.data(), first.data());
    EXPECT_EQ(std::vector<int>(again.begin(), again.end()), values);

    // Another pool computes the same permutation.
    RayServer otherPool;
    const auto elsewhere = otherPool.getPermutation(7, 10);
    EXPECT_EQ(std::vector<int>(elsewhere.begin(), elsewhere.end()), values);

    EXPECT_TRUE(pool.getPermutation(3, 0).empty());
    const auto one = pool.getPermutation(3, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], 0);
}

TEST_F(RayServerTest, LeasesReturnTheirContextAlsoOnAnException) {
    RayContext* leased = nullptr;
    try {
        ContextLease lease(pool);
        leased = lease.get();
        throw std::runtime_error("shading failed");
    } catch (const std::runtime_error&) {
    }
    // Unwinding destroyed the lease before the handler ran. The context itself stays with the pool
    // and can still be read through the raw pointer.
    EXPECT_EQ(pool.freeList, leased);
    EXPECT_EQ(leased->inPool, 1);
}

// A new context takes its settings from the core, so with none set the pool throws instead of
// returning a half-bound context.
TEST(RayServerWithoutCoreTest, RefusesToMakeContexts) {
    RayServer pool;
    EXPECT_THROW(pool.allocContext(), std::logic_error);
}

} // namespace
