// Instanced objects: nodes that share one object reference share one master's object-space
// normals and per-object tree, and each enters the primitive tree as one instanced primitive.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "InstanceFixtures.h"
#include "core/geometry/SDTree.h"
#include "core/motion/FaceTree.h"
#include "core/primitives/SDTree2.h"
#include "core/render/StaticSceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "core/scene/StaticGeometryCompiler.h"

namespace {


// A closed tetrahedron, so that both sides of every test see faces.
Mesh tetrahedron() {
    return makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                    {{0, 2, 1, 1}, {0, 1, 3, 1}, {0, 3, 2, 1}, {1, 2, 3, 1}});
}

struct Transform {
    Point3 position, rotation, scale{1, 1, 1};
};

// Nodes sharing one object, evaluated, their normals built and their faces stored.
struct SharedScene {
    explicit SharedScene(int instanced, bool moblur = false) {
        f.sequence.params.InstancedObjects = instanced;
        f.sequence.params.moblur_on = moblur ? 1 : 0;
        f.sequence.params.moblur_type = 0;
        f.sequence.params.system_raycaster_maxLevels = 60;
        f.sequence.params.system_raycaster_faceLevelCoeff = 2.0f;
        f.begin();
        object = new ScriptedObject(f.tally);
        object->mesh = tetrahedron();
    }
    ORenderInstance& add(const std::string& name, const Transform& t) {
        nodes.push_back(f.node(name, object));
        INode& n = *nodes.back();
        n.PositionTrack().SetConstant(t.position);
        n.RotationTrack().SetConstant(t.rotation);
        n.ScaleTrack().SetConstant(t.scale);
        auto inst = std::make_unique<ORenderInstance>();
        inst->init(&n, static_cast<int>(instances.size()), f.core, 0, nullptr);
        instances.push_back(std::move(inst));
        return *instances.back();
    }
    // One frame's evaluation, normals and face storing, then the primitive tree.
    void frame() {
        staticTree.clear();
        motionTree.clear();
        primitives.clear();
        std::vector<ORenderInstance*> first;
        for (auto& i : instances) {
            i->frameBegin(f.frame.time, f.core);
            first.push_back(i.get());
        }
        InstanceMasters masters(first);
        for (auto& i : instances)
            i->buildRenderNormals(f.core, f.sequence.params.InstancedObjects ? &masters : nullptr);
        for (auto& i : instances)
            i->storeFaces(f.core, FaceTargets{&staticTree, &motionTree, nullptr, &primitives});
        staticTree.build(ConsoleRef());
        std::vector<PrimitiveSet*> sets;
        BlockIterator<PrimitiveSet*> it = primitives.begin();
        while (PrimitiveSet** s = it.next())
            sets.push_back(*s);
        tree.build(static_cast<int>(sets.size()), sets.data(), ConsoleRef());
    }
    // The nearest hit of either road (primitive tree or static tree) as the tracer makes it.
    bool trace(const Point3& o, const Point3& d, SurfaceHit& s, float time = 0.0f) const {
        TreeHit h;
        SDTreeHit sh;
        const bool still = staticTree.intersectRay(o, d, 0.0, 1e18, nullptr, sh);
        if (tree.intersectRay(o, d, 0.0, still ? sh.t : 1e18, time, h)) {
            fillPrimitiveHit(h, s, o, d, time);
            return true;
        }
        if (still)
            makeStaticSurfaceHit(sh, s);
        return still;
    }

    CoreFixture f;
    ScriptedObject* object = nullptr;
    std::vector<NodePtr> nodes;
    std::vector<std::unique_ptr<ORenderInstance>> instances;
    SDTree staticTree;
    FaceTree motionTree;
    BlockList<PrimitiveSet*> primitives{10};
    SDTree2 tree;
};

TEST(InstancedObjects, FirstInstanceBuildsAndOthersBorrow) {
    SharedScene s(1);
    ORenderInstance& a = s.add("a", {{0, 0, 0}});
    ORenderInstance& b = s.add("b", {{3, 0, 0}, {0, 0, 0.5f}});
    ORenderInstance& c = s.add("c", {{6, 0, 0}});
    s.frame();
    EXPECT_EQ(a.master(), &a);
    EXPECT_EQ(b.master(), &a);
    EXPECT_EQ(c.master(), &a);
    EXPECT_EQ(a.instanceCount(), 3);
    for (ORenderInstance* i : {&a, &b, &c})
        EXPECT_TRUE(i->instanced());
    // Normals once, in object space: the others read the master's array.
    EXPECT_FALSE(a.normalsShared());
    EXPECT_TRUE(b.normalsShared());
    EXPECT_EQ(&b.renderNormals(), &a.renderNormals());
    // One per-object tree, owned by the master; one primitive per instance; no world faces.
    EXPECT_TRUE(a.ownsObjectTrees());
    EXPECT_FALSE(b.ownsObjectTrees());
    ASSERT_NE(a.objectStaticTree(), nullptr);
    EXPECT_EQ(b.objectStaticTree(), a.objectStaticTree());
    EXPECT_EQ(c.objectStaticTree(), a.objectStaticTree());
    EXPECT_EQ(s.primitives.count(), 3);
    EXPECT_EQ(s.staticTree.faceCount(), 0);
    EXPECT_EQ(s.tree.leafEntryCount() >= 3, true);
}

TEST(InstancedObjects, SwitchedOffEveryInstanceStoresWorldFaces) {
    SharedScene s(0);
    ORenderInstance& a = s.add("a", {{0, 0, 0}});
    ORenderInstance& b = s.add("b", {{3, 0, 0}});
    s.frame();
    EXPECT_FALSE(a.instanced());
    EXPECT_FALSE(b.instanced());
    EXPECT_FALSE(b.normalsShared());
    EXPECT_EQ(s.primitives.count(), 0);
    EXPECT_EQ(s.staticTree.faceCount(), 8);
}

// A lone node is no instance of anything; its faces go to the static tree.
TEST(InstancedObjects, LoneStillNodeStoresWorldFaces) {
    SharedScene s(1);
    ORenderInstance& a = s.add("a", {{0, 0, 0}});
    s.frame();
    EXPECT_FALSE(a.instanced());
    EXPECT_EQ(a.instanceCount(), 1);
    EXPECT_EQ(s.staticTree.faceCount(), 4);
    EXPECT_EQ(s.primitives.count(), 0);
}

// The instanced box of a rotated instance is the box of the tree box's eight corners under its
// transform, not the transformed minimum and maximum.
TEST(InstancedObjects, RotatedInstanceBoxHoldsTheEightCorners) {
    SharedScene s(1);
    s.add("a", {{0, 0, 0}});
    ORenderInstance& b = s.add("b", {{5, 1, 2}, {0.3f, 0.7f, 1.1f}, {2, 2, 2}});
    s.frame();
    const Box& objectBox = b.objectStaticTree()->box();
    Box expected;
    for (int i = 0; i < 8; i++)
        expected.addPoint(b.objectToWorldRender().PointTransform(
            Point3((i & 1) ? objectBox.max[0] : objectBox.min[0],
                   (i & 2) ? objectBox.max[1] : objectBox.min[1],
                   (i & 4) ? objectBox.max[2] : objectBox.min[2])));
    const PrimitiveBounds& got = b.instancedBounds();
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(got.box.min[k], expected.min[k]) << k;
        EXPECT_FLOAT_EQ(got.box.max[k], expected.max[k]) << k;
    }
    EXPECT_EQ(got.timeStart, 0.0f);
    EXPECT_EQ(got.timeEnd, 1.0f);
    // Transforming only the two extreme corners gives a different (wrong) box here.
    const Point3 lo = b.objectToWorldRender().PointTransform(
        Point3(objectBox.min[0], objectBox.min[1], objectBox.min[2]));
    EXPECT_LT(got.box.min[0], lo.x + 1e-3f);
}

// Hits through a shared tree equal the hits of the same nodes stored in world space: point,
// distance, both normals, the face and the object that shades it; a mirrored instance answers
// true and its geometric normal is the negated winding of its world triangle.
TEST(InstancedObjects, HitsEqualWorldSpaceHitsIncludingMirrored) {
    const std::vector<Transform> placements = {
        {{0, 0, 0}},
        {{3, 0, 0}, {0.2f, 0.4f, 0.9f}, {1.5f, 1.5f, 1.5f}},
        {{-3, 0, 0}, {0.5f, 0, 0}, {-1, 1, 1}}, // mirrored
    };
    SharedScene shared(1), flat(0);
    for (std::size_t i = 0; i < placements.size(); i++) {
        shared.add("n" + std::to_string(i), placements[i]);
        flat.add("n" + std::to_string(i), placements[i]);
    }
    shared.frame();
    flat.frame();
    int hits = 0;
    for (int k = 0; k < 400; k++) {
        const float x = -4.5f + 9.0f * static_cast<float>(k % 40) / 40.0f;
        const float z = -0.5f + 2.0f * static_cast<float>(k / 40) / 10.0f;
        const Point3 o(x, -6, z), d(0.01f, 1, 0.02f);
        SurfaceHit a, b;
        const bool ha = shared.trace(o, d, a), hb = flat.trace(o, d, b);
        ASSERT_EQ(ha, hb) << k;
        if (!ha)
            continue;
        hits++;
        const auto* ia = static_cast<ORenderInstance*>(a.object);
        const auto* ib = static_cast<ORenderInstance*>(b.object);
        ASSERT_EQ(ia->name(), ib->name()) << k;
        EXPECT_EQ(a.faceIndex, b.faceIndex) << k;
        EXPECT_NEAR(a.distance, b.distance, 1e-4f) << k;
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(a.point[c], b.point[c], 1e-4f) << k;
            EXPECT_NEAR(a.geometricNormal[c], b.geometricNormal[c], 1e-4f) << k;
            EXPECT_NEAR(a.shadingNormal.Normalize()[c], b.shadingNormal.Normalize()[c], 1e-4f)
                << k;
        }
        if (ia->name() == "n2") {
            TreeHit h;
            ASSERT_TRUE(shared.tree.intersectRay(o, d, 0.0, 1e18, 0.0f, h));
            SurfaceHit m;
            const int parity = h.path.elements[0]->owner->fillSurfaceHit(h, m, o, d, 0.0f, 1);
            EXPECT_EQ(parity, 1);
            const Point3 winding = (m.edge1 ^ m.edge2).Normalize();
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(m.geometricNormal[c], -winding[c], 1e-5f);
        }
    }
    EXPECT_GT(hits, 40);
}

// Two instances on one ray: each reports its own world point and normals from the one tree.
TEST(InstancedObjects, TwoInstancesOnOneRayReportTheirOwnHits) {
    SharedScene s(1);
    s.add("near", {{0, 0, 0}});
    s.add("far", {{0, 5, 0}, {0, 0.3f, 0}});
    s.frame();
    const Point3 o(0.2f, -3, 0.2f), d(0, 1, 0);
    SurfaceHit first, second;
    ASSERT_TRUE(s.trace(o, d, first));
    EXPECT_EQ(static_cast<ORenderInstance*>(first.object)->name(), "near");
    EXPECT_NEAR(first.point.y, 0.0f, 1e-5f);
    EXPECT_NEAR(first.geometricNormal.y, -1.0f, 1e-5f);
    // Past the first: the second instance, turned about the ray.
    ASSERT_TRUE(s.trace(o + d * 4.0f, d, second));
    EXPECT_EQ(static_cast<ORenderInstance*>(second.object)->name(), "far");
    EXPECT_GT(second.point.y, 3.0f);
    // Each point lies on its own world triangle, its geometric normal across that triangle.
    for (const SurfaceHit* h : {&first, &second}) {
        const Point3& b = h->barycentrics;
        const Point3 onFace = h->vertex0 + h->edge1 * b.y + h->edge2 * b.z;
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(onFace[c], h->point[c], 1e-4f);
        EXPECT_NEAR(h->geometricNormal % h->edge1, 0.0f, 1e-5f);
        EXPECT_NEAR(h->geometricNormal % h->edge2, 0.0f, 1e-5f);
        EXPECT_GT(h->shadingNormal % h->geometricNormal, 0.0f);
    }
}

// With motion blur every sample of a lone node counts 2: it is instanced, and its moving tree
// is built once per time sample by the master.
TEST(InstancedObjects, MotionBlurLoneNodeCountsTwoAndMovesThroughItsTree) {
    SharedScene s(1, true);
    s.f.frame.mbStart = 0;
    s.f.frame.mbEnd = 160;
    ORenderInstance& a = s.add("a", {{0, 0, 0}});
    s.frame();
    EXPECT_GE(a.instanceCount(), 2);
    EXPECT_TRUE(a.instanced());
    ASSERT_NE(a.objectMotionTree(), nullptr);
    EXPECT_EQ(s.motionTree.faceCount(), 0);
    EXPECT_EQ(s.primitives.count(), 1);
    SurfaceHit h;
    EXPECT_TRUE(s.trace(Point3(0.2f, -3, 0.2f), Point3(0, 1, 0), h, 0.5f));

    // More copies: still one moving tree per time sample, the master's.
    ORenderInstance& b = s.add("b", {{0, 5, 0}});
    ORenderInstance& c = s.add("c", {{0, 9, 0}});
    s.frame();
    EXPECT_TRUE(a.ownsObjectTrees());
    EXPECT_FALSE(b.ownsObjectTrees());
    EXPECT_FALSE(c.ownsObjectTrees());
    EXPECT_EQ(b.objectMotionTree(), a.objectMotionTree());
    EXPECT_EQ(c.objectMotionTree(), a.objectMotionTree());
    EXPECT_EQ(s.primitives.count(), 3);
    ASSERT_TRUE(s.trace(Point3(0.2f, 6.5f, 0.2f), Point3(0, 1, 0), h, 1.0f));
    EXPECT_EQ(static_cast<ORenderInstance*>(h.object)->name(), "c");
}

// A master that is not visible still builds the trees the other instances trace; a master
// that is no longer one drops its trees.
TEST(InstancedObjects, InvisibleMasterStillServesAndStaleTreesAreDropped) {
    SharedScene s(1);
    ORenderInstance& a = s.add("a", {{0, 0, 0}});
    ORenderInstance& b = s.add("b", {{0, 5, 0}});
    s.nodes[0]->VisibilityTrack().SetConstant(0.0f);
    s.frame();
    EXPECT_EQ(b.master(), &a);
    ASSERT_NE(b.objectStaticTree(), nullptr);
    EXPECT_EQ(s.primitives.count(), 1);
    SurfaceHit h;
    ASSERT_TRUE(s.trace(Point3(0.2f, -3, 0.2f), Point3(0, 1, 0), h));
    EXPECT_EQ(static_cast<ORenderInstance*>(h.object)->name(), "b");

    // Instancing off: nobody keeps last frame's tree.
    s.f.sequence.params.InstancedObjects = 0;
    s.f.core.beginSequence(&s.f.sequence);
    s.f.core.beginFrame(&s.f.frame);
    s.frame();
    EXPECT_FALSE(a.ownsObjectTrees());
    EXPECT_EQ(b.objectStaticTree(), nullptr);
}

} // namespace
