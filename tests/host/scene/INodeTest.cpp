/*
 * Covers how a scene node turns its tracks, parent, target and object offset into transforms, and
 * how each result reports the time range it holds for. Validity intervals are passed in wide and
 * narrowed by whatever the result depends on, so callers start from FOREVER. Later tests check the
 * rules for linking and deleting nodes, inherited visibility, and the lifetime of an object shared
 * by several nodes.
 */
#include "host/scene/INode.h"

#include <gtest/gtest.h>

#include "tests/host/scene/ExpectNear.h"

#include "host/scene/Camera.h"
#include "host/scene/DerivedObject.h"
#include "host/scene/Primitives.h"
#include "host/scene/Scene.h"
#include "host/scene/TriObject.h"

namespace {

// Rotation keys are in radians about each axis; a quarter turn about z takes x onto y and y onto
// -x.
constexpr float kHalfPi = 1.57079633f;

TEST(NodeTransform, PositionKeysInterpolateAndNarrowTheValidity) {
    INode node;
    node.PositionTrack().SetKey(0, Point3(0, 0, 0));
    // Between the two keys the position is linear: time 40 is a quarter of the way, giving (2.5,
    // 0, -5), and is valid for that instant only. Outside the keys the nearest one holds, with an
    // interval that is open towards that side.
    node.PositionTrack().SetKey(160, Point3(10, 0, -20));
    struct Case {
        TimeValue t;
        Point3 pos;
        Interval valid;
    } cases[] = {
        {80, {5, 0, -10}, {80, 80}},
        {40, {2.5f, 0, -5}, {40, 40}},
        {160, {10, 0, -20}, {160, TIME_PosInfinity}},
        {-500, {0, 0, 0}, {TIME_NegInfinity, 0}},
        {4800, {10, 0, -20}, {160, TIME_PosInfinity}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        // Reset for each case, because the call only narrows the interval and an earlier case
        // would otherwise leak into the next.
        Interval valid = FOREVER;
        Matrix3 tm = node.GetNodeTM(c.t, &valid);
        expectPoint(tm.GetTrans(), c.pos);
        EXPECT_EQ(valid, c.valid);
    }

    INode still;
    still.PositionTrack().SetKey(100, Point3(1, 2, 3));  // one key: no animation
    Interval valid = FOREVER;
    expectPoint(still.GetNodeTM(500, &valid).GetTrans(), Point3(1, 2, 3));
    EXPECT_EQ(valid, FOREVER);
}

TEST(NodeTransform, RotationAndScaleKeysApplyScaleThenRotationThenTranslation) {
    INode node;
    node.RotationTrack().SetKey(0, Point3(0, 0, 0));
    node.RotationTrack().SetKey(160, Point3(0, 0, kHalfPi));
    node.ScaleTrack().SetConstant(Point3(2, 1, 1));
    node.PositionTrack().SetConstant(Point3(0, 0, 5));
    Matrix3 tm = node.GetNodeTM(160);
    // x is scaled by 2, then turned onto y, then moved up.
    expectPoint(tm.PointTransform(Point3(1, 0, 0)), Point3(0, 2, 5));
    Interval valid = FOREVER;
    // Position and scale are constant, so the rotation keys alone shrink the interval to the
    // single time 80.
    node.GetNodeTM(80, &valid);
    EXPECT_EQ(valid, Interval(80, 80));
}

TEST(NodeTransform, ChildrenFollowTheirParentAndInheritItsValidity) {
    Scene scene;
    INode* parent = scene.CreateNode(nullptr, "parent");
    INode* child = scene.CreateNode(nullptr, "child", parent);
    parent->PositionTrack().SetConstant(Point3(10, 0, 0));
    parent->RotationTrack().SetKey(0, Point3(0, 0, 0));
    parent->RotationTrack().SetKey(160, Point3(0, 0, kHalfPi));
    child->PositionTrack().SetConstant(Point3(0, 5, 0));

    expectPoint(child->GetNodeTM(0).GetTrans(), Point3(10, 5, 0));
    Interval valid = FOREVER;
    // The parent's quarter turn takes the child's offset (0, 5, 0) to (-5, 0, 0), and adding the
    // parent's position (10, 0, 0) gives (5, 0, 0).
    expectPoint(child->GetNodeTM(160, &valid).GetTrans(), Point3(5, 0, 0));
    // The child has no keys; this interval comes from the parent, whose last key is at 160.
    EXPECT_EQ(valid, Interval(160, TIME_PosInfinity));
}

TEST(NodeTransform, ObjectOffsetSitsBetweenObjectAndNode) {
    INode node;
    node.PositionTrack().SetConstant(Point3(0, 0, 10));
    node.RotationTrack().SetConstant(Point3(0, 0, kHalfPi));
    node.SetObjOffsetPos(Point3(1, 0, 0));
    // The offset moves only the object, so the node's own transform, which children build on, does
    // not include it.
    expectPoint(node.GetNodeTM(0).GetTrans(), Point3(0, 0, 10));
    // The offset is turned with the node.
    expectPoint(node.GetObjectTM(0).GetTrans(), Point3(0, 1, 10));
    // With no world space modifier present, both object transforms agree.
    expectPoint(node.GetObjTMBeforeWSM(0).GetTrans(), Point3(0, 1, 10));
}

// Moves every vertex up by `dz`, in whatever space it is given the object.
class LiftModifier : public WSModifier {
public:
    explicit LiftModifier(float d) : dz(d) {}
    // Remembers the node it was called with, so the test can tell that evaluation passed on the
    // right one. The object must be a triangle mesh, as the cast is unchecked.
    void ModifyObject(TimeValue, ModContext&, ObjectState* os, INode* node) override {
        lastNode = node;
        for (Point3& p : static_cast<TriObject*>(os->obj)->mesh.verts)
            p.z += dz;
    }
    float dz;
    INode* lastNode = nullptr;
};

TEST(NodeTransform, WorldSpaceModifiersWorkInWorldSpaceAndLeaveAnIdentityObjectTransform) {
    Scene scene;
    auto* plane = new PlaneObject;
    plane->SetSegments(1, 1);
    auto* derived = new IDerivedObject(plane);
    auto* lift = new LiftModifier(3);
    derived->AddModifier(lift);
    INode* node = scene.CreateNode(derived, "plane");
    node->PositionTrack().SetConstant(Point3(100, 0, 0));

    // The active modifier needs vertices in world space, so the node's transform is already
    // applied to them. Returning it here as well would place the object twice.
    EXPECT_TRUE(node->GetObjectTM(0).IsIdentity());
    ObjectState os = node->EvalWorldState(0);
    ASSERT_NE(os.obj, nullptr);
    EXPECT_EQ(lift->lastNode, node);
    Box3 box = static_cast<TriObject*>(os.obj)->mesh.getBoundingBox();
    // The centre is the node's x of 100 plus the lift of 3 in z, both stored in the vertices.
    expectPoint(box.Center(), Point3(100, 0, 3));

    // With its only world space modifier off, the object is placed by its transform again, so the
    // answer switches back from identity to the node's position.
    lift->DisableMod();
    EXPECT_FALSE(node->GetObjectTM(0).IsIdentity());
    expectPoint(node->GetObjectTM(0).GetTrans(), Point3(100, 0, 0));
}

TEST(NodeTarget, NodeTurnsItsMinusZAxisToTheTargetAndSetsTheTargetDistance) {
    Scene scene;
    auto* cam = new GenCamera(TARGETED_CAMERA);
    INode* camNode = scene.CreateNode(cam, "camera");
    INode* target = scene.CreateNode(nullptr, "camera.target");
    camNode->PositionTrack().SetConstant(Point3(0, -10, 0));
    camNode->ScaleTrack().SetConstant(Point3(2, 2, 2));
    target->PositionTrack().SetKey(0, Point3(0, 0, 0));
    target->PositionTrack().SetKey(160, Point3(0, 0, 20));
    ASSERT_TRUE(camNode->SetTarget(target));

    Interval valid = FOREVER;
    Matrix3 tm = camNode->GetNodeTM(0, &valid);
    // From (0, -10, 0) to the target at the origin the direction is +y, and the negated third row
    // has to match it. Normalizing removes the scale of 2 from the rows.
    expectPoint(Normalize(-tm.GetRow(2)), Point3(0, 1, 0));
    expectPoint(Normalize(tm.GetRow(1)), Point3(0, 0, 1));  // world z stays up
    EXPECT_NEAR(tm.GetRow(0).Length(), 2.0f, 1e-5f);        // the scale is kept
    expectPoint(tm.GetTrans(), Point3(0, -10, 0));
    // The camera's own tracks are constant; the target has its first key at 0, so the aim holds up
    // to that time and changes after it.
    EXPECT_EQ(valid, Interval(TIME_NegInfinity, 0));  // narrowed by the target's keys

    camNode->EvalWorldState(0);
    // Read after the node has been evaluated: the distance from (0, -10, 0) to the origin is 10,
    // and the camera state must report the same value.
    EXPECT_NEAR(cam->GetTDist(0), 10.0f, 1e-5f);
    CameraState cs;
    Interval cv = FOREVER;
    cam->EvalCameraState(0, cv, &cs);
    EXPECT_NEAR(cs.tdist, 10.0f, 1e-5f);

    // Looking straight up does not break down.
    target->PositionTrack().SetConstant(Point3(0, -10, 50));
    // The target is now exactly above the camera, so the view is parallel to world z and that axis
    // cannot settle the roll; the direction must still come out as +z.
    tm = camNode->GetNodeTM(0);
    expectPoint(Normalize(-tm.GetRow(2)), Point3(0, 0, 1));
}

TEST(NodeHierarchy, RefusesLinksThatWouldMakeATransformDependOnItself) {
    Scene scene;
    INode* a = scene.CreateNode(nullptr, "a");
    INode* b = scene.CreateNode(nullptr, "b", a);
    INode* c = scene.CreateNode(nullptr, "c");
    EXPECT_FALSE(b->AttachChild(a));       // a parent under its own child
    EXPECT_FALSE(a->AttachChild(a));
    EXPECT_FALSE(b->SetTarget(b));
    EXPECT_FALSE(a->SetTarget(b));         // b moves with a
    // This link is legal and sets up the next two refusals: from here on c depends on a.
    EXPECT_TRUE(c->SetTarget(a));
    EXPECT_FALSE(a->SetTarget(c));         // c already looks at a
    EXPECT_FALSE(c->AttachChild(a));       // c's target would move with c
    EXPECT_FALSE(a->AttachChild(scene.GetRootNode()));
    // Refused calls must leave the hierarchy as it was, so both parents are checked after the
    // attempts.
    EXPECT_EQ(a->GetParentNode(), scene.GetRootNode());
    EXPECT_EQ(b->GetParentNode(), a);

    // Allowed because b then depends on c and c on a, while a depends on neither, so no loop
    // arises. Attaching also detaches b from its old parent.
    EXPECT_TRUE(c->AttachChild(b));        // moves b from a to c
    EXPECT_EQ(a->NumberOfChildren(), 0);
    EXPECT_EQ(b->GetParentNode(), c);
}

TEST(NodeHierarchy, DeletingANodeMovesItsChildrenUpAndClearsTargetsOnIt) {
    Scene scene;
    INode* a = scene.CreateNode(nullptr, "a");
    INode* b = scene.CreateNode(nullptr, "b", a);
    INode* c1 = scene.CreateNode(nullptr, "c1", b);
    INode* c2 = scene.CreateNode(nullptr, "c2", b);
    INode* viewer = scene.CreateNode(nullptr, "viewer");
    ASSERT_TRUE(viewer->SetTarget(b));
    ASSERT_TRUE(scene.DeleteNode(b));
    EXPECT_EQ(viewer->GetTarget(), nullptr);
    // The children of b move to its parent a and keep their order.
    ASSERT_EQ(a->NumberOfChildren(), 2);
    EXPECT_EQ(a->GetChildNode(0), c1);
    EXPECT_EQ(a->GetChildNode(1), c2);
    EXPECT_EQ(scene.FindNode("b"), nullptr);
    // The root cannot be deleted, since it is the parent that top-level nodes hang from.
    EXPECT_FALSE(scene.DeleteNode(scene.GetRootNode()));

    std::vector<std::string> names;
    for (INode* n : scene.AllNodes())
        names.push_back(n->Name());
    // The listing leaves out the root as well as the deleted b.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c1", "c2", "viewer"}));
}

TEST(NodeVisibility, InheritsFromTheParentAndStaysInRange) {
    Scene scene;
    INode* parent = scene.CreateNode(nullptr, "parent");
    INode* child = scene.CreateNode(nullptr, "child", parent);
    parent->VisibilityTrack().SetConstant(0.5f);
    child->SetVisibility(0, 0.5f);
    child->SetVisibility(160, 1.5f);
    // Own and parent visibility multiply: 0.5 * 0.5 = 0.25. At 160 the clamped 1 times 0.5 gives
    // 0.5.
    EXPECT_FLOAT_EQ(child->GetVisibility(0), 0.25f);
    EXPECT_FLOAT_EQ(child->GetVisibility(160), 0.5f);  // 1.5 is clamped to 1
    Interval valid = FOREVER;
    child->GetVisibility(80, &valid);
    // The child's two values act as keys at 0 and 160, so a time between them is valid for that
    // instant only.
    EXPECT_EQ(valid, Interval(80, 80));
    child->SetInheritVisibility(FALSE);
    // Without inheritance the parent's factor drops out and the child's own 0.5 remains.
    EXPECT_FLOAT_EQ(child->GetVisibility(0), 0.5f);
}

TEST(NodeObject, SharedObjectLivesUntilItsLastNodeGoes) {
    // Leak and use-after-free checks of the sanitizers back this test.
    Scene scene;
    auto* box = new BoxObject;
    INode* a = scene.CreateNode(box, "a");
    INode* b = scene.CreateNode(box, "b");
    // Each node that refers to the box counts as one dependent, and the box lives as long as one
    // is left. Deleting a therefore lowers the count to 1 and b can still use the object.
    EXPECT_EQ(box->Dependents().size(), 2u);
    ASSERT_TRUE(scene.DeleteNode(a));
    EXPECT_EQ(b->GetObjectRef(), box);
    EXPECT_EQ(box->Dependents().size(), 1u);
    b->SetObjectRef(nullptr);  // deletes the box
    // A node without an object is legal and evaluates to a null object, so callers have to test
    // for it.
    EXPECT_EQ(b->EvalWorldState(0).obj, nullptr);
}

TEST(NodeObject, HiddenNodesEvaluateOnlyWhenAsked) {
    Scene scene;
    INode* n = scene.CreateNode(new SphereObject, "s");
    n->Hide(TRUE);
    // Hiding alone does not stop evaluation; passing FALSE as the second argument makes a hidden
    // node return no object.
    EXPECT_NE(n->EvalWorldState(0).obj, nullptr);
    EXPECT_EQ(n->EvalWorldState(0, FALSE).obj, nullptr);
}

}  // namespace
