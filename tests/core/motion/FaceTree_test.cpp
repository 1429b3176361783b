#include "core/motion/FaceTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "MotionFixtures.h"

using namespace motiontest;

namespace {

Nearest bruteForce(const std::vector<const MovingFace*>& faces, const TimedRay& r) {
    return motiontest::bruteForce(faces, r, r.time, &FaceTree::intersectFace);
}

double faceDistance(const MovingFace& f, const TimedRay& r) {
    return bruteForce({&f}, r).t;
}

struct EqualityCase {
    const char* name;
    int triangles;
    int rays;
    int threads;
    Motion motion;
};

class FaceTreeEquality : public ::testing::TestWithParam<EqualityCase> {};

// The tree's nearest hit equals the brute-force one: the same face (or, for a near tie, a face
// at the same distance), distances within 1e-5 relative.
TEST_P(FaceTreeEquality, NearestHitEqualsBruteForce) {
    const EqualityCase& c = GetParam();
    ProcessorCount processors(c.threads);
    const auto tris = movingTriangles(c.triangles, 0.6f / std::cbrt(float(c.triangles) / 1000.0f),
                                      c.motion, 17u + static_cast<unsigned>(c.triangles));
    FaceTree tree;
    const auto faces = addAll(tree, tris);
    tree.build(ConsoleRef());
    ASSERT_TRUE(tree.hasRoot());
    const auto rays = timedRays(c.rays, 99u);
    std::vector<Nearest> expected(rays.size());
    parallelFor(rays.size(), [&](std::size_t i) { expected[i] = bruteForce(faces, rays[i]); });

    int hits = 0;
    for (std::size_t i = 0; i < rays.size(); i++) {
        const TimedRay& r = rays[i];
        FaceTreeHit hit;
        const bool found =
            tree.intersectRay(r.ray.origin, r.ray.direction, r.ray.tmin, r.ray.tmax, r.time, hit);
        ASSERT_EQ(found, expected[i].face != nullptr) << "ray " << i;
        if (!found)
            continue;
        hits++;
        const double tolerance = 1e-5 * std::max(1.0, std::fabs(expected[i].t));
        ASSERT_NEAR(hit.t, expected[i].t, tolerance) << "ray " << i;
        if (hit.face != expected[i].face) {
            ASSERT_NEAR(faceDistance(*hit.face, r), expected[i].t, tolerance) << "ray " << i;
        }
        ASSERT_NEAR(hit.w + hit.u + hit.v, 1.0f, 1e-6f);
    }
    EXPECT_GT(hits, c.rays / 20);
}

INSTANTIATE_TEST_SUITE_P(
    Soups, FaceTreeEquality,
    ::testing::Values(EqualityCase{"Translation10k1", 10000, 3000, 1, Motion::Translation},
                      EqualityCase{"Translation10k15", 10000, 3000, 15, Motion::Translation},
                      EqualityCase{"Random10k1", 10000, 3000, 1, Motion::Random},
                      EqualityCase{"Random10k15", 10000, 3000, 15, Motion::Random},
                      EqualityCase{"Rotation10k1", 10000, 3000, 1, Motion::Rotation},
                      EqualityCase{"Rotation10k15", 10000, 3000, 15, Motion::Rotation},
                      EqualityCase{"Translation1M15", 1000000, 150, 15, Motion::Translation},
                      // A million turning faces, each cut into many parts: fewer rays, as each
                      // brute-force answer tests every face.
                      EqualityCase{"Rotation1M15", 1000000, 60, 15, Motion::Rotation}),
    [](const ::testing::TestParamInfo<EqualityCase>& info) { return info.param.name; });

// One triangle in the plane z = 0 over x, y in [0, 1], seen from above at (0.25, 0.25).
struct SingleFace : ::testing::Test {
    FaceTree tree;
    const Point3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

    bool hitAt(float time, float x = 0.25f, float y = 0.25f) {
        FaceTreeHit hit;
        return tree.intersectRay(Point3(x, y, 5), Point3(0, 0, -2), 0.0, 1e18, time, hit);
    }
};

TEST_F(SingleFace, StillFaceIsHitAtEveryTimeOfItsInterval) {
    ASSERT_NE(tree.addFace(0, nullptr, tri, tri, 0.2f, 0.6f), nullptr);
    tree.build(ConsoleRef());
    for (float t : {0.2f, 0.3f, 0.45f, 0.6f})
        EXPECT_TRUE(hitAt(t)) << t;
    for (float t : {0.0f, 0.19f, 0.61f, 1.0f})
        EXPECT_FALSE(hitAt(t)) << t;
    FaceTreeHit hit;
    ASSERT_TRUE(tree.intersectRay(Point3(0.25f, 0.25f, 5), Point3(0, 0, -2), 0.0, 1e18, 0.3f, hit));
    EXPECT_DOUBLE_EQ(hit.t, 2.5); // along the given direction
    EXPECT_FLOAT_EQ(hit.u, 0.25f);
    EXPECT_FLOAT_EQ(hit.v, 0.25f);
}

TEST_F(SingleFace, FaceOfOneMomentIsHitOnlyAtThatTime) {
    MovingFace* f = tree.addFace(0, nullptr, tri, tri, 0.5f, 0.5f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->scale, 0.0f);
    tree.build(ConsoleRef());
    EXPECT_TRUE(hitAt(0.5f));
    EXPECT_FALSE(hitAt(0.49f));
    EXPECT_FALSE(hitAt(0.51f));
}

TEST_F(SingleFace, MovingFaceIsHitWhereItIsAtTheRayTime) {
    const Point3 moved[3] = {tri[0] + Point3(2, 0, 0), tri[1] + Point3(2, 0, 0),
                             tri[2] + Point3(2, 0, 0)};
    tree.addFace(0, nullptr, tri, moved, 0.0f, 1.0f);
    tree.build(ConsoleRef());
    EXPECT_TRUE(hitAt(0.0f, 0.25f));
    EXPECT_FALSE(hitAt(1.0f, 0.25f));
    EXPECT_TRUE(hitAt(1.0f, 2.25f)); // exactly at the end time
    EXPECT_TRUE(hitAt(0.5f, 1.25f));
    EXPECT_FALSE(hitAt(0.5f, 0.2f));
}

TEST_F(SingleFace, DegenerateAtOneTimeIsStoredAtBothDropped) {
    const Point3 line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_NE(tree.addFace(0, nullptr, line, tri, 0.0f, 1.0f), nullptr);
    EXPECT_EQ(tree.addFace(1, nullptr, line, line, 0.0f, 1.0f), nullptr);
    const Point3 bad[3] = {{std::nanf(""), 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(tree.addFace(2, nullptr, bad, tri, 0.0f, 1.0f), nullptr);
    EXPECT_EQ(tree.addFace(3, nullptr, tri, tri, 1.0f, 0.0f), nullptr);
    EXPECT_EQ(tree.faceCount(), 1);
    tree.build(ConsoleRef());
    EXPECT_TRUE(hitAt(1.0f));
    EXPECT_FALSE(hitAt(0.0f)); // a line is never hit
}

TEST_F(SingleFace, ZeroOrNonFiniteDirectionsAndClearedTreesHitNothing) {
    tree.addFace(0, nullptr, tri, tri, 0.0f, 1.0f);
    tree.build(ConsoleRef());
    FaceTreeHit hit;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(tree.intersectRay(Point3(0.25f, 0.25f, 5), Point3(0, 0, 0), 0, 1e18, 0.5f, hit));
    EXPECT_FALSE(
        tree.intersectRay(Point3(0.25f, 0.25f, 5), Point3(0, nan, -1), 0, 1e18, 0.5f, hit));
    EXPECT_FALSE(tree.intersectRay(Point3(0.25f, 0.25f, 5), Point3(0, 0, -1), 0, 1e18, nan, hit));
    EXPECT_TRUE(hitAt(0.5f));
    tree.clear();
    EXPECT_FALSE(tree.hasRoot());
    EXPECT_FALSE(hitAt(0.5f));
}

TEST(FaceTree, EmptyTreeHasNoRootAndMisses) {
    FaceTree tree;
    RecordingConsole console;
    tree.build(ConsoleRef(&console));
    EXPECT_FALSE(tree.hasRoot());
    FaceTreeHit hit;
    EXPECT_FALSE(tree.intersectRay(Point3(0, 0, 5), Point3(0, 0, -1), 0, 1e18, 0.5f, hit));
}

// Faces that all move with one velocity: the root takes that velocity as its frame (also in
// the all-covering root cell), and no node below changes frame again.
TEST(FaceTree, UniformMotionChangesFrameOnceAtTheRoot) {
    ProcessorCount processors(4);
    const auto base = treetest::randomTriangles(5000, 0.05f, 5u);
    const Point3 v(1.5f, 0.0f, -0.5f);
    FaceTree tree;
    for (std::size_t i = 0; i < base.size(); i++) {
        const Point3 s[3] = {base[i].a, base[i].b, base[i].c};
        const Point3 e[3] = {base[i].a + v, base[i].b + v, base[i].c + v};
        tree.addFace(static_cast<int>(i), nullptr, s, e, 0.0f, 1.0f);
    }
    tree.build(ConsoleRef());
    const SpaceTimeNode* root = tree.root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isMoving());
    EXPECT_NEAR(root->velocity[0], 1.5f, 1e-5f);
    EXPECT_NEAR(root->velocity[1], 0.0f, 1e-5f);
    EXPECT_NEAR(root->velocity[2], -0.5f, 1e-5f);
    // In the moving frame the faces stay where they started.
    EXPECT_NEAR(root->box.max[0], 1.05f, 0.01f);
    int movingBelow = 0, nodes = 0;
    std::vector<const SpaceTimeNode*> stack{root};
    while (!stack.empty()) {
        const SpaceTimeNode* n = stack.back();
        stack.pop_back();
        nodes++;
        if (n != root && n->isMoving())
            movingBelow++;
        if (!n->isLeaf()) {
            if (n->below)
                stack.push_back(n->below);
            if (n->above)
                stack.push_back(n->above);
        }
    }
    EXPECT_GT(nodes, 100);
    EXPECT_EQ(movingBelow, 0);
}

// An aborted build leaves a partial tree that any ray may still query.
TEST(FaceTree, AbortedBuildIsSafeToTrace) {
    ProcessorCount processors(4);
    const auto tris = movingTriangles(20000, 0.05f, Motion::Random, 3u);
    FaceTree tree;
    const auto faces = addAll(tree, tris);
    RecordingConsole console;
    console.abortAfterPolls = 40;
    tree.build(ConsoleRef(&console));
    const auto rays = timedRays(2000, 4u);
    for (const TimedRay& r : rays) {
        FaceTreeHit hit;
        if (tree.intersectRay(r.ray.origin, r.ray.direction, r.ray.tmin, r.ray.tmax, r.time, hit)) {
            EXPECT_NEAR(faceDistance(*hit.face, r), hit.t, 1e-5 * std::max(1.0, hit.t));
        }
    }
}

// The nearest face by the exact test of every face, on the ray as the tree sets it up (its
// direction made unit in double precision), so that answers agree to the last bit.
Nearest exactNearest(const std::vector<const MovingFace*>& faces, const TimedRay& r) {
    SpaceTimeRay ray;
    double length;
    Nearest n;
    if (!ray.set(r.ray.origin, r.ray.direction, length))
        return n;
    for (const MovingFace* f : faces) {
        double t, u, v;
        if (FaceTree::intersectFace(*f, ray.origin, ray.dir, r.time, r.ray.tmin * length,
                                    r.ray.tmax * length, n.t, t, u, v)) {
            n.t = t;
            n.face = f;
        }
    }
    if (n.face)
        n.t /= length;
    return n;
}

// Rays aimed next to the corners and edges of moving faces at random times, where the face
// test's answer turns on more bits than single precision holds: the tree, which tests a leaf's
// faces eight at a time in single precision before the exact test, answers what the exact test
// of every face answers.
TEST(FaceTree, RaysAtCornersAndEdgesFindWhatTestingEveryFaceFinds) {
    // Just inside and just outside the corners and edges, by less than single precision
    // tells apart, and the middle.
    constexpr double e = 1e-8;
    const double weights[13][2] = {{e, e},          {-e, -e},        {1 - 2 * e, e},
                                   {1 + e, 0},      {e, 1 - 2 * e},  {0, 1 + e},
                                   {0.5, e},        {0.5, -e},       {e, 0.5},
                                   {-e, 0.5},       {0.5 - e, 0.5 - e}, {0.5 + e, 0.5},
                                   {0.3, 0.3}};
    for (Motion motion : {Motion::Translation, Motion::Random, Motion::Rotation}) {
        const auto tris = movingTriangles(1500, 0.05f, motion, 5u);
        FaceTree tree;
        const auto faces = addAll(tree, tris);
        tree.build(ConsoleRef());
        std::mt19937 rng(8);
        std::uniform_real_distribution<float> time(0.0f, 1.0f), offset(-1.5f, 1.5f);
        int aimedHits = 0;
        for (std::size_t i = 0; i < faces.size(); i += 5) {
            const MovingFace& f = *faces[i];
            const float t = i % 4 == 0 ? 0.0f : i % 4 == 1 ? 1.0f : time(rng);
            FaceAtTime at;
            faceAtTime(f, t, at);
            for (const auto& w : weights) {
                Point3 target;
                for (int k = 0; k < 3; k++)
                    target[k] = static_cast<float>(at.a[k] + w[0] * at.e1[k] + w[1] * at.e2[k]);
                TimedRay r;
                r.ray.origin = target + Point3(offset(rng), offset(rng), offset(rng));
                r.ray.direction = target - r.ray.origin;
                r.time = t;
                const Nearest want = exactNearest(faces, r);
                FaceTreeHit hit;
                const bool found = tree.intersectRay(r.ray.origin, r.ray.direction, r.ray.tmin,
                                                     r.ray.tmax, r.time, hit);
                ASSERT_EQ(found, want.face != nullptr) << motionName(motion) << " face " << i;
                if (!found)
                    continue;
                aimedHits += want.face == &f;
                ASSERT_EQ(hit.face, want.face) << motionName(motion) << " face " << i;
                ASSERT_EQ(hit.t, want.t);
            }
        }
        EXPECT_GT(aimedHits, 1000) << motionName(motion);
    }
}

TEST(FaceTree, BuildLogsItsStepsAndFigures) {
    const auto tris = movingTriangles(3000, 0.05f, Motion::Random, 8u);
    FaceTree tree;
    addAll(tree, tris);
    RecordingConsole console;
    tree.build(ConsoleRef(&console));
    std::vector<std::string> texts;
    for (const auto& l : console.lines) {
        EXPECT_EQ(l.level, 500);
        texts.push_back(l.text.substr(0, l.text.find_first_of("0123456789")));
    }
    const std::vector<std::string> expected = {
        "Creating and initializing ",      "Allocating memory for build data of ",
        "Initializing face build data.\n", "Creating 'done' event.\n",
        "Starting first thread.\n",        "Waiting for thread completion.\n",
        "Releasing thread resources.\n",   "Number of node faces: ",
        "Number of tree nodes: ",          "Max tree depth: "};
    EXPECT_EQ(texts, expected);
    // Faces in whole blocks of 20000 records of 92 bytes with 20 bytes of header.
    EXPECT_GE(tree.memoryUsed(), std::size_t(20 + 20000 * 92 + 20 + 20000 * 72 + 20 + 20000 * 4));
}

} // namespace
