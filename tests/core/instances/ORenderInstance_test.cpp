// Render instances of nodes: the default material, the time-sample chain, the per-frame
// evaluation (properties, flags, the mesh cache, transforms that cannot be inverted), render
// normals by smoothing group, static face storing and the host's render-instance queries.

#include "core/geometry/ORenderInstance.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/records/OVRegionData.h"
#include "core/geometry/DefaultMtl.h"
#include "core/geometry/SDTree.h"
#include "tests/core/instances/InstanceFixtures.h"

namespace {

// A material whose faces span the map square of each face.
class FaceMapMtl : public StdMat {
public:
    ULONG LocalRequirements(int) override { return MTLREQ_FACEMAP | MTLREQ_2SIDE; }
};

TEST(ORenderInstanceInit, NodeWithoutMaterialOwnsADefaultMaterialUntilFreeData) {
    CoreFixture f;
    f.begin();
    NodePtr bare = f.meshNode("bare", unitQuad());
    bare->SetWireColor(0x00336699);
    auto inst = f.instance(*bare);

    ASSERT_TRUE(inst->ownsDefaultMaterial());
    ASSERT_NE(inst->mtl, nullptr);
    EXPECT_EQ(inst->mtl->ClassID(), DefaultMtl::kClassID);
    EXPECT_EQ(inst->mtl->SuperClassID(), MATERIAL_CLASS_ID);
    const Color diffuse = static_cast<DefaultMtl*>(inst->mtl)->diffuseColor();
    EXPECT_FLOAT_EQ(diffuse.r, 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(diffuse.g, 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(diffuse.b, 0x33 / 255.0f);
    EXPECT_EQ(inst->objectProperties().material, inst->mtl);
    inst->freeData(); // the sanitizer reports the material if freeData leaks it
    EXPECT_EQ(inst->mtl, nullptr);
    EXPECT_FALSE(inst->ownsDefaultMaterial());

    auto* material = new StdMat;
    NodePtr dressed = f.node("dressed", new ScriptedObject(f.tally), material);
    auto other = f.instance(*dressed);
    EXPECT_EQ(other->mtl, material);
    EXPECT_FALSE(other->ownsDefaultMaterial());
}

struct ChainCase {
    const char* name;
    int moblurOn;
    int settingSamples;
    const char* userProps;
    std::vector<float> relativeTimes;
};

class TimeSampleChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(TimeSampleChain, RelativeTimesAndBase) {
    const ChainCase& c = GetParam();
    CoreFixture f;
    f.sequence.params.moblur_on = c.moblurOn;
    f.sequence.params.moblur_geomSamples = c.settingSamples;
    f.begin();
    NodePtr n = f.node("n", new ScriptedObject(f.tally));
    n->SetUserPropBuffer(c.userProps);
    ORenderInstance first;
    EXPECT_EQ(first.init(n.get(), 7, f.core, 0, nullptr), 1);
    std::vector<float> times;
    for (ORenderInstance* s = &first; s; s = s->nextSample()) {
        times.push_back(s->relativeTime());
        EXPECT_EQ(s->baseSample(), &first);
        EXPECT_EQ(s->renderID(), 7);
    }
    ASSERT_EQ(times.size(), c.relativeTimes.size());
    for (std::size_t i = 0; i < times.size(); i++)
        EXPECT_FLOAT_EQ(times[i], c.relativeTimes[i]);
    first.freeData();
}

INSTANTIATE_TEST_SUITE_P(
    Samples, TimeSampleChain,
    ::testing::Values(
        ChainCase{"MotionBlurOff", 0, 5, "", {0.0f}},
        ChainCase{"ThreeSamples", 1, 3, "", {0.0f, 0.5f, 1.0f}},
        ChainCase{"ZeroSamplesClampToTwo", 1, 0, "", {0.0f, 1.0f}},
        ChainCase{"OneSampleClampsToTwo", 1, 1, "", {0.0f, 1.0f}},
        ChainCase{"NodeOwnCount",
                  1,
                  2,
                  "Orvo_MoBlur_DefaultGeomSamples = 0\nOrvo_MoBlur_GeomSamples = 4",
                  {0.0f, 1.0f / 3, 2.0f / 3, 1.0f}},
        ChainCase{
            "NodeOwnCountIgnoredWithDefaultOn", 1, 2, "Orvo_MoBlur_GeomSamples = 4", {0.0f, 1.0f}},
        ChainCase{"NodeWithoutOwnCountUsesTheSetting",
                  1,
                  3,
                  "Orvo_MoBlur_DefaultGeomSamples = 0",
                  {0.0f, 0.5f, 1.0f}},
        ChainCase{"NegativeNodeCountClampsToTwo",
                  1,
                  3,
                  "Orvo_MoBlur_DefaultGeomSamples = 0\nOrvo_MoBlur_GeomSamples = -7",
                  {0.0f, 1.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotionSampleTime, TruncatesAndStepsBackBelowZero) {
    const std::pair<float, TimeValue> cases[] = {
        {-0.5f, -1}, {-2.0f, -3},        {2.7f, 2},           {0.0f, 0},
        {80.0f, 80}, {1e30f, INT32_MAX}, {-1e30f, INT32_MIN},
    };
    for (const auto& [x, t] : cases)
        EXPECT_EQ(motionSampleTime(x), t) << x;
    EXPECT_EQ(motionSampleTime(std::nanf("")), INT32_MIN);
}

TEST(ORenderInstanceFrame, SamplesSpanTheMotionBlurInterval) {
    CoreFixture f;
    f.sequence.params.moblur_on = 1;
    f.sequence.params.moblur_geomSamples = 3;
    f.frame.mbStart = 0;
    f.frame.mbEnd = 160;
    f.begin();
    NodePtr n = f.meshNode("n", unitQuad());
    auto inst = f.instance(*n);
    std::vector<TimeValue> times;
    for (ORenderInstance* s = inst.get(); s; s = s->nextSample())
        times.push_back(s->sampleTime());
    EXPECT_EQ(times, (std::vector<TimeValue>{0, 80, 160}));
}

TEST(ORenderInstanceFrame, FlagsPropertiesAndVisibilityAreReadEveryFrame) {
    CoreFixture f;
    f.begin();
    NodePtr n = f.meshNode("n", unitQuad());
    ScriptedObject* object = f.object;
    n->SetVisibility(0, 1.5f);
    n->SetPrimaryVisibility(FALSE);
    n->SetCastShadows(FALSE);
    n->SetUserPropBuffer("Orvo_Matte_Enable = 1");
    auto inst = f.instance(*n);
    EXPECT_FLOAT_EQ(inst->visibility(), 1.0f);
    EXPECT_FALSE(inst->primaryVisible());
    EXPECT_TRUE(inst->secondaryVisible());
    EXPECT_FALSE(inst->castsShadows());
    EXPECT_TRUE(inst->receivesShadows());
    EXPECT_EQ(inst->objectProperties().matteSurface, 1);

    n->SetVisibility(0, 0.25f);
    n->SetPrimaryVisibility(TRUE);
    n->SetUserPropBuffer("Orvo_Matte_Enable = 0");
    inst->frameBegin(0, f.core);
    EXPECT_FLOAT_EQ(inst->visibility(), 0.25f);
    EXPECT_TRUE(inst->primaryVisible());
    EXPECT_EQ(inst->objectProperties().matteSurface, 0);
    // A mesh valid forever is taken once and kept, not copied.
    EXPECT_EQ(object->meshQueries, 1);
    EXPECT_FALSE(inst->ownsMesh());
    EXPECT_EQ(inst->mesh, &object->mesh);
}

// A host mesh valid for only part of the motion-blur interval may be rebuilt by the host when
// the later sample is evaluated, so the first sample keeps a copy.
TEST(ORenderInstanceFrame, MeshThatMayChangeDuringTheFrameIsCopied) {
    CoreFixture f;
    f.sequence.params.moblur_on = 1;
    f.frame.mbEnd = 10;
    f.begin();
    auto* object = new ScriptedObject(f.tally);
    object->mesh = unitQuad();
    object->SetValidity(Interval(0, 5));
    NodePtr n = f.node("n", object);
    auto inst = f.instance(*n);
    EXPECT_TRUE(inst->ownsMesh());
    EXPECT_NE(inst->mesh, &object->mesh);
    EXPECT_EQ(inst->mesh->getNumFaces(), 2);
    const int queries = object->meshQueries;
    f.nextFrame(20);
    inst->frameBegin(20, f.core); // outside the validity: evaluated again
    EXPECT_GT(object->meshQueries, queries);
}

TEST(ORenderInstanceFrame, TransformThatCannotBeInvertedGivesNoGeometryAndOneWarning) {
    CoreFixture f;
    f.begin();
    NodePtr n = f.meshNode("flat", unitQuad());
    n->ScaleTrack().SetConstant(Point3(0, 0, 0));
    auto inst = f.instance(*n);
    inst->frameBegin(0, f.core);
    inst->buildRenderNormals(f.core);
    EXPECT_TRUE(inst->isSingular());

    SDTree tree;
    inst->storeFaces(f.core, FaceTargets{&tree});
    EXPECT_EQ(tree.faceCount(), 0);
    int warnings = 0;
    for (const std::string& l : f.console.lines)
        warnings += l.find("WARNING: Object flat has a transform that cannot be inverted") !=
                    std::string::npos;
    EXPECT_EQ(warnings, 1);
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(std::isfinite(inst->worldToObject()[k][i]));

    // Scaled back up, the node renders again.
    n->ScaleTrack().SetConstant(Point3(1, 1, 1));
    inst->frameBegin(0, f.core);
    inst->storeFaces(f.core, FaceTargets{&tree});
    EXPECT_FALSE(inst->isSingular());
    EXPECT_EQ(tree.faceCount(), 2);
}

TEST(ORenderInstanceFrame, MeshWithIndicesOutOfRangeIsSkippedWithAWarning) {
    CoreFixture f;
    f.begin();
    NodePtr n = f.meshNode("broken", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7, 1}}));
    auto inst = f.instance(*n);
    EXPECT_EQ(inst->mesh, nullptr);
    SDTree tree;
    inst->storeFaces(f.core, FaceTargets{&tree});
    EXPECT_EQ(tree.faceCount(), 0);
    EXPECT_FALSE(f.console.lines.empty());
}

// Two triangles meeting at the edge v0-v1: face 0 in the z = 0 plane, face 1 tilted.
const std::vector<Point3> kTent = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 1}};
const Point3 kFace0Normal(0, 0, 1);
const Point3 kFace1Normal = Point3(0, 1, 1).Normalize();
const Point3 kBlended = Point3(0, 1, 2).Normalize(); // unnormalised face normals summed

struct NormalCase {
    const char* name;
    DWORD group0, group1;
    int normalCount;
    Point3 face0AtV0, face1AtV0; // the corners of both faces at vertex 0
};

class SmoothingGroups : public ::testing::TestWithParam<NormalCase> {};

TEST_P(SmoothingGroups, CornerNormals) {
    const NormalCase& c = GetParam();
    CoreFixture f;
    f.begin();
    NodePtr n = f.meshNode("tent", makeMesh(kTent, {{0, 1, 2, c.group0}, {1, 0, 3, c.group1}}));
    auto inst = f.instance(*n);
    EXPECT_EQ(inst->normalCount(), c.normalCount);
    Point3 out;
    expectPoint(inst->vertexNormal(out, 0, {1, 0, 0}, true), c.face0AtV0);
    expectPoint(inst->vertexNormal(out, 1, {0, 1, 0}, true), c.face1AtV0);
    // The smoothed corner of a vertex sits in its first slot, the ungrouped one after it.
    const int s0 = inst->cornerNormals(0)[0], s1 = inst->cornerNormals(1)[1];
    if (c.group0 && !c.group1) {
        EXPECT_LT(s0, s1);
    }
    if (!c.group0 && c.group1) {
        EXPECT_LT(s1, s0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, SmoothingGroups,
    ::testing::Values(NormalCase{"NoGroupsAreFaceted", 0, 0, 6, kFace0Normal, kFace1Normal},
                      NormalCase{"OneGroupIsSmooth", 1, 1, 4, kBlended, kBlended},
                      NormalCase{"DifferentGroupsKeepTheirOwn", 1, 2, 6, kFace0Normal,
                                 kFace1Normal},
                      NormalCase{"FaceInBothGroupsTakesTheHigherOne", 3, 2, 7, kBlended, kBlended},
                      NormalCase{"SmoothedThenFlat", 1, 0, 6, kFace0Normal, kFace1Normal},
                      NormalCase{"FlatThenSmoothed", 0, 1, 6, kFace0Normal, kFace1Normal}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderNormals, HostBuiltNormalsArePreferredAndFollowTheNodeRotation) {
    CoreFixture f;
    f.begin();
    auto* object = new ScriptedObject(f.tally);
    object->mesh = makeMesh(kTent, {{0, 1, 2, 1}, {1, 0, 3, 1}});
    object->mesh.buildRenderNormals();
    const Point3 host = object->mesh.getRVert(0).GetNormal(0).normal.Normalize();
    NodePtr n = f.node("tent", object);
    n->RotationTrack().SetConstant(Point3(0, 0, 1.5707963f));
    auto inst = f.instance(*n);
    Point3 out;
    const Point3 rotated = VectorTransform(host, RotateZMatrix(1.5707963f));
    expectPoint(inst->vertexNormal(out, 0, {1, 0, 0}, true), rotated);
    // A faceted face's corners agree with its geometric normal in render space.
    object->mesh = makeMesh(kTent, {{0, 1, 2, 0}, {1, 0, 3, 0}});
    // The object keeps its mesh (valid forever), so the instance sees the new faces.
    inst->frameBegin(0, f.core);
    inst->buildRenderNormals(f.core);
    Point3 g;
    expectPoint(inst->vertexNormal(out, 1, {0.2f, 0.3f, 0.5f}, true),
                inst->geometricNormal(g, 1, true));
}

TEST(StaticFaces, VisibleFacesGoIntoTheTreeInWorldSpace) {
    CoreFixture f;
    f.begin();
    auto* object = new ScriptedObject(f.tally);
    object->mesh = unitQuad();
    object->mesh.faces[1].Hide();
    NodePtr n = f.node("n", object);
    n->PositionTrack().SetConstant(Point3(0, 0, 5));
    auto inst = f.instance(*n);

    SDTree tree;
    inst->storeFaces(f.core, FaceTargets{&tree});
    ASSERT_EQ(tree.faceCount(), 1);
    tree.build(ConsoleRef());
    SDTreeHit hit;
    ASSERT_TRUE(tree.intersectRay({0.75f, 0.25f, 10}, {0, 0, -1}, 0, 100, nullptr, hit));
    EXPECT_NEAR(hit.t, 5.0, 1e-5);
    EXPECT_EQ(hit.face->faceIndex, 0);
    ASSERT_EQ(hit.face->owner, static_cast<FaceOwner*>(inst.get()));
    EXPECT_EQ(hit.face->owner->getRenderObject(), static_cast<RenderObject*>(inst.get()));
    // The hidden face is not there.
    EXPECT_FALSE(tree.intersectRay({0.25f, 0.75f, 10}, {0, 0, -1}, 0, 100, nullptr, hit));

    // An invisible node stores nothing.
    n->SetVisibility(0, 0.0f);
    inst->frameBegin(0, f.core);
    SDTree empty;
    inst->storeFaces(f.core, FaceTargets{&empty});
    EXPECT_EQ(empty.faceCount(), 0);
}

class HostInterface : public ::testing::Test {
protected:
    void SetUp() override {
        f.frame.worldToCamera = TransMatrix(Point3(0, 0, -10));
        f.frame.cameraToWorld = TransMatrix(Point3(0, 0, 10));
        f.begin();
        object = new ScriptedObject(f.tally);
        object->mesh = unitQuad();
        material = new FaceMapMtl;
        node = f.node("n", object, material);
        node->PositionTrack().SetConstant(Point3(1, 2, 3));
        node->SetGBufID(42);
        inst = f.instance(*node, 3);
    }

    CoreFixture f;
    ScriptedObject* object = nullptr;
    FaceMapMtl* material = nullptr;
    NodePtr node;
    std::unique_ptr<ORenderInstance> inst;
    FixedLight lit{{1, 1, 1}, {0, 0, 1}}, excluded{{1, 1, 1}, {0, 0, 1}};
};

TEST_F(HostInterface, Answers) {
    RenderInstance& host = *inst;
    EXPECT_EQ(host.Next(), nullptr);
    EXPECT_EQ(host.MeshValidity(), FOREVER);
    EXPECT_EQ(host.GetINode(), node.get());
    EXPECT_EQ(host.GetEvalObject(), object);
    EXPECT_EQ(host.GetMtl(1), material);
    EXPECT_EQ(host.MtlRequirements(5, 1), MTLREQ_FACEMAP | MTLREQ_2SIDE);
    EXPECT_EQ(host.Execute(1, 2, 3), 0);
    EXPECT_EQ(inst->nodeID(), 42);
    EXPECT_EQ(inst->renderID(), 3);

    // Lights and shadow exclusion.
    EXPECT_EQ(host.NumLights(), 0);
    EXPECT_TRUE(host.CastsShadowsFrom(&excluded));
    inst->addIlluminatingLight({nullptr, &lit, false});
    inst->addShadowExcludedLight({nullptr, &excluded, false});
    EXPECT_EQ(host.NumLights(), 1);
    EXPECT_EQ(host.Light(0), &lit);
    EXPECT_EQ(host.Light(1), nullptr);
    EXPECT_EQ(host.Light(-1), nullptr);
    EXPECT_TRUE(host.CastsShadowsFrom(&lit));
    EXPECT_FALSE(host.CastsShadowsFrom(&excluded));

    // Vertices and normals in camera space (node at (1, 2, 3), camera at z = 10).
    expectPoint(host.GetCamVert(2), Point3(2, 3, -7));
    EXPECT_EQ(host.GetCamVert(99), Point3(0, 0, 0));
    Point3 p[3];
    host.GetObjVerts(1, p);
    expectPoint(p[2], Point3(0, 1, 0));
    host.GetCamVerts(1, p);
    expectPoint(p[2], Point3(1, 3, -7));
    expectPoint(host.GetFaceNormal(0), Point3(0, 0, 1));
    expectPoint(host.GetFaceVertNormal(0, 1), Point3(0, 0, 1));
    EXPECT_EQ(host.GetFaceVertNormal(7, 0), Point3(0, 0, 0));
}

// The host's face normal is the mesh's face normal through the inverse transpose of the
// object-to-camera transform: a mirror mirrors it (no flip for the mirrored winding), and a
// non-uniform scale keeps it perpendicular to the face.
TEST(HostFaceNormal, FollowsMirrorsAndNonUniformScale) {
    struct Case {
        const char* name;
        Point3 scale;
        Point3 normal;
    };
    const float r2 = 1.0f / std::sqrt(2.0f), r5 = 1.0f / std::sqrt(5.0f);
    const Case cases[] = {
        {"plain", {1, 1, 1}, {-r2, 0, r2}},
        {"mirrored in x", {-1, 1, 1}, {r2, 0, r2}},
        {"scaled in x", {2, 1, 1}, {-r5, 0, 2 * r5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        f.begin();
        auto* object = new ScriptedObject(f.tally);
        // One slanted face; its mesh normal is (-1, 0, 1).
        object->mesh = makeMesh({{0, 0, 0}, {1, 0, 1}, {0, 1, 0}}, {{0, 1, 2, 1}});
        NodePtr n = f.node("n", object);
        n->ScaleTrack().SetConstant(c.scale);
        auto inst = f.instance(*n);
        EXPECT_EQ(inst->parity(), c.scale.x < 0);
        expectPoint(static_cast<RenderInstance&>(*inst).GetFaceNormal(0), c.normal);
    }
}

TEST_F(HostInterface, FaceMapAndChannelCoordinates) {
    // The face-map corners of a face whose edge 0 is hidden and whose v[2] < v[0].
    Mesh& m = object->mesh;
    m.faces[0].setVerts(2, 0, 1);
    m.faces[0].setEdgeVisFlags(0, 1, 1);
    Point3 t[3];
    ASSERT_TRUE(inst->faceMapCoords(t, 1, 0));
    EXPECT_EQ(t[0], Point3(1, 1, 0));
    EXPECT_EQ(t[1], Point3(0, 0, 0));
    EXPECT_EQ(t[2], Point3(1, 0, 0));

    // Without face mapping, a channel's own coordinates; none for a missing channel.
    auto* plain = new StdMat;
    node->SetMtl(plain);
    setMapChannel(m, 1, {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}}, {TVFace(2, 1, 0)});
    auto other = f.instance(*node);
    ASSERT_TRUE(other->faceMapCoords(t, 1, 0));
    EXPECT_EQ(t[0], Point3(0, 0, 0.5f));
    EXPECT_FALSE(other->faceMapCoords(t, 3, 0));
    m.mapFaces(1)[0] = TVFace(2, 1, 9); // an index past the channel's vertices
    EXPECT_FALSE(other->faceMapCoords(t, 1, 0));
}

TEST_F(HostInterface, MapCoordinatesAtAHit) {
    node->SetMtl(new StdMat);
    Mesh& m = object->mesh;
    setMapChannel(m, 1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                  {TVFace(0, 1, 2), TVFace(0, 2, 3)});
    auto plain = f.instance(*node);

    RayContext rc;
    rc.core = &f.core;
    rc.hit.faceIndex = 0;
    rc.hit.barycentrics = Point3(0.5f, 0.25f, 0.25f);
    rc.hit.faceEdge1 = Point3(2, 0, 0); // world edges twice the map's
    rc.hit.faceEdge2 = Point3(2, 2, 0);
    rc.hit.dPdx = Point3(0.2f, 0, 0);
    rc.hit.dPdy = Point3(0, 0.2f, 0);
    Point3 out;
    expectPoint(plain->UVW(out, rc, 1), Point3(0.5f, 0.25f, 0));
    EXPECT_EQ(plain->UVW(out, rc, 5), Point3(0, 0, 0));
    Point3 d[3];
    plain->DUVW(rc, 1, d);
    expectPoint(d[0], Point3(0.1f, 0, 0));
    expectPoint(d[1], Point3(0, 0.1f, 0));
    plain->DPdUVW(rc, 1, d);
    expectPoint(d[0], Point3(1, 0, 0));
    expectPoint(d[1], Point3(0, 1, 0));
    expectPoint(d[2], Point3(0, 0, 1));
    expectPoint(plain->UVWNormal(out, rc, 1), Point3(0, 0, 1));

    // A single time sample answers the hit's own base point and normals.
    rc.hit.point = Point3(3, 4, 5);
    rc.hit.geometricNormal = Point3(0, 1, 0);
    rc.hit.normal = Point3(1, 0, 0);
    EXPECT_EQ(plain->giSurfacePoint(out, rc), Point3(3, 4, 5));
    EXPECT_EQ(plain->giFaceNormal(out, rc), Point3(0, 1, 0));
    EXPECT_EQ(plain->hitNormal(out, rc), Point3(1, 0, 0));
    EXPECT_EQ(plain->giShadingNormal(out, rc), Point3(1, 0, 0));
    expectPoint(plain->hitPoint(rc), Point3(0.5f, 0.25f, 0) * plain->objectToWorldRender());
}

TEST(HitVelocity, MotionOverTheVelocityTicksAndZeroWhenTheMeshChanges) {
    CoreFixture f;
    f.sequence.params.regionChannelFlags = kChannelColor | kChannelTransparency | kChannelVelocity;
    f.begin();
    auto* object = new ScriptedObject(f.tally);
    // The quad moves one unit along x per tick; from time 100 on it has one vertex more.
    object->meshAt = [](TimeValue t) {
        Mesh m = unitQuad();
        for (Point3& v : m.verts)
            v.x += static_cast<float>(t);
        if (t >= 100)
            m.setNumVerts(5);
        return m;
    };
    object->SetValidity(Interval(0, 0));
    NodePtr n = f.node("n", object);
    auto inst = f.instance(*n);
    Point3 v;
    // Positions now minus positions 8 ticks later, times -ticksPerFrame / 8.
    expectPoint(inst->hitVelocity(v, 0, {0.2f, 0.3f, 0.5f}), Point3(160, 0, 0), 1e-3f);

    f.nextFrame(96);
    inst->frameBegin(96, f.core); // the velocity mesh at 104 has five vertices
    EXPECT_EQ(inst->hitVelocity(v, 0, {0.2f, 0.3f, 0.5f}), Point3(0, 0, 0));
}

} // namespace

namespace {

// Two time samples of a node that moves 10 units along x over the frame's interval; with
// growAt set, the mesh gains a vertex from that time on.
struct MovingQuad {
    explicit MovingQuad(TimeValue growAt = TIME_PosInfinity) {
        f.sequence.params.moblur_on = 1;
        f.sequence.params.moblur_geomSamples = 2;
        f.frame.mbStart = 0;
        f.frame.mbEnd = 160;
        f.begin();
        auto* object = new ScriptedObject(f.tally);
        object->meshAt = [growAt](TimeValue t) {
            Mesh m = unitQuad();
            if (t >= growAt)
                m.setNumVerts(5);
            return m;
        };
        object->SetValidity(Interval(0, 0));
        node = f.node("moving", object);
        node->PositionTrack().SetKey(0, Point3(0, 0, 0));
        node->PositionTrack().SetKey(160, Point3(10, 0, 0));
        inst = f.instance(*node);
    }
    CoreFixture f;
    NodePtr node;
    std::unique_ptr<ORenderInstance> inst;
};

} // namespace

TEST(TimeQueries, BlendTheTwoSamplesOfAMovingNode) {
    MovingQuad q;
    ASSERT_NE(q.inst->nextSample(), nullptr);
    EXPECT_FALSE(q.inst->noBlend());
    EXPECT_EQ(q.inst->nextMeshSource(), q.inst->nextSample());
    Point3 out;
    expectPoint(q.inst->objectToWorldAtTime(out, 0.5f, Point3(1, 1, 0)), Point3(6, 1, 0));
    expectPoint(q.inst->surfacePointAtTime(out, 0, {0, 1, 0}, 0.25f, true), Point3(3.5f, 0, 0));
    expectPoint(q.inst->worldToObjectAtTime(out, 1.0f, Point3(10, 0, 0)), Point3(0, 0, 0));
    // The last sample has nothing to blend with: any time answers its own position.
    ORenderInstance& last = *q.inst->nextSample();
    expectPoint(last.surfacePointAtTime(out, 0, {0, 1, 0}, 0.0f, true), Point3(11, 0, 0));
}

TEST(TimeQueries, SamplesWhoseMeshesDifferAreNotBlended) {
    MovingQuad q(160);
    EXPECT_TRUE(q.inst->noBlend());
    EXPECT_EQ(q.inst->nextMeshSource(), q.inst.get());
    Point3 out;
    expectPoint(q.inst->objectToWorldAtTime(out, 0.5f, Point3(1, 1, 0)), Point3(1, 1, 0));
}

// A triangle in the z = 0 plane surrounded by faces that slope away below it, all in one
// smoothing group: its corner normals lean outward, as on a convex cap.
TEST(SmoothHitPoint, RisesOverConvexCornersAndKeepsTheFlatPointOtherwise) {
    const std::vector<Point3> cap = {{0, 0, 0},      {1, 0, 0},  {0, 1, 0},
                                     {0.5f, -1, -1}, {1, 1, -1}, {-1, 0.5f, -1}};
    struct Case {
        const char* name;
        DWORD group;
        Point3 bary;
        bool rises;
    };
    const Case cases[] = {
        {"convex", 1, {1.0f / 3, 1.0f / 3, 1.0f / 3}, true},
        {"faceted", 0, {1.0f / 3, 1.0f / 3, 1.0f / 3}, false},
        {"on a corner", 1, {1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        f.begin();
        NodePtr n = f.meshNode("cap", makeMesh(cap, {{0, 1, 2, c.group},
                                                     {1, 0, 3, c.group},
                                                     {2, 1, 4, c.group},
                                                     {0, 2, 5, c.group}}));
        auto inst = f.instance(*n);
        RayContext rc;
        rc.core = &f.core;
        rc.hit.faceIndex = 0;
        rc.hit.barycentrics = c.bary;
        rc.hit.facePoint = cap[0];
        rc.hit.faceEdge1 = cap[1] - cap[0];
        rc.hit.faceEdge2 = cap[2] - cap[0];
        rc.hit.geometricNormal = Point3(0, 0, 1);
        rc.hit.point = cap[0] * c.bary.x + cap[1] * c.bary.y + cap[2] * c.bary.z;
        Point3 out;
        inst->smoothHitPointAtTime(out, rc);
        EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
        if (c.rises) {
            EXPECT_GT(out.z, 1e-3f);
            EXPECT_LT(out.z, 0.5f);
        } else {
            expectPoint(out, rc.hit.point);
        }
    }
}

// Names far longer than a log line or a crash marker are kept whole by the instance and cut
// only where they are formatted into the console's bounded texts.
TEST(ORenderInstanceFrame, LongNodeNamesAreKeptWholeAndCutOnlyInMessages) {
    CoreFixture f;
    f.begin();
    const std::string name(5000, 'n');
    NodePtr n = f.meshNode(name, unitQuad());
    n->ScaleTrack().SetConstant(Point3(0, 0, 0)); // provokes a warning that names the node
    auto inst = f.instance(*n);
    EXPECT_EQ(inst->name(), name);
    ASSERT_FALSE(f.console.lines.empty());
    EXPECT_LT(f.console.lines.back().size(), kLogLineSize);
    ASSERT_FALSE(f.console.titles.empty());
    EXPECT_LT(f.console.titles.back().size(), kLogLineSize);
    EXPECT_LT(std::string(currentCrashMarker().what).size(), kLogLineSize);
}
