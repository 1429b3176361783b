#include "core/primitives/SDTree2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "../geometry/TreeFixtures.h"
#include "../motion/MotionFixtures.h"
#include "PrimitiveFixtures.h"

using namespace primtest;
using motiontest::ProcessorCount;
using motiontest::TimedRay;

namespace {

// Random triangles, each existing over a random part of [0, 1] (every fourth over all of it).
std::vector<TimedTriangle> timedTriangles(int count, float size, unsigned seed) {
    const auto base = treetest::randomTriangles(count, size, seed);
    std::mt19937 rng(seed + 3);
    std::uniform_real_distribution<float> time(0.0f, 1.0f);
    std::vector<TimedTriangle> out;
    for (std::size_t i = 0; i < base.size(); i++) {
        TimedTriangle t;
        t.a = base[i].a;
        t.b = base[i].b;
        t.c = base[i].c;
        if (i % 4 != 0) {
            const float x = time(rng), y = time(rng);
            t.t0 = std::min(x, y);
            t.t1 = std::max(x, y);
        }
        out.push_back(t);
    }
    return out;
}

struct Expected {
    const void* element = nullptr;
    double t = 1e30;
};

// Every triangle of the sets, and of the inner sets moved by their offsets.
struct Reference {
    struct Part {
        const TriangleSet* set;
        Point3 offset;
    };
    std::vector<Part> parts;

    Expected nearest(const TimedRay& r) const {
        Expected best;
        for (const Part& p : parts)
            for (const TimedTriangle& f : p.set->triangles()) {
                double t, u, v;
                if (hitTriangle(f, r.ray.origin - p.offset, r.ray.direction, r.time, r.ray.tmin,
                                r.ray.tmax, best.t, t, u, v)) {
                    best.t = t;
                    best.element = &f;
                }
            }
        return best;
    }
};

struct Scene {
    std::vector<std::unique_ptr<TriangleSet>> sets;
    std::vector<std::unique_ptr<SDTree2>> innerTrees;
    std::vector<std::unique_ptr<OffsetTreeSet>> instances;
    std::vector<PrimitiveSet*> all;
    Reference reference;
};

// Three triangle sets, and (when instanced) one inner tree placed four times, two of the
// copies asking the whole ray.
void makeScene(Scene& s, int triangles, bool instanced, unsigned seed) {
    for (int k = 0; k < 3; k++) {
        s.sets.push_back(std::make_unique<TriangleSet>(
            timedTriangles(triangles / 3, 0.08f, seed + static_cast<unsigned>(k))));
        s.all.push_back(s.sets.back().get());
        s.reference.parts.push_back({s.sets.back().get(), Point3(0, 0, 0)});
    }
    if (!instanced)
        return;
    auto innerSet = std::make_unique<TriangleSet>(timedTriangles(300, 0.05f, seed + 11));
    s.innerTrees.push_back(std::make_unique<SDTree2>());
    PrimitiveSet* innerSets[] = {innerSet.get()};
    s.innerTrees.back()->build(1, innerSets, ConsoleRef());
    const Point3 offsets[] = {{0.3f, 0, 0}, {-0.4f, 0.2f, 0}, {0, 0, 0.5f}, {0.1f, -0.3f, -0.2f}};
    for (const Point3& o : offsets) {
        const bool wholeRay = s.instances.size() % 2 == 1;
        s.instances.push_back(std::make_unique<OffsetTreeSet>(*s.innerTrees.back(), o, wholeRay));
        s.all.push_back(s.instances.back().get());
        s.reference.parts.push_back({innerSet.get(), o});
    }
    s.sets.push_back(std::move(innerSet));
}

struct EqualityCase {
    const char* name;
    int triangles;
    int threads;
    bool instanced;
};

class SDTree2Equality : public ::testing::TestWithParam<EqualityCase> {};

// The tree's nearest hit equals the brute-force one (the same element, or one at the same
// distance), at the ray's time.
TEST_P(SDTree2Equality, NearestHitEqualsBruteForce) {
    const EqualityCase& c = GetParam();
    ProcessorCount processors(c.threads);
    Scene scene;
    makeScene(scene, c.triangles, c.instanced, 41u + static_cast<unsigned>(c.triangles));
    SDTree2 tree;
    tree.setFaceLevelCoeff(1.0f);
    tree.build(static_cast<int>(scene.all.size()), scene.all.data(), ConsoleRef());
    ASSERT_TRUE(tree.hasRoot());
    const auto rays = motiontest::timedRays(4000, 5u);
    int hits = 0;
    for (std::size_t i = 0; i < rays.size(); i++) {
        const TimedRay& r = rays[i];
        const Expected want = scene.reference.nearest(r);
        TreeHit hit;
        const bool found = tree.intersectRay(r.ray.origin, r.ray.direction, r.ray.tmin,
                                             r.ray.tmax, r.time, hit);
        ASSERT_EQ(found, want.element != nullptr) << "ray " << i;
        if (!found)
            continue;
        hits++;
        ASSERT_NEAR(hit.t, want.t, 1e-6 * std::max(1.0, want.t)) << "ray " << i;
        ASSERT_GE(hit.path.depth, 1);
        EXPECT_EQ(hit.path.last(), hit.element) << "ray " << i;
    }
    EXPECT_GT(hits, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SDTree2Equality,
    ::testing::Values(EqualityCase{"Triangles1Thread", 6000, 1, false},
                      EqualityCase{"Triangles15Threads", 6000, 15, false},
                      EqualityCase{"Instanced1Thread", 3000, 1, true},
                      EqualityCase{"Instanced15Threads", 3000, 15, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SDTree2, WithoutElementsHasNoRootAndNoHit) {
    TriangleSet empty({});
    PrimitiveSet* sets[] = {&empty, &empty};
    SDTree2 tree;
    tree.build(2, sets, ConsoleRef());
    EXPECT_FALSE(tree.hasRoot());
    TreeHit hit;
    EXPECT_FALSE(tree.intersectRay(Point3(0, 0, -5), Point3(0, 0, 1), 0.0, 1e18, 0.5f, hit));
    tree.build(0, nullptr, ConsoleRef());
    EXPECT_FALSE(tree.hasRoot());
}

TimedTriangle triangleAt(float z, float t0, float t1) {
    TimedTriangle t;
    t.a = Point3(-1, -1, z);
    t.b = Point3(1, -1, z);
    t.c = Point3(0, 1, z);
    t.t0 = t0;
    t.t1 = t1;
    return t;
}

// A ray at a time outside every element's interval finds nothing; at the ends of an interval
// it finds the element.
TEST(SDTree2, TimeOutsideEveryIntervalFindsNothing) {
    std::vector<TimedTriangle> tris;
    for (int i = 0; i < 50; i++)
        tris.push_back(triangleAt(0.1f * static_cast<float>(i), 0.2f, 0.6f));
    TriangleSet set(tris);
    PrimitiveSet* sets[] = {&set};
    SDTree2 tree;
    tree.build(1, sets, ConsoleRef());
    TreeHit hit;
    for (float time : {0.0f, 0.19f, 0.61f, 1.0f})
        EXPECT_FALSE(tree.intersectRay(Point3(0, 0, -5), Point3(0, 0, 1), 0.0, 1e18, time, hit))
            << time;
    for (float time : {0.2f, 0.6f}) {
        ASSERT_TRUE(tree.intersectRay(Point3(0, 0, -5), Point3(0, 0, 1), 0.0, 1e18, time, hit));
        EXPECT_NEAR(hit.t, 5.0, 1e-6);
    }
}

// Direction components within 1e-6 of zero count as zero: the slab test becomes a containment
// test of the origin and the interior step picks one child by the origin's side of the split.
TEST(SDTree2, DirectionsWithinAMillionthAreZero) {
    std::vector<TimedTriangle> tris;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-3.0f, 3.0f);
    for (int i = 0; i < 400; i++) {
        TimedTriangle t = triangleAt(pos(rng), 0.0f, 1.0f);
        const Point3 shift(pos(rng), pos(rng), 0);
        t.a += shift * 0.3f;
        t.b += shift * 0.3f;
        t.c += shift * 0.3f;
        tris.push_back(t);
    }
    TriangleSet set(tris);
    PrimitiveSet* sets[] = {&set};
    SDTree2 tree;
    tree.setFaceLevelCoeff(0.5f);
    tree.build(1, sets, ConsoleRef());
    Reference ref{{{&set, Point3(0, 0, 0)}}};
    int hits = 0;
    for (float x = -1.0f; x <= 1.0f; x += 0.125f)
        for (const Point3& d : {Point3(9e-7f, -9e-7f, 1.0f), Point3(0, 0, -1.0f),
                                Point3(-1e-6f, 0, 1.0f)}) {
            TimedRay r;
            r.ray.origin = Point3(x, x * 0.5f, d.z > 0 ? -5.0f : 5.0f);
            r.ray.direction = d;
            r.time = 0.5f;
            const Expected want = ref.nearest(r);
            TreeHit hit;
            const bool found =
                tree.intersectRay(r.ray.origin, d, 0.0, 1e18, 0.5f, hit);
            ASSERT_EQ(found, want.element != nullptr) << x;
            if (found) {
                hits++;
                EXPECT_NEAR(hit.t, want.t, 1e-5) << x;
            }
        }
    EXPECT_GT(hits, 20);
}

// Collects the elements in the leaves below a node.
void collect(const SDTree2Node* n, std::vector<const PrimitiveElement*>& out) {
    if (!n)
        return;
    if (n->isLeaf()) {
        for (int i = 0; i < n->count; i++)
            out.push_back(n->entries[i].element);
        return;
    }
    collect(n->below, out);
    collect(n->above, out);
}

// An element whose bounds end on the split plane (max = split) goes below only; one that
// starts there goes above only; one across it is cut and reaches both sides.
TEST(SDTree2, BoundsTouchingTheSplitGoBelowOnly) {
    auto flat = [](float x0, float x1) {
        TimedTriangle t;
        t.a = Point3(x0, 0, 0);
        t.b = Point3(x1, 0, 0);
        t.c = Point3(x0, 1, 0);
        return t;
    };
    // The root's box spans x in [0, 4]: its split is at 2.
    TriangleSet set({flat(0, 2), flat(2, 4), flat(1, 3)});
    PrimitiveSet* sets[] = {&set};
    SDTree2 tree;
    tree.setFaceLevelCoeff(1.0f);
    tree.build(1, sets, ConsoleRef());
    const SDTree2Node* root = tree.root();
    ASSERT_TRUE(root && !root->isLeaf());
    ASSERT_EQ(root->axis(), 0);
    ASSERT_EQ(root->split, 2.0f);
    std::vector<const PrimitiveElement*> below, above;
    collect(root->below, below);
    collect(root->above, above);
    auto has = [](const std::vector<const PrimitiveElement*>& v, int data) {
        return std::count_if(v.begin(), v.end(), [&](auto* e) { return e->data == data; });
    };
    EXPECT_EQ(has(below, 0), 1);
    EXPECT_EQ(has(above, 0), 0);
    EXPECT_EQ(has(below, 1), 0);
    EXPECT_EQ(has(above, 1), 1);
    EXPECT_EQ(has(below, 2), 1);
    EXPECT_EQ(has(above, 2), 1);
    EXPECT_EQ(root->below->box.max[0], 2.0f);
}

// The hit of an instanced element extends the caller's path by the inner tree's element; the
// caller's path is left as it was.
TEST(SDTree2, InstancedHitExtendsThePath) {
    TriangleSet inner({triangleAt(0, 0, 1)});
    PrimitiveSet* innerSets[] = {&inner};
    SDTree2 innerTree;
    innerTree.build(1, innerSets, ConsoleRef());
    OffsetTreeSet instance(innerTree, Point3(0, 0, 2));
    PrimitiveSet* sets[] = {&instance};
    SDTree2 tree;
    tree.build(1, sets, ConsoleRef());
    TreeHit hit;
    PrimitivePath path;
    ASSERT_TRUE(tree.intersectRay(Point3(0, 0, -1), Point3(0, 0, 1), 0.0, 1e18, 0.5f, hit, 0,
                                  nullptr, path));
    EXPECT_NEAR(hit.t, 3.0, 1e-6);
    ASSERT_EQ(hit.path.depth, 2);
    EXPECT_EQ(hit.path.elements[0]->owner, &instance);
    EXPECT_EQ(hit.path.elements[1]->owner, &inner);
    EXPECT_EQ(hit.element, &inner.triangles()[0]);
    EXPECT_EQ(path.depth, 0);
    // The element left from is skipped through the instance as well.
    EXPECT_FALSE(tree.intersectRay(Point3(0, 0, -1), Point3(0, 0, 1), 0.0, 1e18, 0.5f, hit, 0,
                                   hit.element, path));
}

// A copy that asks the whole ray is asked at most once per query, however many leaves hold
// parts of it; one that does not is asked in every leaf the ray reaches.
TEST(SDTree2, WholeRayElementIsAskedOncePerQuery) {
    auto triangle = [](Point3 a, Point3 b, Point3 c) {
        TimedTriangle t;
        t.a = a;
        t.b = b;
        t.c = c;
        return t;
    };
    // The inner object: a large triangle at z = 0 and a small one at z = 10 off the ray.
    TriangleSet inner({triangle({-1, -1, 0}, {1, -1, 0}, {0, 1, 0}),
                       triangle({0.9f, 0.9f, 10}, {0.95f, 0.9f, 10}, {0.9f, 0.95f, 10})});
    PrimitiveSet* innerSets[] = {&inner};
    SDTree2 innerTree;
    innerTree.build(1, innerSets, ConsoleRef());
    // Small triangles off the ray all along the copies cut them into many leaves.
    std::vector<TimedTriangle> row;
    for (int k = 0; k < 200; k++) {
        const float z = 0.05f * static_cast<float>(k);
        row.push_back(triangle({0.5f, 0.5f, z}, {0.9f, 0.5f, z}, {0.5f, 0.9f, z}));
    }
    TriangleSet crowd(row);
    OffsetTreeSet once(innerTree, Point3(0, 0, 0), true);
    OffsetTreeSet everyLeaf(innerTree, Point3(0, 0, -1));
    PrimitiveSet* sets[] = {&crowd, &once, &everyLeaf};
    SDTree2 tree;
    tree.build(3, sets, ConsoleRef());
    TreeHit hit;
    ASSERT_TRUE(tree.intersectRay(Point3(0, -0.5f, 11), Point3(0, 0, -1), 0.0, 1e18, 0.5f, hit));
    EXPECT_NEAR(hit.t, 11.0, 1e-5);
    EXPECT_EQ(hit.path.elements[0]->owner, &once);
    EXPECT_EQ(once.asked(), 1);
    EXPECT_GT(everyLeaf.asked(), 4);
}

// The path refuses a sixth entry and keeps the five it holds.
TEST(PrimitivePath, GuardsItsRoom) {
    PrimitivePath path;
    PrimitiveElement e[6];
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(path.push(&e[i]));
    EXPECT_FALSE(path.push(&e[5]));
    EXPECT_EQ(path.depth, 5);
    EXPECT_EQ(path.last(), &e[4]);
}

TEST(SDTree2, BuildLogsPrimitivesAndFreesOnClear) {
    TriangleSet set(timedTriangles(500, 0.1f, 9));
    PrimitiveSet* sets[] = {&set};
    treetest::RecordingConsole console;
    SDTree2 tree;
    tree.build(1, sets, ConsoleRef(&console));
    bool logged = false;
    for (const auto& line : console.lines)
        logged = logged || line.text.rfind("Number of node primitives: ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_GE(tree.leafEntryCount(), 500);
    EXPECT_GT(tree.memoryUsed(), 0u);
    tree.clear();
    EXPECT_FALSE(tree.hasRoot());
    EXPECT_EQ(tree.memoryUsed(), 0u);
}

} // namespace
