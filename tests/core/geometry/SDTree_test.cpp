#include "core/geometry/SDTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "TreeFixtures.h"
#include "platform/Processors.h"

using namespace treetest;

namespace {

// Sets the processor count that the build sees for one test.
class ProcessorCount {
public:
    explicit ProcessorCount(int count) { platform::setProcessorCountOverride(count); }
    ~ProcessorCount() { platform::setProcessorCountOverride(0); }
};

std::vector<const SDTreeFace*> addAll(SDTree& tree, const std::vector<Triangle>& tris) {
    std::vector<const SDTreeFace*> faces;
    for (std::size_t i = 0; i < tris.size(); i++)
        if (const SDTreeFace* f = tree.addFace(static_cast<int>(i), nullptr, tris[i].a,
                                               tris[i].b, tris[i].c))
            faces.push_back(f);
    return faces;
}

// The brute-force answers for all rays, computed on all cores.
std::vector<Nearest> bruteForceAll(const std::vector<const SDTreeFace*>& faces,
                                   const std::vector<TestRay>& rays) {
    std::vector<Nearest> out(rays.size());
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; k++)
        pool.emplace_back([&, k] {
            for (std::size_t i = k; i < rays.size(); i += threads)
                out[i] = bruteForce(faces, rays[i]);
        });
    for (std::thread& t : pool)
        t.join();
    return out;
}

// Traces every ray and counts the ones whose answer differs from the reference, reporting
// the first few. With `acceptTies`, another face than the reference's counts as the same answer
// when it is hit at exactly the same distance (a ray through an edge or corner that faces
// share, found first in another leaf than the reference's face).
int countMismatches(const SDTree& tree, const std::vector<TestRay>& rays,
                    const std::vector<Nearest>& expected, bool acceptTies = false) {
    int mismatches = 0;
    for (std::size_t i = 0; i < rays.size(); i++) {
        SDTreeHit hit;
        const TestRay& r = rays[i];
        const bool found = tree.intersectRay(r.origin, r.direction, r.tmin, r.tmax, nullptr, hit);
        auto tiedFace = [&] {
            double t;
            return acceptTies && bruteForceFace(*hit.face, r, r.tmin, r.tmax, 1e30, t) &&
                   t == hit.t;
        };
        const bool same = found == (expected[i].face != nullptr) &&
                          (!found || (hit.t == expected[i].t &&
                                      (hit.face == expected[i].face || tiedFace())));
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << "ray " << i << ": tree " << (found ? hit.t : -1.0) << " face "
                          << (found ? hit.face->faceIndex : -1) << ", brute force "
                          << expected[i].t << " face "
                          << (expected[i].face ? expected[i].face->faceIndex : -1);
    }
    return mismatches;
}

struct AgreementCase {
    const char* name;
    int triangles;
    float size;
    int rays;
    int multithreaded;
    int processors;
    bool withConsole;
};

class SDTreeAgreement : public testing::TestWithParam<AgreementCase> {};

TEST_P(SDTreeAgreement, HitsEqualBruteForce) {
    const AgreementCase& c = GetParam();
    ProcessorCount processors(c.processors);
    SDTree tree;
    tree.setMultithreaded(c.multithreaded);
    const auto faces = addAll(tree, randomTriangles(c.triangles, c.size, 7));
    RecordingConsole console;
    tree.build(c.withConsole ? &console : nullptr);
    ASSERT_TRUE(tree.hasRoot());
    EXPECT_GT(tree.leafCount(), 1);

    const auto rays = randomRays(c.rays, 11);
    const auto expected = bruteForceAll(faces, rays);
    const auto hits = std::count_if(expected.begin(), expected.end(),
                                    [](const Nearest& n) { return n.face != nullptr; });
    EXPECT_GT(hits, c.rays / 4) << "the scene should stop a good share of the rays";
    EXPECT_EQ(countMismatches(tree, rays, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(
    RandomSoups, SDTreeAgreement,
    testing::Values(AgreementCase{"BuiltOnTheCallingThread", 10000, 0.06f, 100000, 0, 1, true},
                    AgreementCase{"OneBuilderThread", 10000, 0.06f, 100000, 1, 1, true},
                    // No console: the builders' console calls must do nothing.
                    AgreementCase{"FifteenBuilderThreads", 100000, 0.025f, 100000, 1, 15, false}),
    [](const testing::TestParamInfo<AgreementCase>& info) { return info.param.name; });

// A wavy grid mesh of 2 * cells^2 faces (shared edges and corners) over [0, 1]^2 scaled by
// `scale` and moved by `offset` on every axis, and rays at it from around its centre: aimed
// exactly at its vertices and edge midpoints, every fourth grazing, every fifth with an
// interval that ends at the surface, give or take a little.
struct WavyGrid {
    float offset, scale;
    int cells = 40;

    Point3 vertex(int i, int j) const {
        const float x = static_cast<float>(i) / cells, y = static_cast<float>(j) / cells;
        const float z = 0.05f * std::sin(9.0f * x) * std::cos(7.0f * y);
        return Point3(offset + scale * x, offset + scale * y, offset + scale * z);
    }

    std::vector<Triangle> triangles() const {
        std::vector<Triangle> tris;
        for (int i = 0; i < cells; i++)
            for (int j = 0; j < cells; j++) {
                tris.push_back({vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1)});
                tris.push_back({vertex(i, j), vertex(i + 1, j + 1), vertex(i, j + 1)});
            }
        return tris;
    }

    std::vector<TestRay> aimedRays(int count, unsigned seed) const {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<TestRay> rays;
        const Point3 centre = vertex(cells / 2, cells / 2);
        for (int n = 0; n < count; n++) {
            const int i = 1 + static_cast<int>(rng() % (cells - 1));
            const int j = 1 + static_cast<int>(rng() % (cells - 1));
            Point3 target = vertex(i, j);
            if (n % 3 == 1)
                target = (vertex(i, j) + vertex(i + 1, j)) * 0.5f;
            else if (n % 3 == 2)
                target = (vertex(i, j) + vertex(i + 1, j + 1)) * 0.5f;
            TestRay r;
            Point3 from(unit(rng), unit(rng), n % 4 == 0 ? 0.02f * unit(rng) : unit(rng));
            from = centre + from * scale * 2.0f;
            r.origin = from;
            r.direction = Normalize(target - from);
            if (n % 5 == 0)
                r.tmax = Length(target - from) * (1.0 + 1e-7 * unit(rng));
            rays.push_back(r);
        }
        return rays;
    }
};

// Faces are first screened eight at a time in single precision; the screen must never drop a
// face that the exact test accepts. The grid near and far from the origin and at small and
// large scales, all in one leaf so that the answers come from the leaf test alone, with its
// vertex, edge and grazing rays.
TEST(SDTree, ScreeningKeepsEveryFaceTheExactTestAccepts) {
    const struct {
        const char* name;
        WavyGrid grid;
    } scenes[] = {
        {"unit grid at the origin", {0.0f, 1.0f}},
        {"far from the origin", {20000.0f, 1.0f}},
        {"tiny", {0.0f, 1e-3f}},
        {"huge and far", {3e6f, 1e4f}},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.name);
        SDTree tree;
        tree.setMinLeafSize(1e30f); // every node is a leaf
        const auto faces = addAll(tree, scene.grid.triangles());
        tree.build(nullptr);
        ASSERT_EQ(tree.leafCount(), 1);

        const auto rays = scene.grid.aimedRays(6000, 5);
        const auto expected = bruteForceAll(faces, rays);
        const auto hits = std::count_if(expected.begin(), expected.end(),
                                        [](const Nearest& n) { return n.face != nullptr; });
        EXPECT_GT(hits, 2000);
        EXPECT_EQ(countMismatches(tree, rays, expected), 0);
    }
}

// Where two faces are hit within a few float steps of each other, single precision cannot tell
// which is nearer, and where a ray passes within a float step of an edge it cannot tell whether
// the face is hit: the exact test has to decide both. The grid with a second layer of the same
// faces a float step above, exactly on top, and tilted through it so that the layers cross;
// vertex and edge rays from both sides, first all in one leaf (the answers come from the leaf
// test alone, in the faces' order), then in a tree of many leaves.
TEST(SDTree, NearTiesAndNearEdgesAreLeftToTheExactTest) {
    const WavyGrid grid{0.0f, 1.0f};
    const std::vector<Triangle> base = grid.triangles();
    auto layered = [&](auto move) {
        std::vector<Triangle> tris = base;
        for (const Triangle& t : base)
            tris.push_back({move(t.a), move(t.b), move(t.c)});
        return tris;
    };
    const struct {
        const char* name;
        std::vector<Triangle> tris;
    } scenes[] = {
        {"a float step above", layered([](Point3 p) {
             p.z = std::nextafter(p.z, 1.0f);
             return p;
         })},
        {"exactly on top", layered([](Point3 p) { return p; })},
        {"crossing", layered([](Point3 p) {
             p.z += 1e-6f * (p.x - 0.5f);
             return p;
         })},
    };
    for (const auto& scene : scenes) {
        const auto rays = grid.aimedRays(6000, 9);
        for (const bool oneLeaf : {true, false}) {
            SCOPED_TRACE(std::string(scene.name) + (oneLeaf ? ", one leaf" : ", many leaves"));
            SDTree tree;
            if (oneLeaf)
                tree.setMinLeafSize(1e30f);
            const auto faces = addAll(tree, scene.tris);
            tree.build(nullptr);
            ASSERT_EQ(tree.leafCount() == 1, oneLeaf);
            const auto expected = bruteForceAll(faces, rays);
            EXPECT_GT(std::count_if(expected.begin(), expected.end(),
                                    [](const Nearest& n) { return n.face != nullptr; }),
                      2000);
            EXPECT_EQ(countMismatches(tree, rays, expected, !oneLeaf), 0);
        }
    }
}

// Far from the origin a float step is a good part of a face, so the boxes of the face parts on
// either side of a split plane must hold the whole exact part, whatever the rounding of the cut
// points: grids there, built into trees of many leaves on the calling thread and on builder
// threads, answer every ray as brute force does.
TEST(SDTree, FacesFarFromTheOriginAreFoundInEveryLeafTheyCross) {
    ProcessorCount processors(8);
    const struct {
        std::string name;
        WavyGrid grid;
    } scenes[] = {
        {"grid at 2e4", {2e4f, 1.0f}},
        {"grid at 1e5", {1e5f, 1.0f}},
        {"wide grid at 1e5", {1e5f, 30.0f}},
    };
    for (const auto& scene : scenes) {
        SDTree tree;
        const auto faces = addAll(tree, scene.grid.triangles());
        const auto rays = scene.grid.aimedRays(6000, 5);
        const auto expected = bruteForceAll(faces, rays);
        const auto hits = std::count_if(expected.begin(), expected.end(),
                                        [](const Nearest& n) { return n.face != nullptr; });
        for (int multithreaded : {0, 1}) {
            SCOPED_TRACE(scene.name + (multithreaded ? ", builder threads" : ", calling thread"));
            EXPECT_GT(hits, 1000);
            tree.setMultithreaded(multithreaded);
            tree.build(nullptr);
            EXPECT_GT(tree.leafCount(), 20);
            EXPECT_EQ(countMismatches(tree, rays, expected, true), 0);
        }
    }
}

// The root's cell is the empty box, whose sides lie at +-1e20. Faces that reach exactly to one
// of them leave the root no tighter than its cell on that side; rays into such a tree still
// find what brute force finds.
TEST(SDTree, RootThatReachesTheEmptyBoxSideAnswersAsBruteForce) {
    constexpr float kScale = 1e18f;
    auto far = [&](const Point3& p) {
        return Point3(Box::kEmptyMin + (p.x + 2.0f) * kScale, p.y * kScale, p.z * kScale);
    };
    std::vector<Triangle> tris;
    for (const Triangle& t : randomTriangles(4000, 0.05f, 11))
        tris.push_back({far(t.a), far(t.b), far(t.c)});
    tris.push_back({{Box::kEmptyMin, 0, 0}, far({-0.9f, 0.1f, 0}), far({-0.9f, 0, 0.1f})});
    std::vector<TestRay> rays = randomRays(6000, 12);
    for (TestRay& r : rays) {
        r.origin = far(r.origin);
        r.tmax = r.tmax == 1e18 ? 1e30 : r.tmax * kScale;
    }
    SDTree tree;
    const auto faces = addAll(tree, tris);
    ASSERT_EQ(faces.size(), tris.size());
    tree.build(nullptr);
    EXPECT_GT(tree.leafCount(), 20);
    ASSERT_EQ(tree.nodes()[0].flags & kSideBits, kSideBits & ~SIDE_MIN_X);
    const auto expected = bruteForceAll(faces, rays);
    EXPECT_GT(std::count_if(expected.begin(), expected.end(),
                            [](const Nearest& n) { return n.face != nullptr; }),
              500);
    EXPECT_EQ(countMismatches(tree, rays, expected, true), 0);
}

// A digest of the whole flat tree: every node record in order, and each leaf's faces in the
// order they are tested.
std::uint64_t treeDigest(const SDTree& tree) {
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&h](std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (const SDTreeNode& n : tree.nodes()) {
        std::uint32_t words[4];
        std::memcpy(words, &n, sizeof words);
        for (std::uint32_t w : words)
            add(w);
        if (n.isLeaf())
            for (const SDTreeFace* f : tree.leafFaces(n))
                add(static_cast<std::uint32_t>(f->faceIndex));
    }
    return h;
}

// The tree does not depend on how many threads build it, nor on how they share the work; the
// digests are those of the tree this build has always made for these scenes (its splits, leaf
// sizes, node order and the order of each leaf's faces).
TEST(SDTree, EveryThreadCountBuildsTheSameTree) {
    struct Scene {
        int triangles;
        float size;
        unsigned seed;
        std::size_t nodes;
        int entries;
        std::uint64_t digest;
    };
    const Scene scenes[] = {
        {30000, 0.05f, 31, 7327, 66885, 0x2707f778a311c713ull},
        {5000, 0.3f, 32, 5337, 54220, 0xb4caffdee6d233fdull},
        {200, 0.5f, 33, 165, 896, 0x8f1f23932d87ef51ull},
    };
    for (const Scene& scene : scenes) {
        const auto tris = randomTriangles(scene.triangles, scene.size, scene.seed);
        for (int processors : {1, 3, 8}) {
            for (int multithreaded : {0, 1}) {
                SCOPED_TRACE(std::to_string(scene.triangles) + " triangles, " +
                             std::to_string(processors) + " processors" +
                             (multithreaded ? ", builder threads" : ", calling thread"));
                ProcessorCount count(processors);
                SDTree tree;
                tree.setMultithreaded(multithreaded);
                addAll(tree, tris);
                tree.build(nullptr);
                EXPECT_EQ(tree.nodes().size(), scene.nodes);
                EXPECT_EQ(tree.leafEntryCount(), scene.entries);
                EXPECT_EQ(treeDigest(tree), scene.digest);
            }
        }
    }
}

TEST(SDTree, RebuildOnTheSameFacesGivesTheSameAnswers) {
    SDTree tree;
    const auto faces = addAll(tree, randomTriangles(3000, 0.1f, 3));
    const auto rays = randomRays(5000, 5);
    const auto expected = bruteForceAll(faces, rays);
    tree.build(nullptr);
    EXPECT_EQ(countMismatches(tree, rays, expected), 0);
    tree.build(nullptr);
    EXPECT_EQ(countMismatches(tree, rays, expected), 0);
}

TEST(SDTree, EmptyTreeHasNoRootAndNoHits) {
    SDTree tree;
    RecordingConsole console;
    tree.build(&console);
    EXPECT_FALSE(tree.hasRoot());
    EXPECT_TRUE(console.lines.empty());
    SDTreeHit hit;
    EXPECT_FALSE(tree.intersectRay({0, 0, -1}, {0, 0, 1}, 0, 1e18, nullptr, hit));
}

TEST(SDTree, FacesThatCannotBeIntersectedAreNotStored) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        Triangle tri;
    } cases[] = {
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
        {"two equal corners", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
        {"normal below 1e-12", {{0, 0, 0}, {1e-7f, 0, 0}, {0, 1e-7f, 0}}},
        {"not a number", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}},
        {"infinite corner", {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}}},
    };
    for (const auto& c : cases) {
        SDTree tree;
        EXPECT_EQ(tree.addFace(0, nullptr, c.tri.a, c.tri.b, c.tri.c), nullptr) << c.name;
        EXPECT_EQ(tree.faceCount(), 0) << c.name;
    }
    SDTree tree;
    const SDTreeFace* f = tree.addFace(4, nullptr, {1, 0, 0}, {3, 0, 0}, {1, 2, 0});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->faceIndex, 4);
    EXPECT_EQ(f->e1, Point3(2, 0, 0));
    EXPECT_EQ(f->e2, Point3(0, 2, 0));
    EXPECT_EQ(f->normal, Point3(0, 0, 4));
}

TEST(SDTree, OneFaceMakesALeafRootWithEverySideBit) {
    SDTree tree;
    tree.addFace(0, nullptr, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    tree.build(nullptr);
    ASSERT_EQ(tree.nodes().size(), 1u);
    const SDTreeNode& root = tree.nodes()[0];
    EXPECT_TRUE(root.isLeaf());
    EXPECT_EQ(root.flags, kSideBits | kNodeLeaf);
    EXPECT_EQ(root.faceCount, 1);
    EXPECT_EQ(tree.maxDepth(), 1);
}

TEST(SDTree, LeafThresholdGrowsWithDepth) {
    SDTree tree; // 60 levels, coefficient 2.0
    const struct {
        int depth, threshold;
    } cases[] = {{1, 3}, {10, 21}, {29, 59}, {30, 61}, {40, 881}};
    for (const auto& c : cases)
        EXPECT_EQ(tree.leafThreshold(c.depth), c.threshold) << "depth " << c.depth;
}

TEST(SDTree, SettingsOutsideTheirRangesAreClamped) {
    SDTree tree;
    tree.setMaxLevels(100000);
    EXPECT_EQ(tree.maxLevels(), SDTree::kMaxLevelsLimit);
    tree.setMaxLevels(-3);
    EXPECT_EQ(tree.maxLevels(), 1);
    tree.setMinLeafSize(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(tree.minLeafSize(), 0.0f);
    tree.setFaceLevelCoeff(-1.0f);
    EXPECT_EQ(tree.faceLevelCoeff(), 0.0f);
}

// Two faces at either end of x and one standing in the plane x = 0.5, where the root splits.
TEST(SDTree, FaceInTheSplitPlaneLandsOnBothSides) {
    SDTree tree;
    tree.addFace(0, nullptr, {0, 0, 0}, {0.2f, 0, 0}, {0, 0.2f, 0.2f});
    tree.addFace(1, nullptr, {1, 0, 0}, {0.8f, 0, 0}, {1, 0.2f, 0.2f});
    const SDTreeFace* inPlane =
        tree.addFace(2, nullptr, {0.5f, 0, 0}, {0.5f, 0.2f, 0}, {0.5f, 0, 0.2f});
    tree.build(nullptr);

    const auto nodes = tree.nodes();
    ASSERT_EQ(nodes.size(), 3u);
    ASSERT_FALSE(nodes[0].isLeaf());
    EXPECT_EQ(nodes[0].axis(), 0);
    EXPECT_EQ(nodes[0].split, 0.5f);
    ASSERT_EQ(tree.below(0), 1u) << "the side below is the next node";
    ASSERT_EQ(tree.above(0), 2u);
    const SDTreeNode& below = nodes[tree.below(0)];
    const SDTreeNode& above = nodes[tree.above(0)];
    for (const SDTreeNode* leaf : {&below, &above}) {
        ASSERT_TRUE(leaf->isLeaf());
        ASSERT_EQ(leaf->faceCount, 2);
        const auto faces = tree.leafFaces(*leaf);
        EXPECT_TRUE(faces[0] == inPlane || faces[1] == inPlane);
    }
    // The face parts in the plane reach it from either side: neither leaf is tighter there
    // than its cell.
    EXPECT_FALSE(below.flags & SIDE_MAX_X);
    EXPECT_FALSE(above.flags & SIDE_MIN_X);

    // The face is found from either side.
    SDTreeHit hit;
    ASSERT_TRUE(tree.intersectRay({0.3f, 0.05f, 0.05f}, {1, 0, 0}, 0, 1e18, nullptr, hit));
    EXPECT_EQ(hit.face, inPlane);
    ASSERT_TRUE(tree.intersectRay({0.7f, 0.05f, 0.05f}, {-1, 0, 0}, 0, 1e18, nullptr, hit));
    EXPECT_EQ(hit.face, inPlane);
}

// The triangle (0,0,0) (1,0,0) (0,1,0) in the plane z = 0, seen from above.
TEST(SDTree, FaceTestBoundaries) {
    SDTree tree;
    const SDTreeFace* face = tree.addFace(0, nullptr, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    tree.build(nullptr);
    const struct {
        const char* name;
        Point3 origin, direction;
        double tmin, tmax;
        const SDTreeFace* skip;
        bool hits;
    } cases[] = {
        {"inside", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 1e18, nullptr, true},
        {"on the edge v = 0", {0.5f, 0, 1}, {0, 0, -1}, 0, 1e18, nullptr, true},
        {"on the edge u = 0", {0, 0.5f, 1}, {0, 0, -1}, 0, 1e18, nullptr, true},
        {"on the edge u + v = 1", {0.5f, 0.5f, 1}, {0, 0, -1}, 0, 1e18, nullptr, true},
        {"on a corner", {1, 0, 1}, {0, 0, -1}, 0, 1e18, nullptr, true},
        {"just outside", {0.51f, 0.5f, 1}, {0, 0, -1}, 0, 1e18, nullptr, false},
        {"from below", {0.25f, 0.25f, -1}, {0, 0, 1}, 0, 1e18, nullptr, true},
        {"t equals tmax", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 1, nullptr, false},
        {"t equals tmin", {0.25f, 0.25f, 1}, {0, 0, -1}, 1, 1e18, nullptr, false},
        {"t just inside tmax", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 1.000001, nullptr, true},
        {"behind the origin", {0.25f, 0.25f, 1}, {0, 0, 1}, 0, 1e18, nullptr, false},
        {"parallel in the plane", {-1, 0.25f, 0}, {1, 0, 0}, 0, 1e18, nullptr, false},
        {"almost parallel", {-1, 0.25f, 1e-13f}, {1, 0, -1e-13f}, 0, 1e18, nullptr, false},
        {"skipped face", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 1e18, face, false},
        {"oblique, axis-free", {-0.5f, -0.5f, 1}, Normalize({0.75f, 0.75f, -1}), 0, 1e18, nullptr,
         true},
        {"not a number interval", {0.25f, 0.25f, 1}, {0, 0, -1},
         std::numeric_limits<double>::quiet_NaN(), 1e18, nullptr, false},
    };
    for (const auto& c : cases) {
        SDTreeHit hit;
        EXPECT_EQ(tree.intersectRay(c.origin, c.direction, c.tmin, c.tmax, c.skip, hit), c.hits)
            << c.name;
    }

    SDTreeHit hit;
    ASSERT_TRUE(tree.intersectRay({0.25f, 0.5f, 2}, {0, 0, -1}, 0, 1e18, nullptr, hit));
    EXPECT_EQ(hit.face, face);
    EXPECT_DOUBLE_EQ(hit.t, 2.0);
    EXPECT_FLOAT_EQ(hit.u, 0.25f);
    EXPECT_FLOAT_EQ(hit.v, 0.5f);
    EXPECT_FLOAT_EQ(hit.w, 0.25f);
    EXPECT_EQ(hit.point(), Point3(0.25f, 0.5f, 0));
}

// A grid of faces in planes x = k; rays along the axes (zero on the other two axes) have to be
// clipped with the huge inverse and still find the nearest plane in either direction.
TEST(SDTree, RaysAlongAnAxisFindTheNearestFace) {
    SDTree tree;
    std::vector<const SDTreeFace*> walls;
    for (int k = 0; k < 200; k++) {
        const float x = static_cast<float>(k) * 0.1f;
        walls.push_back(tree.addFace(k, nullptr, {x, -1, -1}, {x, 3, -1}, {x, -1, 3}));
    }
    tree.build(nullptr);
    SDTreeHit hit;
    ASSERT_TRUE(tree.intersectRay({5.05f, 0, 0}, {1, 0, 0}, 0, 1e18, nullptr, hit));
    EXPECT_EQ(hit.face, walls[51]);
    ASSERT_TRUE(tree.intersectRay({5.05f, 0, 0}, {-1, 0, 0}, 0, 1e18, nullptr, hit));
    EXPECT_EQ(hit.face, walls[50]);
    // Parallel to every wall: nothing.
    EXPECT_FALSE(tree.intersectRay({5.05f, 0, 0}, {0, 1, 0}, 0, 1e18, nullptr, hit));
    EXPECT_FALSE(tree.intersectRay({5.05f, 0, 0}, {0, 0, -1}, 0, 1e18, nullptr, hit));
}

TEST(SDTree, AbortDuringTheBuildLeavesATreeThatIsSafeToTrace) {
    ProcessorCount processors(4);
    const auto tris = randomTriangles(20000, 0.05f, 21);
    const auto rays = randomRays(20000, 22);

    SDTree full;
    addAll(full, tris);
    full.build(nullptr);

    SDTree tree;
    const auto faces = addAll(tree, tris);
    RecordingConsole console;
    console.abortAfterPolls = 300; // some jobs have run, many have not
    tree.build(&console);
    EXPECT_EQ(console.getAbort(), 1);
    EXPECT_LT(tree.leafEntryCount(), full.leafEntryCount());
    // Subtrees that were never built are missing children, which read as 0; every child named
    // lies in the tree.
    int missingChildren = 0;
    const auto nodes = tree.nodes();
    for (std::uint32_t i = 0; i < nodes.size(); i++) {
        if (nodes[i].isLeaf())
            continue;
        for (const std::uint32_t child : {tree.below(i), tree.above(i)}) {
            EXPECT_LT(child, nodes.size()) << "node " << i;
            missingChildren += child == 0;
        }
    }
    EXPECT_GT(missingChildren, 0);

    const auto expected = bruteForceAll(faces, rays);
    int found = 0, missed = 0;
    for (std::size_t i = 0; i < rays.size(); i++) {
        SDTreeHit hit;
        const TestRay& r = rays[i];
        if (!tree.intersectRay(r.origin, r.direction, r.tmin, r.tmax, nullptr, hit)) {
            missed += expected[i].face != nullptr;
            continue;
        }
        // Whatever the incomplete tree answers is a real hit, never nearer than the nearest.
        double t;
        ASSERT_TRUE(bruteForceFace(*hit.face, r, r.tmin, r.tmax, 1e30, t)) << "ray " << i;
        EXPECT_EQ(t, hit.t);
        EXPECT_GE(hit.t, expected[i].t);
        found++;
    }
    EXPECT_GT(missed, 0) << "the aborted tree should lack part of the scene";
    SUCCEED() << found << " rays still hit";
}

// The walk over the faces asks the console for an abort every 5000 faces, counting down to the
// last face: with 12000 faces first after 2000 of them. An abort there keeps the records made
// so far, and the tree's box is theirs.
TEST(SDTree, AbortDuringTheFaceWalkKeepsTheFacesWalkedSoFar) {
    ProcessorCount processors(4);
    for (int multithreaded : {1, 0}) {
        SCOPED_TRACE(multithreaded ? "builder threads" : "calling thread");
        SDTree tree;
        tree.setMultithreaded(multithreaded);
        for (int i = 0; i < 12000; i++) {
            const float x = static_cast<float>(i);
            tree.addFace(i, nullptr, {x, 0, 0}, {x + 0.5f, 0, 0}, {x, 1, 0});
        }
        RecordingConsole console;
        console.setAbort(1); // answered by the first question
        tree.build(&console);
        EXPECT_FALSE(tree.hasRoot());
        EXPECT_EQ(tree.box().min[0], 0.0f);
        EXPECT_EQ(tree.box().max[0], 1999.5f);

        RecordingConsole quiet;
        tree.build(&quiet);
        EXPECT_TRUE(tree.hasRoot());
        EXPECT_EQ(tree.box().max[0], 11999.5f);
    }
}

TEST(SDTree, BuildLogsItsStepsAndStatistics) {
    ProcessorCount processors(2);
    const auto expectedStatus = [](bool threads) {
        std::vector<std::string> status;
        if (threads) {
            status.push_back("Creating and initializing 2 thread(s).\n");
            status.push_back("Allocating memory for build data of 3 faces (84 bytes, 0.0 MB).\n");
        }
        status.push_back("Initializing face build data.\n");
        if (threads) {
            status.push_back("Creating 'done' event.\n");
            status.push_back("Starting first thread.\n");
            status.push_back("Waiting for thread completion.\n");
            status.push_back("Releasing thread resources.\n");
        }
        status.push_back("Preparing faces for intersection tests.\n");
        return status;
    };
    const std::vector<std::string> statistics = {
        "SDTree statistics:\n",           "Total number of faces stored: 3\n",
        "Max tree depth: 2\n",            "Average tree depth: 2\n",
        "Number of tree nodes: 3\n",      "Number of tree faces: 4\n",
        "Number of tree leafs: 2\n",      "Average faces/leaf: 2\n",
    };

    for (int multithreaded : {1, 0}) {
        SCOPED_TRACE(multithreaded ? "builder threads" : "calling thread");
        SDTree tree;
        tree.setMultithreaded(multithreaded);
        tree.addFace(0, nullptr, {0, 0, 0}, {0.2f, 0, 0}, {0, 0.2f, 0.2f});
        tree.addFace(1, nullptr, {1, 0, 0}, {0.8f, 0, 0}, {1, 0.2f, 0.2f});
        tree.addFace(2, nullptr, {0.5f, 0, 0}, {0.5f, 0.2f, 0}, {0.5f, 0, 0.2f});
        RecordingConsole console;
        tree.build(&console);

        std::vector<std::string> expected = expectedStatus(multithreaded != 0);
        expected.insert(expected.end(), statistics.begin(), statistics.end());
        std::vector<std::string> texts;
        for (const auto& line : console.lines) {
            texts.push_back(line.text);
            EXPECT_EQ(line.channel, LOG_SYSTEM) << line.text;
        }
        EXPECT_EQ(texts, expected);
        const std::size_t statsAt = expected.size() - statistics.size();
        for (std::size_t i = 0; i < console.lines.size(); i++) {
            EXPECT_EQ(console.lines[i].level, i < statsAt ? 500 : 20) << console.lines[i].text;
            EXPECT_EQ(console.lines[i].indent, i <= statsAt ? 0 : 1) << console.lines[i].text;
        }
        EXPECT_EQ(console.indentLevel(), 0);
        EXPECT_EQ(console.getTotal(), 4) << "three faces, one cut in two";
    }
}

TEST(SDTree, MemoryFigureCountsWholeBlocksAndClearFreesThem) {
    SDTree tree;
    tree.addFace(0, nullptr, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    tree.build(nullptr);
    // One block of 20000 faces (56 bytes each), one node (40), one leaf entry (its pointer and
    // the group of lanes that holds its triangle, 384).
    EXPECT_EQ(tree.memoryUsed(), 1120020u + 40u + 8u + 384u);
    tree.clear();
    EXPECT_EQ(tree.memoryUsed(), 0u);
    EXPECT_FALSE(tree.hasRoot());
    SDTreeHit hit;
    EXPECT_FALSE(tree.intersectRay({0.2f, 0.2f, 1}, {0, 0, -1}, 0, 1e18, nullptr, hit));
}

} // namespace
