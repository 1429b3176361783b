// Instanced objects: nodes that share one object reference share one master's object-space
// normals and per-object tree, and each enters the primitive tree as one instanced primitive;
// a displaced object's tree holds its displaced faces in object space.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "InstanceFixtures.h"
#include "common/displacement/DisplacementEvaluator.h"
#include "common/displacement/DisplacementGrid.h"
#include "common/displacement/DisplacementModifierOps.h"
#include "core/geometry/SDTree.h"
#include "core/motion/FaceTree.h"
#include "core/primitives/SDTree2.h"
#include "core/render/StaticSceneTracer.h"
#include "core/render/SurfaceHit.h"
#include "core/scene/StaticGeometryCompiler.h"
#include "host/scene/DerivedObject.h"

namespace {


// A closed tetrahedron, so that both sides of every test see faces.
Mesh tetrahedron() {
    return makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                    {{0, 2, 1, 1}, {0, 1, 3, 1}, {0, 3, 2, 1}, {1, 2, 3, 1}});
}

struct Transform {
    Point3 position, rotation, scale{1, 1, 1};
};

// A displacement modifier in 3-D mapping whose map is a bump over the face point's height:
// the surface swells along the smoothed normals, more towards the top.
class BumpDisplacement final : public OSModifier, public DisplacementModifierOps {
public:
    BumpDisplacement() {
        evaluator_.owner = this;
        grid_.mapType = 1;
        grid_.evaluator = &evaluator_;
        grid_.amount = 0.25f;
        grid_.shift = 0.05f;
        grid_.setSubdivisions(8, 2);
    }
    Class_ID ClassID() override { return kOrvoDisplacementModClassID; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    void* GetInterface(uint32_t id) override {
        return id == kInterfaceID ? static_cast<DisplacementModifierOps*>(this)
                                  : OSModifier::GetInterface(id);
    }
    float evalFaceTexmap(const DisplacementFacePath*, const Point3& b, const Point3&,
                         TimeValue) override {
        return 0.5f + b.y * b.y;
    }
    float getAmount(TimeValue) override { return grid_.amount; }
    int getMapChannel() override { return 1; }
    void renderBegin(TimeValue) override {}
    void prepareMap(TimeValue) override { grid_.emptyCaches(); }
    void renderEnd(TimeValue) override {}
    void sampleMap(TimeValue, Console*) override {}
    void compileMap(TimeValue, Console*) override {}
    DisplacementGrid* getDisplacementGrid() override { return &grid_; }
    void freeData() override {}
    bool keepContinuity() override { return false; }

private:
    // The modifier's map at barycentric coordinates, whatever space the face is in; the
    // normal of the flat face (the tests compare hits, not shading).
    struct Evaluator final : DisplacementEvaluator {
        BumpDisplacement* owner = nullptr;
        float evalUV(float, float) override { return 0.0f; }
        void gradient(float, float, float, float, float& du, float& dv) override { du = dv = 0; }
        float evalAtBary(const DisplacedFace&, const DisplacementFacePath* path, const Point3& b,
                         float) override {
            return owner->evalFaceTexmap(path, b, Point3(), 0);
        }
        Point3 normalAtBary(const DisplacedFace& f, const DisplacementFacePath*, const Point3&,
                            float, float, float) override {
            return (f.p[1] - f.p[0]) ^ (f.p[2] - f.p[0]);
        }
    };
    Evaluator evaluator_;
    DisplacementGrid grid_;
};

// Nodes sharing one object, evaluated, their normals built and their faces stored; with
// `displaced` the object carries a displacement modifier.
struct SharedScene {
    explicit SharedScene(int instanced, bool moblur = false, bool displaced = false) {
        f.sequence.params.InstancedObjects = instanced;
        f.sequence.params.moblur_on = moblur ? 1 : 0;
        f.sequence.params.moblur_type = 0;
        f.sequence.params.options_displacement = displaced ? 1 : 0;
        f.sequence.params.system_raycaster_maxLevels = 60;
        f.sequence.params.system_raycaster_faceLevelCoeff = 2.0f;
        f.begin();
        object = new ScriptedObject(f.tally);
        object->mesh = tetrahedron();
        shared = object;
        if (displaced) {
            auto* derived = new IDerivedObject(object);
            derived->AddModifier(new BumpDisplacement);
            shared = derived;
        }
    }
    ORenderInstance& add(const std::string& name, const Transform& t) {
        nodes.push_back(f.node(name, shared));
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
    // The nearest hit of either road (primitive tree or static tree) as the tracer makes it,
    // never the face `skip` of the copy `skipCopy` (a ray leaving that face).
    bool trace(const Point3& o, const Point3& d, SurfaceHit& s, float time = 0.0f,
               const void* skip = nullptr, const void* skipCopy = nullptr) const {
        TreeHit h;
        SDTreeHit sh;
        const bool still = staticTree.intersectRay(o, d, 0.0, 1e18, nullptr, sh);
        if (tree.intersectRay(o, d, 0.0, still ? sh.t : 1e18, time, h, 0, skip, skipCopy)) {
            fillPrimitiveHit(h, s, o, d, time);
            return true;
        }
        if (still)
            makeStaticSurfaceHit(sh, s);
        return still;
    }

    CoreFixture f;
    ScriptedObject* object = nullptr;
    Object* shared = nullptr; // what the nodes reference: the object or its modified form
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
// true and its geometric normal is the negated winding of its world triangle. The same holds
// for a displaced object, whose copies keep scale 1 (its amount is in object units).
void expectHitsEqualWorldSpaceHits(bool displaced) {
    const std::vector<Transform> placements = {
        {{0, 0, 0}},
        {{3, 0, 0}, {0.2f, 0.4f, 0.9f}, displaced ? Point3(1, 1, 1) : Point3(1.5f, 1.5f, 1.5f)},
        {{-3, 0, 0}, {0.5f, 0, 0}, {-1, 1, 1}}, // mirrored
    };
    SharedScene shared(1, false, displaced), flat(0, false, displaced);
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
            EXPECT_NEAR(a.geometricNormal.Normalize()[c], b.geometricNormal.Normalize()[c], 1e-4f)
                << k;
            EXPECT_NEAR(a.shadingNormal.Normalize()[c], b.shadingNormal.Normalize()[c], 1e-4f)
                << k;
            EXPECT_NEAR(a.vertex0[c], b.vertex0[c], 1e-4f) << k;
            EXPECT_NEAR(a.edge1[c], b.edge1[c], 1e-4f) << k;
        }
        if (displaced) {
            // Displaced surfaces face outward, mirrored or not: away from the centre.
            const Point3 centre =
                ia->objectToWorldRender().PointTransform(Point3(0.25f, 0.25f, 0.25f));
            EXPECT_GT(a.geometricNormal % (a.point - centre), 0.0f) << k;
            EXPECT_GT(a.shadingNormal % (a.point - centre), 0.0f) << k;
        } else if (ia->name() == "n2") {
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

TEST(InstancedObjects, HitsEqualWorldSpaceHitsIncludingMirrored) {
    expectHitsEqualWorldSpaceHits(false);
}

TEST(InstancedObjects, DisplacedHitsEqualWorldSpaceHitsIncludingMirrored) {
    expectHitsEqualWorldSpaceHits(true);
}

// A displaced object's copies share one tree of its displaced faces in object space, built by
// the master also when the master is not visible; each copy is one primitive. Freeing drops the
// tree, and so does a frame with instancing off.
TEST(InstancedObjects, DisplacedCopiesShareOneDisplacedTree) {
    SharedScene s(1, false, true);
    ORenderInstance& a = s.add("a", {{0, 0, 0}});
    ORenderInstance& b = s.add("b", {{0, 5, 0}, {0, 0, 0.7f}});
    ORenderInstance& c = s.add("c", {{0, 9, 0}, {0, 0, 0}, {-1, 1, 1}});
    s.nodes[0]->VisibilityTrack().SetConstant(0.0f);
    s.frame();
    EXPECT_EQ(b.master(), &a);
    EXPECT_EQ(c.master(), &a);
    EXPECT_TRUE(a.ownsObjectTrees());
    EXPECT_FALSE(b.ownsObjectTrees());
    ASSERT_NE(a.objectDisplacementTree(), nullptr);
    EXPECT_EQ(a.objectStaticTree(), nullptr);
    EXPECT_EQ(b.objectDisplacementTree(), a.objectDisplacementTree());
    EXPECT_EQ(c.objectDisplacementTree(), a.objectDisplacementTree());
    // The master's own faces, in object space, are the shared tree's elements.
    EXPECT_EQ(a.objectDisplacementTree()->elementCount(), 4);
    EXPECT_EQ(a.displacedFaceSet().entries().size(), 4u);
    EXPECT_EQ(a.displacedFaceSet().entries()[0].face.p[0], Point3(0, 0, 0));
    EXPECT_EQ(s.primitives.count(), 2);
    EXPECT_EQ(s.staticTree.faceCount(), 0);
    SurfaceHit h;
    ASSERT_TRUE(s.trace(Point3(0.2f, -3, 0.2f), Point3(0, 1, 0), h));
    EXPECT_EQ(static_cast<ORenderInstance*>(h.object)->name(), "b");
    // The instance's own world box holds the displaced surface, which swells past the faces.
    EXPECT_GT(b.instancedBounds().box.max[2], 1.0f);

    for (auto& i : s.instances)
        i->freeData();
    EXPECT_FALSE(a.ownsObjectTrees());
    EXPECT_EQ(b.objectDisplacementTree(), nullptr);
    EXPECT_EQ(a.displacedFaceSet().entries().size(), 0u);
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

// Copies share their face records, so a ray that leaves a face of one copy skips that face in
// that copy only: the same face of another copy is still hit.
TEST(InstancedObjects, TheFaceARayLeavesIsSkippedInItsOwnCopyOnly) {
    SharedScene s(1);
    s.add("near", {{0, 0, 0}});
    s.add("far", {{0, 5, 0}});
    s.frame();
    const Point3 o(0.2f, -3, 0.2f), d(0, 1, 0);
    SurfaceHit nearHit, farHit;
    ASSERT_TRUE(s.trace(o, d, nearHit));
    ASSERT_TRUE(s.trace(o + d * 4.0f, d, farHit));
    ASSERT_EQ(static_cast<ORenderInstance*>(farHit.object)->name(), "far");
    // One face record, two copies.
    ASSERT_EQ(nearHit.element, farHit.element);
    ASSERT_NE(nearHit.copy, nullptr);
    ASSERT_NE(nearHit.copy, farHit.copy);

    SurfaceHit h;
    // Leaving that face of the far copy: the near copy's face is still in the way.
    ASSERT_TRUE(s.trace(o, d, h, 0.0f, farHit.element, farHit.copy));
    EXPECT_EQ(static_cast<ORenderInstance*>(h.object)->name(), "near");
    EXPECT_NEAR(h.point.y, nearHit.point.y, 1e-5f);
    // Leaving it in the near copy: the ray goes on past it.
    ASSERT_TRUE(s.trace(o, d, h, 0.0f, nearHit.element, nearHit.copy));
    EXPECT_GT(h.point.y, nearHit.point.y + 1e-3f);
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

// The same with a displaced object: one tree of moving displaced faces per time sample.
TEST(InstancedObjects, MotionBlurDisplacedNodeMovesThroughItsDisplacedTree) {
    SharedScene s(1, true, true);
    s.f.frame.mbStart = 0;
    s.f.frame.mbEnd = 160;
    ORenderInstance& a = s.add("a", {{0, 0, 0}});
    ORenderInstance& b = s.add("b", {{0, 5, 0}});
    s.frame();
    EXPECT_TRUE(a.instanced());
    ASSERT_NE(a.objectDisplacementTree(), nullptr);
    EXPECT_EQ(a.objectMotionTree(), nullptr);
    EXPECT_EQ(b.objectDisplacementTree(), a.objectDisplacementTree());
    EXPECT_EQ(a.movingDisplacedFaceSet().entries().size(), 4u);
    // The last sample stores nothing of its own.
    EXPECT_EQ(s.primitives.count(), 2);
    SurfaceHit h;
    for (float t : {0.0f, 0.5f, 1.0f}) {
        ASSERT_TRUE(s.trace(Point3(0.2f, 3, 0.2f), Point3(0, 1, 0), h, t)) << t;
        EXPECT_EQ(static_cast<ORenderInstance*>(h.object)->name(), "b");
        // In front of b's undisplaced face at y = 5, by the displacement.
        EXPECT_LT(h.point.y, 5.0f) << t;
    }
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
