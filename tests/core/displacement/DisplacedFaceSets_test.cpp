/*
 * Checks the sets that hand displaced faces to the ray tree, for still faces and for faces that
 * move between two positions. Each test computes the face bounds, adds the faces to a set, and
 * then either walks the elements with rewind and next, asking for whole and split bounds, or
 * builds a tree over the set and shoots rays through it. The expected boxes follow from the
 * triangle and the displacement range, and the tree's hits are compared with direct tests of the
 * faces. All tests share one small displacement grid.
 */
#include <gtest/gtest.h>

#include "core/displacement/DisplacedFaceSets.h"
#include "core/primitives/SDTree2.h"
#include "core/primitives/TreeRay.h"
#include "tests/core/displacement/DisplacementFixtures.h"

namespace {

// A grid whose heights come from a smooth function of the point. The grid holds the address of the
// evaluator beside it, so a copy of this struct would still point into the original.
struct ThreeDGrid {
    FunctionEvaluator ev;
    DisplacementGrid g;
    ThreeDGrid() {
        ev.atPoint = [](const Point3& p) { return 0.5f + 0.25f * std::sin(3 * p.x + p.y); };
        g.mapType = 1;
        g.evaluator = &ev;
        g.amount = 0.5f;
        g.setSubdivisions(8, 1);
    }
};

TEST(DisplacedFaceSet, BoundsAndSplitsOfThePrism) {
    ThreeDGrid t;
    DisplacedFaceSet set;
    set.reset(1);
    DisplacedFace f = flatFace({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {}, {}, {});
    t.g.computeFaceBounds(f);
    set.add(7, f, &t.g);
    set.rewind();
    const PrimitiveElement* e = set.next();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data, 7);
    EXPECT_EQ(e->owner, &set);
    EXPECT_EQ(set.next(), nullptr);
    EXPECT_EQ(set.kind(), kPrimitiveKindDisplaced);

    PrimitiveBounds b;
    set.getBounds(b, e);
    EXPECT_EQ(b.box.min[2], 0.0f);
    // The box reaches the full amount, 0.5, although the sampled heights end at 0.5 * 0.75 =
    // 0.375: the bounds come from the possible range, not from samples.
    EXPECT_EQ(b.box.max[2], 0.5f);
    EXPECT_EQ(b.timeStart, 0.0f);
    EXPECT_EQ(b.timeEnd, 1.0f);

    // On the time axis both sides get the whole prism; every split writes the times.
    PrimitiveBounds lo, hi;
    set.splitBounds(e, kTimeAxis, 0.5f, lo, hi);
    for (const PrimitiveBounds* s : {&lo, &hi}) {
        EXPECT_EQ(s->box.max[0], 2.0f);
        EXPECT_EQ(s->timeStart, 0.0f);
        EXPECT_EQ(s->timeEnd, 1.0f);
    }
    // The slanted edge runs along x + y = 2 and meets the plane x = 1 at y = 1, so the right part
    // is only 1 high in y. Clipping the box alone would leave 2.
    set.splitBounds(e, 0, 1.0f, lo, hi);
    EXPECT_EQ(lo.box.min[0], 0.0f);
    EXPECT_EQ(lo.box.max[0], 1.0f);
    EXPECT_EQ(hi.box.min[0], 1.0f);
    EXPECT_EQ(hi.box.max[0], 2.0f);
    EXPECT_EQ(hi.box.max[1], 1.0f);
    EXPECT_EQ(lo.timeEnd, 1.0f);
    // A vertex exactly on the plane grows both sides.
    set.splitBounds(e, 0, 0.0f, lo, hi);
    EXPECT_EQ(lo.box.max[0], 0.0f);
    EXPECT_EQ(lo.box.max[1], 2.0f);
    EXPECT_EQ(hi.box.min[0], 0.0f);
}

TEST(MovingDisplacedFaceSet, TimeSplitsAndRayTimes) {
    ThreeDGrid t;
    MovingDisplacedFaceSet set;
    set.reset(1);
    DisplacedFace a = flatFace({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {}, {}, {});
    DisplacedFace b = a;
    // The end position is the start raised by 4. Both faces get their bounds after this, so each
    // prism is 0.5 thick at its own height.
    for (Point3& p : b.p)
        p.z += 4.0f;
    t.g.computeFaceBounds(a);
    t.g.computeFaceBounds(b);
    set.add(0, 0.25f, 0.75f, a, b, &t.g);
    set.rewind();
    const PrimitiveElement* e = set.next();

    PrimitiveBounds lo, hi;
    // Includes both ends of the interval: a split exactly at 0.25 gives everything to the upper
    // side, one at 0.75 everything to the lower side.
    for (float outside : {0.1f, 0.25f, 0.75f, 0.9f}) {
        set.splitBounds(e, kTimeAxis, outside, lo, hi);
        const PrimitiveBounds& whole = outside <= 0.25f ? hi : lo;
        const PrimitiveBounds& none = outside <= 0.25f ? lo : hi;
        EXPECT_EQ(whole.timeStart, 0.25f) << outside;
        EXPECT_EQ(whole.timeEnd, 0.75f) << outside;
        EXPECT_EQ(whole.box.min[2], 0.0f) << outside;
        EXPECT_EQ(whole.box.max[2], 4.5f) << outside;
        EXPECT_TRUE(none.timeEmpty()) << outside;
    }
    // Halfway through the interval the face has risen by 2, so the earlier part ends at 2 + 0.5
    // and the later part starts at 2.
    set.splitBounds(e, kTimeAxis, 0.5f, lo, hi);
    EXPECT_EQ(lo.timeEnd, 0.5f);
    EXPECT_EQ(hi.timeStart, 0.5f);
    EXPECT_FLOAT_EQ(lo.box.max[2], 2.5f);
    EXPECT_FLOAT_EQ(hi.box.min[2], 2.0f);
    // A plane between the start and end heights: the moving prism points cross it.
    set.splitBounds(e, 2, 2.0f, lo, hi);
    EXPECT_EQ(lo.box.max[2], 2.0f);
    EXPECT_EQ(hi.box.min[2], 2.0f);
    EXPECT_LE(lo.timeStart, 0.25f);
    EXPECT_GE(hi.timeEnd, 0.75f);

    // Traced through the tree: the face is found at both ends of its interval, higher later,
    // and not outside it.
    SDTree2 tree;
    PrimitiveSet* sets[1] = {&set};
    tree.build(1, sets, ConsoleRef());
    // The ray falls from z = 10 with a direction of length 1, so the height is 10 minus the hit
    // distance; -1 stands for a miss.
    auto heightAt = [&](float time) {
        TreeHit hit;
        if (!tree.intersectRay({0.5f, 0.5f, 10}, {0, 0, -1}, 0, 100, time, hit, 0, nullptr))
            return -1.0;
        return 10.0 - hit.t;
    };
    const double h0 = heightAt(0.25f), h1 = heightAt(0.75f), hm = heightAt(0.5f);
    EXPECT_GE(h0, 0.0);
    EXPECT_NEAR(h1 - h0, 4.0, 0.05);
    EXPECT_NEAR(hm - h0, 2.0, 0.05);
    EXPECT_LT(heightAt(0.1f), 0.0);
    EXPECT_LT(heightAt(0.9f), 0.0);
}

TEST(DisplacedFaceSet, TreeHitsEqualTheFaceTest) {
    ThreeDGrid t;
    DisplacedFaceSet set;
    std::vector<DisplacedFace> faces;
    set.reset(8);
    // Lays the faces out four by two: k = 5 starts at (2, 2). Each triangle covers half of its
    // square, which leaves gaps where rays can miss.
    for (int k = 0; k < 8; k++) {
        const float x = float(k % 4) * 2, y = float(k / 4) * 2;
        DisplacedFace f = flatFace({x, y, 0}, {x + 2, y, 0}, {x, y + 2, 0}, {}, {}, {});
        t.g.computeFaceBounds(f);
        faces.push_back(f);
        set.add(k, f, &t.g);
    }
    SDTree2 tree;
    PrimitiveSet* sets[1] = {&set};
    tree.build(1, sets, ConsoleRef());
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < 200; i++) {
        const Point3 o(u(rng) * 8, u(rng) * 4, 5);
        const Point3 d(u(rng) - 0.5f, u(rng) - 0.5f, -1);
        // The reference is the nearest hit over all faces, found without the tree; a negative
        // value means that no face was hit.
        double best = -1;
        for (const DisplacedFace& f : faces) {
            const double h = traceFace(t.g, f, o, d, 0, 100);
            if (h >= 0 && (best < 0 || h < best))
                best = h;
        }
        TreeHit hit;
        const bool got = tree.intersectRay(o, d, 0, 100, 0.0f, hit, 0, nullptr);
        ASSERT_EQ(got, best >= 0) << i;
        if (got) {
            EXPECT_NEAR(hit.t, best, 1e-5 * std::max(1.0, best)) << i;
            // The hit names its element, never a face record.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hit.element) & 1u, 1u);
        }
    }
}

} // namespace
