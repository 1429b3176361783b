/*
 * Runs a two-modifier stack on a plane through its scene node and watches both the resulting
 * height and a log of which modifiers ran. The log separates a cached answer from a fresh
 * evaluation, which the height alone could not do. Tests that evaluate twice clear the log in
 * between or count its total size.
 */
#include "host/scene/DerivedObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/scene/INode.h"
#include "host/scene/Primitives.h"
#include "host/scene/Scene.h"
#include "host/scene/TriObject.h"

namespace {

// Applies z' = z * scale + shift to every vertex and logs its name when it runs.
class AffineZ : public OSModifier {
public:
    AffineZ(std::string n, float s, float d, std::vector<std::string>* log, Interval valid)
        : name(std::move(n)), scale(s), shift(d), log_(log), valid_(valid) {}
    void ModifyObject(TimeValue, ModContext&, ObjectState* os, INode*) override {
        log_->push_back(name);
        // The cast is unchecked, so the object must already be a triangle mesh when it reaches the
        // modifier.
        auto* tri = static_cast<TriObject*>(os->obj);
        for (Point3& p : tri->mesh.verts)
            p.z = p.z * scale + shift;
    }
    Interval LocalValidity(TimeValue) override { return valid_; }
    std::string name;
    float scale, shift;

private:
    std::vector<std::string>* log_;
    Interval valid_;
};

// Builds a fresh plane, stack and scene for each test. The modifiers keep the address of log; as
// it is declared before scene, it is destroyed after it.
struct Stack {
    Stack() {
        plane = new PlaneObject;
        plane->SetSegments(1, 1);
        derived = new IDerivedObject(plane);
        // Bottom first: lift by 1, then double; AddModifier puts each on top.
        lift = new AffineZ("lift", 1, 1, &log, FOREVER);
        twice = new AffineZ("twice", 2, 0, &log, Interval(0, 100));
        derived->AddModifier(lift);
        derived->AddModifier(twice);
        node = scene.CreateNode(derived, "plane");
    }
    // Goes through the node, so caching is part of what is measured. The plane lies at z = 0,
    // which makes any vertex, here the first, show the stack's whole effect.
    float evalZ(TimeValue t = 0) {
        ObjectState os = node->EvalWorldState(t);
        return static_cast<TriObject*>(os.obj)->mesh.verts[0].z;
    }
    std::vector<std::string> log;
    Scene scene;
    PlaneObject* plane;
    IDerivedObject* derived;
    AffineZ *lift, *twice;
    INode* node;
};

TEST(DerivedObject, AppliesTheStackFromTheBottomUpOnACopy) {
    Stack s;
    ASSERT_EQ(s.derived->NumModifiers(), 2);
    EXPECT_EQ(s.derived->GetModifier(0), s.twice);  // index 0 is the top
    EXPECT_FLOAT_EQ(s.evalZ(), 2.0f);                // (0 + 1) * 2
    EXPECT_EQ(s.log, (std::vector<std::string>{"lift", "twice"}));
    EXPECT_FLOAT_EQ(s.plane->GetMesh(0).verts[0].z, 0.0f);  // the base is untouched
    EXPECT_EQ(s.node->GetBaseObject(), s.plane);
    // The stack is valid where its parts overlap: FOREVER cut by [0, 100].
    EXPECT_EQ(s.derived->ObjectValidity(50), Interval(0, 100));
}

TEST(DerivedObject, DisabledModifierIsSkipped) {
    Stack s;
    EXPECT_FLOAT_EQ(s.evalZ(), 2.0f);  // evaluated and cached before the switch
    s.log.clear();
    EXPECT_EQ(A_MOD_DISABLED, 0x20u);
    s.lift->DisableMod();
    EXPECT_TRUE(s.lift->TestAFlag(0x20));
    // Switching a modifier off must discard the cached 2; only doubling is left, and 0 * 2 = 0.
    EXPECT_FLOAT_EQ(s.evalZ(), 0.0f);
    EXPECT_EQ(s.log, (std::vector<std::string>{"twice"}));

    s.log.clear();
    s.twice->DisableMod();
    s.lift->EnableMod();
    EXPECT_FLOAT_EQ(s.evalZ(), 1.0f);
    EXPECT_EQ(s.log, (std::vector<std::string>{"lift"}));
}

TEST(DerivedObject, CachesTheResultForItsValidity) {
    Stack s;
    s.evalZ(10);
    s.evalZ(90);  // still inside [0, 100]
    // Two evaluations but two entries, one per modifier, so the second call came from the cache.
    EXPECT_EQ(s.log.size(), 2u);
    s.evalZ(200);
    // Time 200 lies outside the cached interval, so the whole stack runs again, including the
    // modifier that is valid forever.
    EXPECT_EQ(s.log.size(), 4u);
}

TEST(DerivedObject, DeletingAModifierKeepsTheOthersInOrder) {
    Stack s;
    auto* third = new AffineZ("third", 1, 5, &s.log, FOREVER);
    s.derived->AddModifier(third, 2);  // at the bottom
    EXPECT_FLOAT_EQ(s.evalZ(), 12.0f);  // ((0 + 5) + 1) * 2
    s.derived->DeleteModifier(1);       // "lift"
    ASSERT_EQ(s.derived->NumModifiers(), 2);
    EXPECT_EQ(s.derived->GetModifier(0), s.twice);
    EXPECT_EQ(s.derived->GetModifier(1), third);
    // Reference indices are one higher than modifier indices, so modifier 1 is reference 2.
    EXPECT_EQ(s.derived->GetReference(2), third);
    s.log.clear();
    // Without the lift, (0 + 5) * 2 = 10.
    EXPECT_FLOAT_EQ(s.evalZ(), 10.0f);
    EXPECT_EQ(s.log, (std::vector<std::string>{"third", "twice"}));
}

}  // namespace
