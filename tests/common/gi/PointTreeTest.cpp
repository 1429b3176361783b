/*
 * Checks nearest searches in a tree of records against a brute-force scan, and the tree's flat
 * search layout against a walk through its nodes. Trees are filled in two ways: by store, which
 * inserts one record at a time and rebuilds on a schedule, or by filling newRecord slots and then
 * calling rebuild before the first search. The other tests pin the rebuild schedule, the shape of
 * chains of equal positions, the treatment of bounds and non-finite records, and that threads
 * neither change the built tree nor lose stored records.
 */
#include "common/gi/PointTree.h"

#include "tests/common/gi/PointTreeRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace pointtree_test;

// The k nearest by brute force: every accepted record strictly within the bound, by
// flattened distance.
std::vector<std::pair<float, int>> bruteForce(const std::vector<Rec>& recs, const Query& q,
                                              const OddIds* filter) {
    // Distance comes first in the pair, so sorting orders by distance and then by id, which gives
    // equal distances a fixed order.
    std::vector<std::pair<float, int>> all;
    for (const Rec& r : recs) {
        if (filter && !filter->accept(r))
            continue;
        const float s =
            pointtree::flattenedDistSq(r.position, q.position, q.normal, q.flattenFactor);
        if (s < q.radiusSq)
            all.push_back({s, r.id});
    }
    std::sort(all.begin(), all.end());
    if (all.size() > static_cast<size_t>(q.maxCount))
        all.resize(static_cast<size_t>(q.maxCount));
    return all;
}

void expectSameAsBruteForce(Tree& tree, const std::vector<Rec>& recs, int queries, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, recs.size() - 1);
    // Room for the largest k below, which is 64.
    std::vector<Entry> entries(64);
    for (int i = 0; i < queries; i++) {
        const Rec& at = recs[pick(rng)];
        const float c = static_cast<float>(i % 4);
        // 37 is odd, so any 64 successive queries take each k from 1 to 64 once: query 0 asks for
        // 1, query 1 for 38, query 2 for 11 (74 modulo 64 is 10).
        const int k = 1 + static_cast<int>((static_cast<unsigned>(i) * 37u) % 64u);
        // The filter changes every four queries while the flattening changes every query, so eight
        // queries pair each flattening 0 to 3 with and without the filter.
        const bool filtered = (i / 4) % 2 == 1;
        // A period of three against the eight above: 24 queries go through every combination of
        // flattening, filter and bound.
        const float radius = i % 3 == 0 ? 1e18f : 0.01f;
        const OddIds odd;
        Query q = query(at.position, at.normal, k, c, radius, entries.data());
        const OddIds* filter = filtered ? &odd : nullptr;
        tree.findNearest(q, filter);
        // Built afresh rather than copied from q, whose bound the search may already have lowered
        // to the farthest distance found.
        auto want = bruteForce(recs, query(at.position, at.normal, k, c, radius, nullptr), filter);
        ASSERT_EQ(q.count, static_cast<int>(want.size())) << "query " << i;
        std::vector<std::pair<float, int>> got;
        for (int e = 0; e < q.count; e++)
            got.push_back({entries[static_cast<size_t>(e)].distSq,
                           entries[static_cast<size_t>(e)].record->id});
        // Max-heap order: entry 0 is the farthest.
        if (q.count > 0) {
            EXPECT_EQ(entries[0].distSq, want.back().first);
            // The bound only shrinks once all k places are taken. With fewer records found it must
            // still be the starting radius, since a further record anywhere within it would have
            // been accepted.
            if (q.count == k)
                EXPECT_EQ(q.radiusSq, want.back().first);
            else
                EXPECT_EQ(q.radiusSq, radius);
        }
        // The entries arrive in heap order; sorting them by the same key as the reference lets the
        // two be compared index by index.
        std::sort(got.begin(), got.end());
        for (size_t e = 0; e < want.size(); e++) {
            // Exact equality on floats: the tree has to arrive at the very value flattenedDistSq
            // gives, rounding included.
            ASSERT_EQ(got[e].first, want[e].first) << "query " << i << " entry " << e;
            // Records tied with the farthest may differ in which one was kept.
            if (want[e].first != want.back().first)
                EXPECT_EQ(got[e].second, want[e].second) << "query " << i << " entry " << e;
        }
    }
}

TEST(PointTree, NearestEqualsBruteForceForStoredAndBuiltTrees) {
    for (int n : {10000, 100000}) {
        SCOPED_TRACE(n);
        const auto recs = surfaceRecords(n, 7u + static_cast<unsigned>(n));
        Tree stored;
        // No explicit rebuild here: the tree is what single inserts and the scheduled rebuilds
        // leave, unlike the bulk tree below.
        for (const Rec& r : recs)
            stored.store(r);
        expectSameAsBruteForce(stored, recs, 96, 1);

        Tree bulk;
        for (const Rec& r : recs)
            *bulk.newRecord() = r;
        bulk.rebuild(false);
        expectSameAsBruteForce(bulk, recs, 96, 2);
    }
}

TEST(PointTree, NearestEqualsBruteForceOnAMillionRecords) {
    const auto recs = surfaceRecords(1000000, 99);
    Tree tree;
    for (const Rec& r : recs)
        *tree.newRecord() = r;
    tree.rebuild(false);
    // Each query costs a scan of a million records, so there are only eight, just enough for each
    // flattening with and without the filter.
    expectSameAsBruteForce(tree, recs, 8, 3);
}

// The layout search against the node walk: the same entries in the same order, the same bound.
template <class Filter>
void expectLayoutEqualsNodeWalk(Tree& tree, const Query& base, const Filter* filter) {
    // Callers pass a maxCount of at least 1 and a tree that has its search layout. Without the
    // layout findNearest goes through the nodes itself, and the comparison would show nothing.
    std::vector<Entry> a(static_cast<size_t>(base.maxCount)), b(a.size());
    Query qa = base, qb = base;
    qa.entries = a.data();
    qb.entries = b.data();
    tree.findNearest(qa, filter);
    tree.findNearestInNodes(qb, filter);
    ASSERT_EQ(qa.count, qb.count);
    EXPECT_EQ(qa.radiusSq, qb.radiusSq);
    for (int e = 0; e < qa.count; e++) {
        // Both searches return pointers into the same tree, so comparing addresses tells apart
        // even records with equal contents, and comparing by index also pins the heap order.
        EXPECT_EQ(a[static_cast<size_t>(e)].record, b[static_cast<size_t>(e)].record);
        EXPECT_EQ(a[static_cast<size_t>(e)].distSq, b[static_cast<size_t>(e)].distSq);
    }
}

// Collects ids in the order of the visits, so comparing two lists checks order and repeats as well
// as membership.
struct IdList {
    std::vector<int> ids;
    void visit(const Rec& r) { ids.push_back(r.id); }
};

TEST(PointTree, TheSearchLayoutAnswersAsTheNodeWalkRecordForRecord) {
    const auto recs = surfaceRecords(30000, 21);
    for (bool radius : {false, true}) {
        SCOPED_TRACE(radius);
        Tree tree;
        for (size_t i = 0; i < recs.size(); i++) {
            Rec r = recs[i];
            // Squared radii from 0 to 6e-4, that is spheres of radius up to about 0.024. They
            // widen the boxes only in the pass that rebuilds with radius set.
            r.radiusSq = 1e-4f * static_cast<float>(i % 7);
            *tree.newRecord() = r;
        }
        tree.rebuild(radius);
        // Needed for the comparisons below to exercise the layout at all.
        ASSERT_TRUE(tree.hasSearchLayout());
        std::mt19937 rng(4);
        std::uniform_int_distribution<size_t> pick(0, recs.size() - 1);
        for (int i = 0; i < 200; i++) {
            const Rec& at = recs[pick(rng)];
            const int k = 1 + i % 40;
            // Every third query is practically unbounded; the others use squared bounds from 0.003
            // to 0.015.
            const float bound = i % 3 == 0 ? 1e18f : 0.003f * static_cast<float>(1 + i % 5);
            const Query q =
                query(at.position, at.normal, k, static_cast<float>(i % 3), bound, nullptr);
            const OddIds odd;
            const FacingFilter facing{{at.normal[0], at.normal[1], at.normal[2]}};
            const FacingOddIds facingOdd{{at.normal[0], at.normal[1], at.normal[2]}};
            // The null pointer is cast because the template takes the filter's type from it. The
            // four calls cover no filter, one that needs the record, one the normal decides alone,
            // and one where the normal decides only in part.
            expectLayoutEqualsNodeWalk(tree, q, static_cast<const AcceptAllRecords*>(nullptr));
            expectLayoutEqualsNodeWalk(tree, q, &odd);
            expectLayoutEqualsNodeWalk(tree, q, &facing);
            expectLayoutEqualsNodeWalk(tree, q, &facingOdd);

            // The box visit hands over the records of the node walk in its order.
            const float r = 0.002f * static_cast<float>(1 + i % 20);
            // Half-widths run from 0.002 to 0.04, so the boxes hold anything from very few records
            // to a fair number.
            const float lo[3] = {at.position[0] - r, at.position[1] - r, at.position[2] - r};
            const float hi[3] = {at.position[0] + r, at.position[1] + r, at.position[2] + r};
            IdList got, want;
            tree.visitBox(lo, hi, got);
            tree.walk(
                [&](const PointTreeNode& n) {
                    // Strict comparisons: a node whose box merely touches the query box is still
                    // entered, because a record on the shared face counts as inside.
                    for (int a = 0; a < 3; a++)
                        if (hi[a] < n.boxMin[a] || lo[a] > n.boxMax[a])
                            return Tree::kSkip;
                    return Tree::kLowFirst;
                },
                [&](const Rec& rr) {
                    // Both ends are inclusive, in step with the node test above.
                    for (int a = 0; a < 3; a++)
                        if (!(rr.position[a] >= lo[a] && rr.position[a] <= hi[a]))
                            return;
                    want.ids.push_back(rr.id);
                });
            ASSERT_EQ(got.ids, want.ids) << "query " << i;
        }
    }
}

TEST(PointTree, AStoreLeavesTheSearchLayoutUntilTheNextRebuild) {
    // 3002 records after the store: no rebuild on the store schedule.
    const auto recs = surfaceRecords(3001, 8);
    // A fresh tree has a capacity of 500, and bulk filling leaves it there. A store rebuilds when
    // the new count modulo the capacity is 1; 3002 modulo 500 is 2.
    Tree tree;
    for (const Rec& r : recs)
        *tree.newRecord() = r;
    tree.rebuild(false);
    EXPECT_TRUE(tree.hasSearchLayout());
    tree.store(rec(0.25f, 0.5f, 0.0f, 3001));
    // The layout was made without the new record, so keeping it would hide that record from
    // searches.
    EXPECT_FALSE(tree.hasSearchLayout());
    // The new record is found at once, through the nodes.
    Entry entries[2];
    const float at[3] = {0.25f, 0.5f, 0.0f}, up[3] = {0, 0, 1};
    Query q = query(at, up, 1, 1.0f, 1e18f, entries);
    tree.findNearest(q);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(entries[0].record->id, 3001);
    tree.rebuild(false);
    EXPECT_TRUE(tree.hasSearchLayout());
    tree.clear();
    EXPECT_FALSE(tree.hasSearchLayout());
    // One record is the root itself: no layout to walk.
    tree.store(rec(1, 1, 1, 0));
    EXPECT_FALSE(tree.hasSearchLayout());
}

// A store that brings the count to 1 modulo the capacity rebuilds the tree and doubles the
// capacity. From 500, record 1 gives 1000, record 1001 gives 2000, and so on until record 16001
// gives 32000.
TEST(PointTree, StoresRebuildOnTheDoublingSchedule) {
    Tree tree;
    std::vector<int> rebuiltAt;
    std::int32_t capacity = tree.rebuildCapacity();
    for (int i = 1; i <= 16001; i++) {
        // 97 and 89 share no factor, so a position first repeats after 8633 stores and the tree
        // does not degenerate into one long chain.
        tree.store(rec(static_cast<float>(i % 97), static_cast<float>(i % 89), 0.5f, i));
        // The change of capacity is the sign by which this loop notices a rebuild.
        if (tree.rebuildCapacity() != capacity) {
            EXPECT_EQ(tree.rebuildCapacity(), 2 * capacity);
            capacity = tree.rebuildCapacity();
            rebuiltAt.push_back(i);
        }
    }
    EXPECT_EQ(rebuiltAt, (std::vector<int>{1, 1001, 2001, 4001, 8001, 16001}));
    EXPECT_EQ(capacity, 32000);

    Tree bulk;
    for (int i = 0; i < 10000; i++)
        *bulk.newRecord() = rec(static_cast<float>(i), 0, 0, i);
    // An explicit rebuild does not move the schedule: the capacity is still 500 when the next
    // store arrives.
    bulk.rebuild(false);
    bulk.store(rec(0.5f, 0, 0, 10000));
    EXPECT_EQ(bulk.rebuildCapacity(), 1000); // 10001 modulo 500 is 1
}

// Only for trees of two or more accepted records. With a single record the root pointer is that
// record, and the cast would read it as a node.
const PointTreeNode& rootNode(const Tree& t) {
    return *static_cast<const PointTreeNode*>(t.root());
}

TEST(PointTree, RecordsAtOnePositionChainAlongHighWhenStoredAndAlongLowWhenBuilt) {
    Tree two;
    two.store(rec(2, 3, 4, 0));
    EXPECT_EQ(two.rootIsRecord(), 1);
    two.store(rec(2, 3, 4, 1));
    ASSERT_EQ(two.rootIsRecord(), 0);
    const PointTreeNode& n = rootNode(two);
    // Equal positions leave no axis longer than another, and the node splits on axis 0 at the
    // shared x of 2.
    EXPECT_EQ(n.axis(), 0);
    EXPECT_EQ(n.split, 2.0f);
    EXPECT_EQ(n.boxMin[1], n.boxMax[1]);
    EXPECT_EQ(static_cast<const Rec*>(n.low)->id, 0);
    // The second record's x equals the split, and a stored record goes low only when it is below
    // the split.
    EXPECT_EQ(static_cast<const Rec*>(n.high)->id, 1);

    constexpr int k = 6;
    Tree stored, built;
    for (int i = 0; i < k; i++) {
        stored.store(rec(1, 1, 1, i));
        *built.newRecord() = rec(1, 1, 1, i);
    }
    built.rebuild(false);
    // Stored after the first rebuild (at record 1): every insert goes high at each node.
    int depth = 0;
    // Six records need five nodes. The loop leaves at the last node without counting it, so depth
    // ends at 4, which is k - 2.
    for (const PointTreeNode* p = &rootNode(stored);; depth++) {
        EXPECT_TRUE(p->lowIsRecord());
        if (p->highIsRecord())
            break;
        p = static_cast<const PointTreeNode*>(p->high);
    }
    EXPECT_EQ(depth, k - 2);
    depth = 0;
    // The mirror image: a rebuild puts one record on the high side of each node and leaves the
    // rest low.
    for (const PointTreeNode* p = &rootNode(built);; depth++) {
        EXPECT_TRUE(p->highIsRecord());
        if (p->lowIsRecord())
            break;
        p = static_cast<const PointTreeNode*>(p->low);
    }
    EXPECT_EQ(depth, k - 2);

    Entry entries[k];
    const float at[3] = {1, 1, 1}, up[3] = {0, 0, 1};
    for (Tree* t : {&stored, &built}) {
        Query q = query(at, up, k, 1.0f, 1e18f, entries);
        t->findNearest(q);
        // All six lie at distance 0 on both sides of each split, so a search that skipped the side
        // equal to the split would miss some.
        EXPECT_EQ(q.count, k);
    }
}

TEST(PointTree, ADeepChainIsBuiltAndSearchedWithoutRecursion) {
    Tree tree;
    constexpr int n = 10000;
    for (int i = 0; i < n; i++)
        *tree.newRecord() = rec(5, 5, 5, i);
    tree.rebuild(false);
    // In a chain each node holds one record and the next node: 9999 nodes and the record at the
    // bottom make 10000 levels. A recursive build or search would need a stack frame for each of
    // them.
    EXPECT_EQ(tree.maxDepth(), n);
    Entry entries[8];
    const float at[3] = {5, 5, 5}, up[3] = {0, 0, 1};
    Query q = query(at, up, 8, 1.0f, 1e18f, entries);
    tree.findNearest(q);
    EXPECT_EQ(q.count, 8);
}

// Counts the records a walk reaches, whatever their distance.
struct CountingFilter {
    bool accept(const Rec&) const {
        reached++;
        return true;
    }
    // Mutable because the search takes its filter as const and calls a const accept.
    mutable int reached = 0;
};

TEST(PointTree, BoundsFlatteningAndEmptyCases) {
    const float at[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    Entry entries[4] = {};
    // Empty tree: count 0, entries and bound untouched.
    {
        Tree empty;
        entries[0].distSq = -5;
        Query q = query(at, up, 4, 1.0f, 7.0f, entries);
        // A stale count, to show that the search resets it even when there is nothing to search.
        q.count = 3;
        empty.findNearest(q);
        EXPECT_EQ(q.count, 0);
        EXPECT_EQ(q.radiusSq, 7.0f);
        EXPECT_EQ(entries[0].distSq, -5.0f);
    }
    Tree tree;
    tree.store(rec(0, 0, 2, 0)); // along the normal: 4 r^2 = 16 with c = 1
    tree.store(rec(2, 0, 0, 1)); // in the tangent plane: r^2 = 4
    tree.store(rec(9, 9, 9, 2));
    {
        Query q = query(at, up, 4, 1.0f, 1e18f, entries);
        tree.findNearest(q);
        ASSERT_EQ(q.count, 3);
        std::set<std::pair<int, float>> got;
        for (int i = 0; i < 3; i++)
            got.insert({entries[i].record->id, entries[i].distSq});
        EXPECT_TRUE(got.count({0, 16.0f}));
        EXPECT_TRUE(got.count({1, 4.0f}));
    }
    // A record exactly at the bound is not taken.
    {
        // Record 1 is at exactly 4 and record 0 at 16, so with a strict bound neither is found.
        Query q = query(at, up, 4, 1.0f, 4.0f, entries);
        tree.findNearest(q);
        EXPECT_EQ(q.count, 0);
    }
    // A box exactly at the bound is visited: the box of the two near records starts at plain
    // squared distance 0 here, so shift the query to put the box at distance 1 exactly.
    {
        Tree boxed;
        boxed.store(rec(1, 0, 0, 0));
        boxed.store(rec(3, 0, 0, 1));
        const float left[3] = {0, 0, 0};
        CountingFilter f;
        // With no flattening the distance is the plain one: the box spans x from 1 to 3, and its
        // nearest point to the origin is at squared distance 1.
        Query q = query(left, up, 4, 0.0f, 1.0f, entries);
        boxed.findNearest(q, &f);
        // Both records fail the bound, at 1 and 9, yet the filter sees them: it is asked before
        // the distance is judged, which is what makes it a probe for visited boxes.
        EXPECT_EQ(f.reached, 2);
        EXPECT_EQ(q.count, 0);
        CountingFilter g;
        Query closer = query(left, up, 4, 0.0f, 0.999f, entries);
        boxed.findNearest(closer, &g);
        // Just below the box's distance of 1 the whole node is skipped, so the filter is never
        // asked.
        EXPECT_EQ(g.reached, 0);
    }
    // maxCount below 1 finds nothing and writes nothing.
    {
        // The null entries pointer is acceptable only because a maxCount of 0 leaves nothing to
        // write.
        Query q = query(at, up, 0, 1.0f, 1e18f, nullptr);
        tree.findNearest(q);
        EXPECT_EQ(q.count, 0);
    }
    // maxCount 1: the bound follows the first record; later ones must be strictly nearer.
    {
        Query q = query(at, up, 1, 1.0f, 1e18f, entries);
        tree.findNearest(q);
        ASSERT_EQ(q.count, 1);
        // Record 0 was stored first, at distance 16; record 1 at 4 has to displace it if it is met
        // later, and the bound ends at 4.
        EXPECT_EQ(entries[0].record->id, 1);
        EXPECT_EQ(q.radiusSq, 4.0f);
    }
}

TEST(PointTree, NonFiniteRecordsAreRefusedByStoreAndRebuild) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Tree tree;
    tree.store(rec(0, 0, 0, 0));
    tree.store(rec(nan, 0, 0, 1));
    Rec badNormal = rec(1, 1, 1, 2);
    badNormal.normal[2] = inf;
    // The position is fine here; a non-finite normal alone is enough for a refusal.
    tree.store(badNormal);
    EXPECT_EQ(tree.recordCount(), 1);
    EXPECT_EQ(tree.refusedCount(), 2);

    *tree.newRecord() = rec(1, inf, 0, 3);
    *tree.newRecord() = rec(1, 0, 0, 4);
    // newRecord hands out a slot that the caller fills afterwards, so its contents can only be
    // checked at the rebuild. Record 3 is dropped there and becomes the third refusal.
    tree.rebuild(false);
    EXPECT_EQ(tree.refusedCount(), 3);
    // Records 0 and 4 are left, so the root is a node. A single infinite coordinate let through
    // would show in its box.
    const PointTreeNode& n = rootNode(tree);
    for (int a = 0; a < 3; a++) {
        EXPECT_TRUE(std::isfinite(n.boxMin[a]));
        EXPECT_TRUE(std::isfinite(n.boxMax[a]));
    }
    Entry entries[4];
    const float at[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    Query q = query(at, up, 4, 1.0f, 1e18f, entries);
    tree.findNearest(q);
    EXPECT_EQ(q.count, 2);
}

TEST(PointTree, RadiusModeBoxesHoldTheSpheres) {
    Tree tree;
    Rec a = rec(0, 0, 0, 0), b = rec(4, 0, 0, 1);
    a.radiusSq = 1.0f;
    b.radiusSq = 4.0f;
    *tree.newRecord() = a;
    *tree.newRecord() = b;
    tree.rebuild(true);
    const PointTreeNode& n = rootNode(tree);
    // The radii are 1 and 2. Along x the spheres reach from 0 - 1 to 4 + 2; along y and z the
    // larger one sets the limits, -2 and 2.
    EXPECT_EQ(n.boxMin[0], -1.0f);
    EXPECT_EQ(n.boxMax[0], 6.0f);
    EXPECT_EQ(n.boxMin[1], -2.0f);
    EXPECT_EQ(n.boxMax[2], 2.0f);
}

// The tree as a walk sees it: every node's box, split and flags, and the records' ids, in
// depth-first order.
struct TreeImage {
    // Eight numbers per node: box, split and flags. The child pointers are left out because they
    // differ between two trees of the same shape.
    std::vector<float> nodes;
    std::vector<int> ids;
    bool operator==(const TreeImage&) const = default;
};
TreeImage treeImage(const Tree& tree) {
    TreeImage out;
    tree.walk(
        [&out](const PointTreeNode& n) {
            out.nodes.insert(out.nodes.end(), n.boxMin, n.boxMin + 3);
            out.nodes.insert(out.nodes.end(), n.boxMax, n.boxMax + 3);
            out.nodes.push_back(n.split);
            out.nodes.push_back(static_cast<float>(n.flags));
            return Tree::kLowFirst;
        },
        [&out](const Rec& r) { out.ids.push_back(r.id); });
    return out;
}

TEST(PointTree, ARebuildOnSeveralThreadsMakesTheTreeAndLayoutOfOne) {
    std::vector<Rec> mixed = surfaceRecords(20000, 8);
    for (int i = 0; i < 6000; i++) // a chain of equal positions inside a subtree
        mixed.push_back(rec(0.25f, 0.5f, 0.0f, 20000 + i));
    std::vector<Rec> chain;
    // With one shared position every split separates a single record from all the rest, so the
    // work cannot be divided into subtrees of similar size.
    for (int i = 0; i < 12000; i++)
        chain.push_back(rec(5, 5, 5, i));
    const struct {
        const char* name;
        std::vector<Rec> recs;
        bool radius;
    } cases[] = {
        {"surfaces", surfaceRecords(30000, 5), false},
        {"surfaces, radius mode", surfaceRecords(30000, 6), true},
        {"surfaces and a chain", mixed, false},
        {"one position", chain, false},
        {"below the parallel size", surfaceRecords(3000, 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree one, four;
        for (size_t i = 0; i < c.recs.size(); i++) {
            Rec r = c.recs[i];
            r.radiusSq = 1e-4f * static_cast<float>(i % 5);
            *one.newRecord() = r;
            *four.newRecord() = r;
        }
        // The second argument is the number of threads. Both trees got the same records in the
        // same order, so any difference comes from the way the work was shared.
        one.rebuild(c.radius, 1);
        four.rebuild(c.radius, 4);
        EXPECT_EQ(four.maxDepth(), one.maxDepth());
        EXPECT_EQ(four.nodeCount(), one.nodeCount());
        EXPECT_TRUE(treeImage(four) == treeImage(one));
        ASSERT_TRUE(one.hasSearchLayout());
        ASSERT_TRUE(four.hasSearchLayout());
        const auto nodesOne = one.searchLayoutNodes(), nodesFour = four.searchLayoutNodes();
        ASSERT_EQ(nodesFour.size(), nodesOne.size());
        // A comparison byte by byte between two separate trees requires layout nodes free of
        // addresses, and any padding in them filled alike.
        EXPECT_EQ(std::memcmp(nodesFour.data(), nodesOne.data(), nodesOne.size_bytes()), 0);
        const auto recsOne = one.searchLayoutRecords(), recsFour = four.searchLayoutRecords();
        ASSERT_EQ(recsFour.size(), recsOne.size());
        // These are pointers into each tree's own storage, so the records are matched by id.
        for (size_t i = 0; i < recsOne.size(); i++)
            ASSERT_EQ(recsFour[i]->id, recsOne[i]->id) << i;
        // The layout answers as the nodes do.
        for (size_t i = 0; i < c.recs.size(); i += c.recs.size() / 50) {
            // About fifty queries spread over the list. The step is the size divided by 50, so a
            // case needs at least 50 records or the loop would not advance.
            const Rec& at = c.recs[i];
            expectLayoutEqualsNodeWalk(four, query(at.position, at.normal, 16, 1.0f, 1e18f,
                                                   nullptr), static_cast<const OddIds*>(nullptr));
        }
    }
}

// Visits every record reachable from the root, counting how often each id is reached.
std::vector<int> reachedIds(const Tree& tree, int n) {
    // The ids serve as indices, so they must run from 0 to n - 1.
    std::vector<int> seen(static_cast<size_t>(n), 0);
    // The child pointers are untyped, so each goes on the stack with the flag that says whether it
    // is a record or a node. The explicit stack also copes with deep chains.
    std::vector<std::pair<const void*, bool>> stack;
    if (tree.root())
        stack.push_back({tree.root(), tree.rootIsRecord() != 0});
    while (!stack.empty()) {
        auto [p, isRecord] = stack.back();
        stack.pop_back();
        if (isRecord) {
            seen[static_cast<size_t>(static_cast<const Rec*>(p)->id)]++;
            continue;
        }
        const auto* node = static_cast<const PointTreeNode*>(p);
        stack.push_back({node->low, node->lowIsRecord()});
        stack.push_back({node->high, node->highIsRecord()});
    }
    return seen;
}

TEST(PointTree, ConcurrentStoresAndGatedQueriesLoseNothing) {
    Tree tree;
    // Set before the threads start, because searches will run while other threads store and
    // rebuild.
    tree.setLockReads(1);
    constexpr int threads = 15, perThread = 1500;
    // 22500 records, enough for the scheduled rebuilds up to the one at record 16001 to fall among
    // the running queries.
    const auto recs = surfaceRecords(threads * perThread, 5);
    std::atomic<int> found{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            Entry entries[8];
            for (int i = 0; i < perThread; i++) {
                // Each thread stores a slice of its own: thread 2 takes records 3000 to 4499.
                const Rec& r = recs[static_cast<size_t>(t * perThread + i)];
                tree.store(r);
                Query q = query(r.position, r.normal, 8, 1.0f, 1e18f, entries);
                tree.findNearest(q);
                // The record just stored is in the tree, at distance 0.
                for (int e = 0; e < q.count; e++)
                    if (entries[e].distSq == 0.0f) {
                        // Counted once per query, hence the break; otherwise a second record at
                        // distance 0 could make up for a missed one elsewhere.
                        found++;
                        break;
                    }
            }
        });
    }
    // The walk in reachedIds reads the nodes directly and takes no lock, so every store must have
    // finished first.
    for (std::thread& th : pool)
        th.join();
    EXPECT_EQ(found.load(), threads * perThread);
    EXPECT_EQ(tree.recordCount(), threads * perThread);
    const std::vector<int> seen = reachedIds(tree, threads * perThread);
    // Counts the ids reached exactly once. A lost record is seen 0 times and a duplicated one
    // twice, and either brings the count below the total.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), threads * perThread);
}

TEST(PointTree, ClearEmptiesTheTreeAndResetsTheSchedule) {
    Tree tree;
    tree.setLockReads(1);
    // The rebuilds at records 1 and 1001 raise the capacity to 2000, so the 500 expected after the
    // clear shows a real reset.
    for (int i = 0; i < 1500; i++)
        tree.store(rec(static_cast<float>(i), 0, 0, i));
    tree.clear();
    EXPECT_EQ(tree.root(), nullptr);
    EXPECT_EQ(tree.recordCount(), 0);
    EXPECT_EQ(tree.rebuildCapacity(), 500);
    // The read gate is a setting of the tree and not part of its contents, so it outlives the
    // clear.
    EXPECT_EQ(tree.lockReads(), 1);
    tree.store(rec(0, 0, 0, 0));
    EXPECT_EQ(tree.rootIsRecord(), 1);
}

} // namespace
