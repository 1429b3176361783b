#include "core/motion/MBTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MotionFixtures.h"
#include "core/motion/FaceTree.h"
#include "core/render/MotionHitList.h"

using namespace motiontest;

namespace {

Nearest bruteForce(const std::vector<const MBTreeFace*>& faces, const TimedRay& r, double time) {
    return motiontest::bruteForce(faces, r, time, &FaceTree::intersectFace);
}

double faceDistance(const MBTreeFace& f, const TimedRay& r, double time) {
    return bruteForce({&f}, r, time).t;
}

struct PointCase {
    const char* name;
    int triangles;
    int rays;
    int threads;
    Motion motion;
};

class MBTreePointQuery : public ::testing::TestWithParam<PointCase> {};

// A query at one moment finds the brute-force nearest face at that time; the root segment
// holds it with both distances along the given direction.
TEST_P(MBTreePointQuery, EqualsBruteForce) {
    const PointCase& c = GetParam();
    ProcessorCount processors(c.threads);
    const auto tris = movingTriangles(c.triangles, 0.6f / std::cbrt(float(c.triangles) / 1000.0f),
                                      c.motion, 31u + static_cast<unsigned>(c.triangles));
    MBTree tree;
    const auto faces = addAll(tree, tris);
    tree.build(ConsoleRef());
    const auto rays = timedRays(c.rays, 5u);
    std::vector<Nearest> expected(rays.size());
    parallelFor(rays.size(),
                [&](std::size_t i) { expected[i] = bruteForce(faces, rays[i], rays[i].time); });
    MotionHitList hits;
    for (std::size_t i = 0; i < rays.size(); i++) {
        const TimedRay& r = rays[i];
        const int found = tree.intersectRay(r.ray.origin, r.ray.direction, r.ray.tmin, r.ray.tmax,
                                            r.time, r.time, hits);
        ASSERT_EQ(found != 0, expected[i].face != nullptr) << "ray " << i;
        if (!found)
            continue;
        const TimeSegment& root = hits.rootSegment;
        const double tolerance = 1e-5 * std::max(1.0, expected[i].t);
        ASSERT_NEAR(root.startDistance, expected[i].t, tolerance) << "ray " << i;
        ASSERT_EQ(root.endDistance, root.startDistance);
        if (root.face != expected[i].face) {
            ASSERT_NEAR(faceDistance(*root.face, r, r.time), expected[i].t, tolerance);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Soups, MBTreePointQuery,
    ::testing::Values(PointCase{"Translation10k1", 10000, 2000, 1, Motion::Translation},
                      PointCase{"Random10k15", 10000, 2000, 15, Motion::Random},
                      PointCase{"Rotation10k1", 10000, 2000, 1, Motion::Rotation},
                      PointCase{"Rotation10k15", 10000, 2000, 15, Motion::Rotation},
                      // A million faces: fewer rays, as each brute-force answer tests them all.
                      PointCase{"Translation1M15", 1000000, 60, 15, Motion::Translation},
                      PointCase{"Rotation1M15", 1000000, 60, 15, Motion::Rotation}),
    [](const ::testing::TestParamInfo<PointCase>& info) { return info.param.name; });

class MBTreeIntervalQuery : public ::testing::TestWithParam<Motion> {};

// A query over a window partitions it into segments in order, none shorter than 1e-6; at
// times inside each segment the brute-force nearest face is the segment's, and for faces
// whose distances are linear in time (translation) at the distance the segment interpolates.
TEST_P(MBTreeIntervalQuery, SegmentsMatchDenseSampling) {
    const Motion motion = GetParam();
    ProcessorCount processors(4);
    const auto tris = movingTriangles(3000, 0.3f, motion, 77u);
    MBTree tree;
    const auto faces = addAll(tree, tris);
    tree.build(ConsoleRef());
    const auto rays = timedRays(300, 6u);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    MotionHitList hits(MotionHitList::kContextBlockSize);
    int checked = 0, withFace = 0;
    for (std::size_t i = 0; i < rays.size(); i++) {
        const TimedRay& r = rays[i];
        const float t0 = i % 3 == 0 ? 0.25f : 0.0f, t1 = i % 3 == 0 ? 0.75f : 1.0f;
        EXPECT_EQ(
            tree.intersectRay(r.ray.origin, r.ray.direction, r.ray.tmin, r.ray.tmax, t0, t1, hits),
            0);
        const double length = r.ray.direction.Length();
        float at = t0;
        int count = 0;
        for (const TimeSegment* s = hits.first; s; s = s->next) {
            count++;
            ASSERT_EQ(s->start, at) << "ray " << i;
            ASSERT_GE(s->end - s->start, 1e-6f) << "ray " << i;
            at = s->end;
            if (!s->face) {
                EXPECT_EQ(s->startDistance, 1e18f);
            }
            const double span = s->end - s->start;
            if (span < 1e-3)
                continue;
            for (int k = 0; k < 4; k++) {
                const double u = 0.05 + 0.9 * unit(rng);
                const double time = s->start + span * u;
                const Nearest n = bruteForce(faces, r, time);
                checked++;
                if (!s->face) {
                    EXPECT_EQ(n.face, nullptr) << "ray " << i << " time " << time;
                    continue;
                }
                withFace++;
                // The segment's distances are along the unit direction, linear in between.
                const double segment =
                    (s->startDistance + (s->endDistance - s->startDistance) * u) / length;
                const double own = faceDistance(*s->face, r, time);
                // Translated faces have distances linear in time; others are linearised
                // between the segment's ends, and so are the crossings of two of them.
                const double tolerance =
                    (motion == Motion::Translation ? 1e-4 : 5e-2) * std::max(1.0, n.t);
                ASSERT_NE(n.face, nullptr) << "ray " << i << " time " << time;
                EXPECT_NEAR(own, n.t, motion == Motion::Translation ? 1e-5 : tolerance)
                    << "ray " << i << " t " << time;
                if (motion == Motion::Translation) {
                    EXPECT_NEAR(segment, n.t, tolerance) << "ray " << i << " time " << time;
                }
            }
        }
        ASSERT_EQ(at, t1) << "ray " << i;
        EXPECT_EQ(count, hits.segmentCount());
    }
    EXPECT_GT(withFace, 100);
    EXPECT_GT(checked, withFace);
}

INSTANTIATE_TEST_SUITE_P(Soups, MBTreeIntervalQuery,
                         ::testing::Values(Motion::Translation, Motion::Random, Motion::Rotation),
                         [](const ::testing::TestParamInfo<Motion>& info) {
                             return motionName(info.param);
                         });

// One triangle in z = 0 over x, y in [0, 1].
struct OneFace : ::testing::Test {
    MBTree tree;
    MotionHitList hits;
    const Point3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

    int query(float t0, float t1, float x = 0.25f) {
        return tree.intersectRay(Point3(x, 0.25f, 5), Point3(0, 0, -2), 0.0, 1e18, t0, t1, hits);
    }
};

TEST_F(OneFace, PointQueriesCountBothEndsOfTheFaceInterval) {
    tree.addFace(0, nullptr, tri, tri, 0.2f, 0.6f);
    tree.build(ConsoleRef());
    EXPECT_EQ(query(0.2f, 0.2f), 1);
    EXPECT_FLOAT_EQ(hits.rootSegment.startDistance, 2.5f); // along the given direction
    EXPECT_FLOAT_EQ(hits.rootSegment.endDistance, 2.5f);
    EXPECT_EQ(query(0.6f, 0.6f), 1); // the end time of the face and of every node
    EXPECT_EQ(query(0.61f, 0.61f), 0);
    EXPECT_EQ(hits.rootSegment.face, nullptr);
    EXPECT_EQ(hits.rootSegment.startDistance, 1e18f);
}

TEST_F(OneFace, FaceOfOneMomentGetsNoSpanAndIsSeenOnlyThen) {
    MBTreeFace* f = tree.addFace(0, nullptr, tri, tri, 0.4f, 0.4f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->scale, 0.0f);
    tree.build(ConsoleRef());
    EXPECT_EQ(query(0.4f, 0.4f), 1);
    EXPECT_EQ(query(0.39f, 0.39f), 0);
    query(0.0f, 1.0f); // a moment inside a window is no time span: nothing is seen
    EXPECT_EQ(hits.segmentCount(), 1);
    EXPECT_EQ(hits.first->face, nullptr);
}

TEST_F(OneFace, WindowEndingAtTheNodeStartIsSkippedOneStartingAtItsEndIsNot) {
    tree.addFace(0, nullptr, tri, tri, 0.5f, 1.0f);
    tree.build(ConsoleRef());
    query(0.0f, 0.5f); // intervals are half-open at the end
    EXPECT_EQ(hits.segmentCount(), 1);
    EXPECT_EQ(hits.first->face, nullptr);
    query(0.0f, 1.0f);
    ASSERT_EQ(hits.segmentCount(), 2);
    EXPECT_EQ(hits.first->face, nullptr);
    EXPECT_FLOAT_EQ(hits.first->end, 0.5f);
    EXPECT_NE(hits.first->next->face, nullptr);
    EXPECT_FLOAT_EQ(hits.first->next->startDistance, 5.0f); // along the unit direction
}

TEST_F(OneFace, FaceThatCoversTheWindowReplacesTheRoot) {
    tree.addFace(0, nullptr, tri, tri, 0.0f, 1.0f);
    tree.build(ConsoleRef());
    EXPECT_EQ(query(0.0f, 1.0f), 0);
    EXPECT_EQ(hits.segmentCount(), 1);
    EXPECT_EQ(hits.first, &hits.rootSegment);
    EXPECT_NE(hits.rootSegment.face, nullptr);
    EXPECT_FLOAT_EQ(hits.rootSegment.startDistance, 5.0f);
}

// A triangle that slides through the ray: one segment from the entry to the exit time.
TEST_F(OneFace, SlidingFaceIsSeenFromEntryToExit) {
    const Point3 moved[3] = {tri[0] + Point3(2, 0, 0), tri[1] + Point3(2, 0, 0),
                             tri[2] + Point3(2, 0, 0)};
    tree.addFace(0, nullptr, tri, moved, 0.0f, 1.0f);
    tree.build(ConsoleRef());
    query(0.0f, 1.0f, 1.25f); // covered while 1.25 - 2t lies in [0, 0.75]: t in [0.25, 0.625]
    ASSERT_EQ(hits.segmentCount(), 3);
    const TimeSegment* s = hits.first->next;
    EXPECT_NE(s->face, nullptr);
    EXPECT_NEAR(s->start, 0.25f, 1e-5f);
    EXPECT_NEAR(s->end, 0.625f, 1e-5f);
}

TEST_F(OneFace, DegenerateFacesAndBadRaysSeeNothing) {
    const Point3 line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(tree.addFace(0, nullptr, line, line, 0.0f, 1.0f), nullptr);
    EXPECT_NE(tree.addFace(1, nullptr, line, tri, 0.0f, 1.0f), nullptr);
    tree.build(ConsoleRef());
    EXPECT_EQ(tree.intersectRay(Point3(0.25f, 0.25f, 5), Point3(0, 0, 0), 0, 1e18, 1, 1, hits), 0);
    EXPECT_EQ(tree.intersectRay(Point3(0.25f, 0.25f, 5), Point3(0, std::nanf(""), -1), 0, 1e18, 1,
                                1, hits),
              0);
    EXPECT_EQ(query(1.0f, 1.0f), 1);
    tree.clear();
    EXPECT_FALSE(tree.hasRoot());
    EXPECT_EQ(query(1.0f, 1.0f), 0);
}

TEST(MBTree, EmptyTreeAndSettings) {
    MBTree tree;
    tree.build(ConsoleRef());
    EXPECT_FALSE(tree.hasRoot());
    MotionHitList hits;
    EXPECT_EQ(tree.intersectRay(Point3(0, 0, 5), Point3(0, 0, -1), 0, 1e18, 0.2f, 0.7f, hits), 0);
    EXPECT_EQ(hits.segmentCount(), 1);
    EXPECT_EQ(hits.first->start, 0.2f);
    EXPECT_EQ(hits.first->end, 0.7f);
    SpaceTimeTree::Settings s;
    EXPECT_EQ(SpaceTimeTree::leafThreshold(s, 10), 21);
    EXPECT_EQ(SpaceTimeTree::leafThreshold(s, 30), 61);
}

// Faces sliding a long way through a crowd would be cut into thousands of parts each (the
// soup of the point-query test, over 4000 per face): the build keeps to 64 leaf entries per
// face, the same tree on one builder thread and on fifteen.
TEST(MBTree, BuildKeepsTheCutPartsOfSweptFacesBounded) {
    const auto tris = movingTriangles(10000, 0.6f / std::cbrt(10.0f), Motion::Translation, 7u);
    int entries[2], nodes[2];
    for (int k = 0; k < 2; k++) {
        ProcessorCount processors(k == 0 ? 1 : 15);
        MBTree tree;
        addAll(tree, tris);
        tree.build(ConsoleRef());
        entries[k] = tree.leafEntryCount();
        nodes[k] = tree.nodeCount();
    }
    EXPECT_LE(entries[0], 64 * 10000);
    EXPECT_GT(entries[0], 10000);
    EXPECT_EQ(entries[1], entries[0]);
    EXPECT_EQ(nodes[1], nodes[0]);
}

TEST(MBTree, MemoryFigureCountsWholeBlocksOfTheReportedSizes) {
    MBTree tree;
    const auto tris = movingTriangles(100, 0.1f, Motion::Random, 2u);
    addAll(tree, tris);
    tree.build(ConsoleRef());
    // One block each of faces (116 bytes), nodes (56) and leaf entries (4), 20-byte headers.
    EXPECT_EQ(tree.memoryUsed(), std::size_t(3 * 20 + 20000 * (116 + 56 + 4)));
}

// Insertion into a hit list, the distances given directly.
struct HitListInsert : ::testing::Test {
    MotionHitList list;
    MBTreeFace near, far;
    const double o[3] = {0, 0, 0};
    const double d[3] = {0, 0, 1};

    HitListInsert() {
        // Still faces in the planes z = 1 and z = 2.
        const Point3 a[3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
        const Point3 b[3] = {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
        near.set(0, nullptr, a, a, 0.0f, 1.0f, 0.0f);
        far.set(1, nullptr, b, b, 0.0f, 1.0f, 0.0f);
        list.reset(0.0f, 1.0f);
    }
};

TEST_F(HitListInsert, NearerFaceSplitsTheSegmentItCovers) {
    list.insert(o, d, &far, 0.0f, 1.0f, 2.0f, 2.0f);
    list.insert(o, d, &near, 0.25f, 0.5f, 1.0f, 1.0f);
    ASSERT_EQ(list.segmentCount(), 3);
    const TimeSegment* s = list.first;
    EXPECT_EQ(s->face, &far);
    EXPECT_EQ(s->end, 0.25f);
    EXPECT_EQ(s->next->face, &near);
    EXPECT_EQ(s->next->next->face, &far);
    EXPECT_EQ(s->next->next->end, 1.0f);
    // A farther face changes nothing, nor does one at the same distances.
    list.insert(o, d, &far, 0.0f, 1.0f, 2.0f, 2.0f);
    EXPECT_EQ(list.segmentCount(), 3);
}

TEST_F(HitListInsert, CrossingDistanceLinesSplitAtTheCrossing) {
    MBTreeFace tilted = near; // the distances below are given, not computed from the face
    list.insert(o, d, &far, 0.0f, 1.0f, 2.0f, 2.0f);
    list.insert(o, d, &tilted, 0.0f, 1.0f, 1.0f, 3.0f); // crosses 2 at t = 0.5
    ASSERT_EQ(list.segmentCount(), 2);
    EXPECT_EQ(list.first->face, &tilted);
    EXPECT_NEAR(list.first->end, 0.5f, 1e-6f);
    EXPECT_NEAR(list.first->endDistance, 2.0f, 1e-5f);
    EXPECT_EQ(list.first->next->face, &far);
}

TEST_F(HitListInsert, PiecesShorterThanAMicrosecondAreNotSplitOff) {
    list.insert(o, d, &far, 0.0f, 1.0f, 2.0f, 2.0f);
    list.insert(o, d, &near, 0.0000005f, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(list.segmentCount(), 1);
    EXPECT_EQ(list.first->face, &near);
    EXPECT_EQ(list.first->start, 0.0f);
}

} // namespace
