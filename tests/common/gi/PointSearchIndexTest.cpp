#include "common/gi/PointSearchIndex.h"

#include "tests/common/gi/PointTreeRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace pointtree_test;
using Index = PointSearchIndex<Rec>;

// The tree's answer as a set of ids, with its count and bound.
struct Answer {
    std::multiset<int> ids;
    int count = 0;
    float radiusSq = 0;
};

template <class Filter> Answer treeAnswer(Tree& tree, Query q, const Filter* filter) {
    std::vector<Entry> entries(static_cast<size_t>(std::max(q.maxCount, 1)));
    q.entries = entries.data();
    tree.findNearest(q, filter);
    Answer a;
    for (int e = 0; e < q.count; e++)
        a.ids.insert(entries[static_cast<size_t>(e)].record->id);
    a.count = q.count;
    a.radiusSq = q.radiusSq;
    return a;
}

// Asks the index; on an answer, checks it against the tree's: the same records, count and
// bound, entries by distance. Returns whether the index answered.
template <class Filter>
bool expectIndexAnswersAsTree(const Index& index, Tree& tree, const Query& base,
                              const Filter* filter) {
    std::vector<Entry> entries(static_cast<size_t>(std::max(base.maxCount, 1)));
    Query q = base;
    q.entries = entries.data();
    if (!index.findNearest(q, filter))
        return false;
    const Answer want = treeAnswer(tree, base, filter);
    EXPECT_EQ(q.count, want.count);
    EXPECT_EQ(q.radiusSq, want.radiusSq);
    std::multiset<int> got;
    for (int e = 0; e < q.count; e++) {
        const Entry& entry = entries[static_cast<size_t>(e)];
        got.insert(entry.record->id);
        EXPECT_EQ(entry.distSq, pointtree::flattenedDistSq(entry.record->position, base.position,
                                                           base.normal, base.flattenFactor));
        if (e > 0) {
            EXPECT_LE(entries[static_cast<size_t>(e) - 1].distSq, entry.distSq);
        }
    }
    EXPECT_EQ(got, want.ids);
    return true;
}

Tree& builtTree(Tree& tree, const std::vector<Rec>& recs) {
    for (const Rec& r : recs)
        *tree.newRecord() = r;
    tree.rebuild(false);
    return tree;
}

TEST(PointSearchIndex, FindsTheTreesRecordsForEveryFilterFlatteningAndBound) {
    const auto recs = surfaceRecords(20000, 11);
    Tree tree;
    builtTree(tree, recs);
    Index index;
    index.build(tree);
    ASSERT_TRUE(index.matches(tree));

    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> pick(0, recs.size() - 1);
    std::normal_distribution<float> jitter(0.0f, 0.01f);
    struct Case {
        int k;
        float flatten;
        float radiusSq;
    };
    // An infinite bound reaches every box, the empty ones of nodes with fewer than four
    // children too.
    const float unbounded = std::numeric_limits<float>::infinity();
    // Up to four entries take a search of their own (k 1 to 4); 5 is the first beyond it.
    const Case cases[] = {{1, 0, 1e18f},      {2, 1, 4e-4f},     {3, 1, 1e18f},  {3, 1, 1e-4f},
                          {4, 3, 1e18f},      {4, 1, unbounded}, {5, 1, 1e18f},  {10, 3, 1e18f},
                          {16, 1, unbounded}, {17, 1, 1e18f},    {60, 1, 1e18f}, {60, 1, 4e-4f},
                          {200, 0, 1e-3f}};
    int answered = 0, asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " flatten " << c.flatten);
        for (int i = 0; i < 300; i++) {
            const Rec& at = recs[pick(rng)];
            float p[3];
            for (int a = 0; a < 3; a++)
                p[a] = at.position[a] + jitter(rng);
            const Query q = query(p, at.normal, c.k, c.flatten, c.radiusSq, nullptr);
            const OddIds odd;
            const FacingFilter facing{{at.normal[0], at.normal[1], at.normal[2]}};
            const FacingOddIds facingOdd{{at.normal[0], at.normal[1], at.normal[2]}};
            asked += 4;
            answered +=
                expectIndexAnswersAsTree(index, tree, q, static_cast<const OddIds*>(nullptr));
            answered += expectIndexAnswersAsTree(index, tree, q, &odd);
            answered += expectIndexAnswersAsTree(index, tree, q, &facing);
            answered += expectIndexAnswersAsTree(index, tree, q, &facingOdd);
        }
    }
    // Random positions tie with the farthest record next to never.
    EXPECT_EQ(answered, asked);
}

TEST(PointSearchIndex, FacingFiltersSkipWholeClassesOfNormalsWithTheSameAnswers) {
    // Two walls meeting in a corner, one facing +x and one +y, and the query on the first next
    // to the corner: the second wall's records are nearer but face away.
    std::vector<Rec> recs;
    for (int i = 0; i < 40; i++)
        for (int j = 0; j < 40; j++) {
            const float u = 0.013f + 0.025f * static_cast<float>(i);
            const float v = 0.011f + 0.025f * static_cast<float>(j);
            recs.push_back(Rec{{0.0f, u, v}, {1, 0, 0}, 0, static_cast<int>(recs.size())});
            recs.push_back(Rec{{u, 0.0f, v}, {0, 1, 0}, 0, static_cast<int>(recs.size())});
        }
    Tree tree;
    builtTree(tree, recs);
    Index index;
    index.build(tree);
    const float normals[][3] = {{1, 0, 0}, {0, 1, 0}, {0.7071f, 0.7071f, 0}, {0, 0, 1}};
    for (const auto& n : normals) {
        for (float y : {0.001f, 0.3f}) {
            const float p[3] = {0.0f, y, 0.5f};
            const FacingFilter facing{{n[0], n[1], n[2]}};
            EXPECT_TRUE(
                expectIndexAnswersAsTree(index, tree, query(p, n, 5, 1, 1e18f, nullptr), &facing));
        }
    }
    // No record faces +z: nothing is found, however near.
    const float p[3] = {0.0f, 0.5f, 0.5f}, n[3] = {0, 0, 1};
    const FacingFilter up{{0, 0, 1}};
    std::vector<Entry> entries(5);
    Query q = query(p, n, 5, 1, 1e18f, entries.data());
    ASSERT_TRUE(index.findNearest(q, &up));
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.radiusSq, 1e18f);
}

TEST(PointSearchIndex, FacingFiltersTakeAWholeLeafOnlyWhenEveryNormalInItPasses) {
    // A floor whose left half alternates two normals of one class, (0, 0, 1) and one tilted
    // 40 degrees towards -x, and whose right half has only the first. Asked with a normal
    // tilted 30 degrees towards +x, the filter takes the first (dot 0.87) and not the second
    // (dot 0.34): leaves on the left need each record's normal, leaves on the right none.
    const float s40 = std::sin(0.6981317f), c40 = std::cos(0.6981317f);
    std::vector<Rec> recs;
    for (int i = 0; i < 60; i++)
        for (int j = 0; j < 30; j++) {
            const bool tilted = i < 30 && (i + j) % 2 == 1;
            const float x = 0.011f + 0.02f * static_cast<float>(i);
            const float y = 0.013f + 0.02f * static_cast<float>(j);
            const Rec r = tilted ? Rec{{x, y, 0}, {-s40, 0, c40}, 0, 0}
                                 : Rec{{x, y, 0}, {0, 0, 1}, 0, 0};
            recs.push_back(r);
            recs.back().id = static_cast<int>(recs.size());
        }
    Tree tree;
    builtTree(tree, recs);
    Index index;
    index.build(tree);
    const float n[3] = {std::sin(0.5235988f), 0, std::cos(0.5235988f)};
    const FacingFilter facing{{n[0], n[1], n[2]}};
    for (float x : {0.05f, 0.3f, 0.6f, 0.9f, 1.15f}) {
        SCOPED_TRACE(x);
        const float p[3] = {x, 0.3f, 0.0f};
        for (int k : {4, 12}) {
            std::vector<Entry> entries(static_cast<size_t>(k));
            Query q = query(p, n, k, 1, 1e18f, entries.data());
            ASSERT_TRUE(index.findNearest(q, &facing));
            for (int e = 0; e < q.count; e++)
                EXPECT_TRUE(facing.acceptNormal(entries[static_cast<size_t>(e)].record->normal));
            EXPECT_TRUE(expectIndexAnswersAsTree(index, tree, query(p, n, k, 1, 1e18f, nullptr),
                                                 &facing));
        }
    }
}

TEST(PointSearchIndex, GivesUpOnlyWhenARecordTiesWithTheFarthestFound) {
    // Records on the integer grid: about a grid point many records share each distance.
    std::vector<Rec> recs;
    for (int x = 0; x < 9; x++)
        for (int y = 0; y < 9; y++)
            recs.push_back(rec(static_cast<float>(x), static_cast<float>(y), 0.0f,
                               static_cast<int>(recs.size())));
    Tree tree;
    builtTree(tree, recs);
    Index index;
    index.build(tree);
    const float p[3] = {4, 4, 0}, n[3] = {0, 0, 1};
    std::vector<Entry> entries(45);
    const auto ask = [&](int k) {
        Query q = query(p, n, k, 0, 1e18f, entries.data());
        return index.findNearest(q);
    };
    // Distances 0, 1 (four records), 2 (four), 4 (four), 5 (eight), 8 (four), 9 (four), 10
    // (eight), 13 (eight): k = 1, 5, 9, 13, 21, 45 end on a whole ring. Beyond 16 entries the
    // candidates are kept in a heap.
    for (int k : {1, 5, 9, 13, 21, 45})
        EXPECT_TRUE(expectIndexAnswersAsTree(index, tree, query(p, n, k, 0, 1e18f, nullptr),
                                             static_cast<const OddIds*>(nullptr)))
            << k;
    for (int k : {2, 4, 6, 12, 23, 40})
        EXPECT_FALSE(ask(k)) << k;
    // Within a ring the order is the tree's, for candidates kept in order (5) and in a heap
    // (45: rings up to distance 13).
    std::vector<const Rec*> layout(tree.searchLayoutRecords().begin(),
                                   tree.searchLayoutRecords().end());
    const auto place = [&](const Rec* r) {
        return std::find(layout.begin(), layout.end(), r) - layout.begin();
    };
    std::vector<Entry> ring(45);
    for (int k : {5, 45}) {
        Query q = query(p, n, k, 0, 1e18f, ring.data());
        ASSERT_TRUE(index.findNearest(q)) << k;
        ASSERT_EQ(q.count, k);
        EXPECT_EQ(ring[0].record->id, 4 * 9 + 4);
        for (int e = 1; e < k; e++) {
            const Entry& before = ring[static_cast<size_t>(e) - 1];
            const Entry& at = ring[static_cast<size_t>(e)];
            EXPECT_LE(before.distSq, at.distSq) << k << " " << e;
            if (before.distSq == at.distSq)
                EXPECT_LT(place(before.record), place(at.record)) << k << " " << e;
        }
    }
    // A record exactly at the starting bound is outside it, as in the tree: no tie.
    Query bounded = query(p, n, 3, 0, 1.0f, entries.data());
    ASSERT_TRUE(index.findNearest(bounded));
    EXPECT_EQ(bounded.count, 1);
    EXPECT_EQ(bounded.radiusSq, 1.0f);
}

TEST(PointSearchIndex, MatchesOnlyTheTreeAsItWasBuiltFrom) {
    const auto recs = surfaceRecords(3000, 2);
    Tree tree;
    builtTree(tree, recs);
    Index index;
    EXPECT_FALSE(index.matches(tree));
    index.build(tree);
    EXPECT_TRUE(index.matches(tree));
    tree.store(rec(0.5f, 0.5f, 0.5f, 99999));
    EXPECT_FALSE(index.matches(tree));
    tree.rebuild(false);
    EXPECT_FALSE(index.matches(tree));
    index.build(tree);
    EXPECT_TRUE(index.matches(tree));
    tree.clear();
    EXPECT_FALSE(index.matches(tree));

    // Small trees: one record has no search layout (the tree answers); two and seventeen do.
    for (int n : {1, 2, 17}) {
        SCOPED_TRACE(n);
        Tree small;
        builtTree(small, surfaceRecords(n, 3));
        Index i;
        i.build(small);
        EXPECT_EQ(i.matches(small), n > 1);
        if (n > 1) {
            const float p[3] = {0.5f, 0.5f, 0.5f}, up[3] = {0, 0, 1};
            for (int k : {1, 3, 20})
                EXPECT_TRUE(expectIndexAnswersAsTree(i, small, query(p, up, k, 1, 1e18f, nullptr),
                                                     static_cast<const OddIds*>(nullptr)));
        }
    }
}

TEST(PointSearchIndex, ABuildOnSeveralThreadsMakesTheIndexOfOne) {
    std::vector<Rec> floor;
    for (const Rec& r : surfaceRecords(30000, 13))
        if (r.normal[2] == 1.0f || floor.size() % 7 == 0)
            floor.push_back(r);
    // A class of three records, one leaf, beside large ones.
    std::vector<Rec> tiny = surfaceRecords(12000, 15);
    for (int j = 0; j < 3; j++) {
        Rec r = rec(0.3f + 1e-3f * static_cast<float>(j), 0.2f, 0.0f, 12000 + j);
        r.normal[0] = -1.0f;
        r.normal[2] = 0.0f;
        tiny.push_back(r);
    }
    const struct {
        const char* name;
        std::vector<Rec> recs;
    } cases[] = {
        {"every class", surfaceRecords(20000, 12)},
        {"one class and a few others", floor},
        {"a class of one leaf", tiny},
        {"below the parallel size", surfaceRecords(5000, 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        builtTree(tree, c.recs);
        Index one, four;
        one.build(tree, 1);
        four.build(tree, 4);
        ASSERT_TRUE(four.matches(tree));
        EXPECT_TRUE(four.sameLayout(one));
        EXPECT_FALSE(four.sameLayout(Index{}));
        const float up[3] = {0, 0, 1};
        for (size_t i = 0; i < c.recs.size(); i += c.recs.size() / 20)
            for (int k : {3, 16, 60})
                EXPECT_TRUE(expectIndexAnswersAsTree(
                    four, tree, query(c.recs[i].position, up, k, 1, 1e18f, nullptr),
                    static_cast<const OddIds*>(nullptr)));
    }
}

} // namespace
