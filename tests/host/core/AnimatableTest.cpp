/*
 * Checks how reference makers and targets keep each other informed: a maker holds targets in
 * numbered slots, a target lists its dependents, and messages travel from the target up to them.
 * The Node class below supplies the slots and writes each message and deletion to the shared
 * events list, so the tests can compare order as plain text. References are made through calls
 * such as MakeRefByID and ReplaceReference, which also update the dependents; SetReference alone
 * would only store a pointer.
 */
#include "host/core/Animatable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the test objects saw: "<receiver> <- <sender>: <message>" lines and deletions.
std::vector<std::string> events;

// A target with a fixed number of reference slots that logs what it is told.
class Node : public ReferenceTarget {
public:
    Node(std::string name, int slots) : name(std::move(name)), refs(size_t(slots), nullptr) {}
    // Runs before the base destructor, so this line is logged ahead of the messages that the base
    // sends to the dependents.
    ~Node() override { events.push_back(name + " deleted"); }

    int NumRefs() override { return int(refs.size()); }
    // No range check here: the base class has to refuse a bad index before it gets this far, as
    // the tests with slots 2 and -1 expect.
    RefTargetHandle GetReference(int i) override { return refs[size_t(i)]; }
    void SetReference(int i, RefTargetHandle t) override { refs[size_t(i)] = t; }

    RefResult NotifyRefChanged(Interval, RefTargetHandle target, PartID&,
                               RefMessage message) override {
        // A deleted target is only compared, never used: its Node part is gone.
        std::string from = message == REFMSG_TARGET_DELETED ? "?" : static_cast<Node*>(target)->name;
        events.push_back(name + " <- " + from + ": " + std::to_string(message));
        // Called after logging, so the event is kept even if the hook drops the reference. The
        // hook must not delete this node, because answer is read next.
        if (onNotify)
            onNotify(this);
        return answer;
    }

    RefTargetHandle Clone(RemapDir& remap) override {
        auto* copy = new Node(name + "'", NumRefs());
        BaseClone(this, copy, remap);
        // Going through remap lets a target shared by several makers come back as the same copy.
        // ReplaceReference also enters the copy among the target's dependents. An empty slot stays
        // empty, since CloneRef of null gives null.
        for (int i = 0; i < NumRefs(); i++)
            copy->ReplaceReference(i, remap.CloneRef(refs[size_t(i)]));
        clones++;
        return copy;
    }

    std::string name;
    std::vector<RefTargetHandle> refs;
    // REF_STOP keeps a message from this node's own dependents, but not from the other dependents
    // of the sender.
    RefResult answer = REF_SUCCEED;
    void (*onNotify)(Node*) = nullptr;
    // Counted on the original, not on the copy.
    int clones = 0;
};

// With autoDelete the node goes away with its last dependent; without it the test must call
// DeleteThis. A node that never gets a dependent needs that call in either case.
Node* node(const char* name, int slots = 0, bool autoDelete = true) {
    auto* n = new Node(name, slots);
    n->SetAutoDelete(autoDelete);
    return n;
}

class AnimatableTest : public ::testing::Test {
protected:
    // The list is global, and deletions at the end of one test would otherwise show up in the
    // next.
    void SetUp() override { events.clear(); }
};

TEST_F(AnimatableTest, ChangeReachesDependentsInOrderAndTravelsUpUnlessStopped) {
    Node* leaf = node("leaf");
    Node* a = node("a", 1);
    Node* b = node("b", 1);
    Node* top = node("top", 1);
    ASSERT_EQ(a->MakeRefByID(FOREVER, 0, leaf), REF_SUCCEED);
    ASSERT_EQ(b->MakeRefByID(FOREVER, 0, leaf), REF_SUCCEED);
    ASSERT_EQ(top->MakeRefByID(FOREVER, 0, a), REF_SUCCEED);

    leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    // The order is depth first: top hears of the change through a before leaf's second dependent b
    // is told.
    EXPECT_EQ(events, (std::vector<std::string>{"a <- leaf: 80", "top <- a: 80", "b <- leaf: 80"}));

    events.clear();
    a->answer = REF_STOP;
    leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(events, (std::vector<std::string>{"a <- leaf: 80", "b <- leaf: 80"}));

    events.clear();
    top->DeleteThis();  // a loses its last dependent, then leaf keeps b
    EXPECT_EQ(events, (std::vector<std::string>{"top deleted", "a deleted"}));
    EXPECT_EQ(leaf->Dependents(), (std::vector<RefMakerHandle>{b}));
    b->DeleteThis();
    EXPECT_EQ(events.back(), "leaf deleted");
}

TEST_F(AnimatableTest, ReplaceAndDeleteMoveTheDependentAndReleaseTheOldTarget) {
    Node* owner = node("owner", 2, false);
    Node* first = node("first");
    Node* second = node("second");

    ASSERT_EQ(owner->MakeRefByID(FOREVER, 0, first), REF_SUCCEED);
    ASSERT_EQ(owner->MakeRefByID(FOREVER, 1, first), REF_SUCCEED);  // one target, two slots
    // There is one entry per slot, so an owner that holds the target twice is listed twice.
    EXPECT_EQ(first->Dependents().size(), 2u);
    EXPECT_EQ(owner->FindRef(first), 0);

    ASSERT_EQ(owner->ReplaceReference(0, second), REF_SUCCEED);
    EXPECT_EQ(owner->GetReference(0), second);
    EXPECT_EQ(first->Dependents(), (std::vector<RefMakerHandle>{owner}));  // slot 1 still holds it
    // Slot 1 keeps first alive, and the replacement itself sends owner no message.
    EXPECT_TRUE(events.empty());

    ASSERT_EQ(owner->DeleteReference(1), REF_SUCCEED);
    EXPECT_EQ(owner->GetReference(1), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"first deleted"}));

    EXPECT_EQ(owner->MakeRefByID(FOREVER, 2, second), REF_FAIL);
    EXPECT_EQ(owner->MakeRefByID(FOREVER, -1, second), REF_FAIL);
    EXPECT_EQ(owner->DeleteReference(1), REF_SUCCEED);  // an empty slot stays empty

    ASSERT_EQ(owner->DeleteAllRefsFromMe(), REF_SUCCEED);
    EXPECT_EQ(events.back(), "second deleted");
    owner->DeleteThis();
}

TEST_F(AnimatableTest, TargetWithoutAutoDeleteOutlivesItsReferences) {
    Node* owner = node("owner", 1);
    // Relies on auto delete being off unless it is set, because the graph must not delete an
    // object on the stack. Its own deletion is logged only at the end of the test, after the
    // checks.
    Node kept("kept", 0);  // owned here, not by the graph
    ASSERT_EQ(owner->MakeRefByID(FOREVER, 0, &kept), REF_SUCCEED);
    owner->DeleteThis();
    EXPECT_EQ(events, (std::vector<std::string>{"owner deleted"}));
    EXPECT_FALSE(kept.HasDependents());
}

TEST_F(AnimatableTest, DeletedTargetTellsDependentsAndLeavesNoSlotHoldingIt) {
    Node* a = node("a", 2, false);
    Node* b = node("b", 1, false);
    Node* shared = node("shared");
    a->MakeRefByID(FOREVER, 0, shared);
    a->MakeRefByID(FOREVER, 1, shared);
    b->MakeRefByID(FOREVER, 0, shared);
    // b drops its own reference when told, as a renderer does with a deleted view node.
    b->onNotify = [](Node* self) { self->DeleteReference(0); };

    // The dependents are told from the target's base destructor, once each.
    shared->DeleteThis();
    EXPECT_EQ(events, (std::vector<std::string>{"shared deleted", "a <- ?: 32", "b <- ?: 32"}));
    // a does nothing when told, so the base class must empty both its slots; b empties its own
    // through the hook.
    EXPECT_EQ(a->GetReference(0), nullptr);
    EXPECT_EQ(a->GetReference(1), nullptr);
    EXPECT_EQ(b->GetReference(0), nullptr);
    a->DeleteThis();
    b->DeleteThis();
}

TEST_F(AnimatableTest, DependentDroppingItsReferenceDuringANotificationIsSafe) {
    Node* leaf = node("leaf", 0, false);
    Node* a = node("a", 1, false);
    Node* b = node("b", 1, false);
    a->MakeRefByID(FOREVER, 0, leaf);
    b->MakeRefByID(FOREVER, 0, leaf);
    // a leaves leaf's list of dependents while that list is being worked through, and b must still
    // be told exactly once.
    a->onNotify = [](Node* self) { self->DeleteReference(0); };

    leaf->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    EXPECT_EQ(events, (std::vector<std::string>{"a <- leaf: 80", "b <- leaf: 80"}));
    EXPECT_EQ(leaf->Dependents(), (std::vector<RefMakerHandle>{b}));
    a->DeleteThis();
    b->DeleteThis();
    leaf->DeleteThis();
}

TEST_F(AnimatableTest, ReferenceClosingALoopIsRefused) {
    Node* a = node("a", 1, false);
    Node* b = node("b", 1, false);
    Node* c = node("c", 1, false);
    ASSERT_EQ(a->MakeRefByID(FOREVER, 0, b), REF_SUCCEED);
    ASSERT_EQ(b->MakeRefByID(FOREVER, 0, c), REF_SUCCEED);
    // The links are a to b to c, so c to a would close a ring in which a change could travel round
    // without end. A node that refers to itself is the shortest such ring.
    EXPECT_EQ(c->MakeRefByID(FOREVER, 0, a), REF_FAIL);
    EXPECT_EQ(a->ReplaceReference(0, a), REF_FAIL);
    EXPECT_EQ(c->GetReference(0), nullptr);
    // The refusal comes before the old reference is released, so a still holds b.
    EXPECT_EQ(a->GetReference(0), b);
    a->DeleteThis();
    b->DeleteThis();
    c->DeleteThis();
}

TEST_F(AnimatableTest, CloneMakesOneCopyOfATargetSharedInTheGraph) {
    // root -> (left, right), both -> shared
    Node* root = node("root", 2, false);
    Node* left = node("left", 1);
    Node* right = node("right", 1);
    Node* shared = node("shared");
    root->MakeRefByID(FOREVER, 0, left);
    root->MakeRefByID(FOREVER, 1, right);
    left->MakeRefByID(FOREVER, 0, shared);
    right->MakeRefByID(FOREVER, 0, shared);
    // Sets one flag that a copy must keep and one working flag that it must not.
    shared->SetAFlag(0x10 | A_WORK1);

    RemapDir remap;
    auto* copy = static_cast<Node*>(remap.CloneRef(root));
    ASSERT_NE(copy, nullptr);
    auto* leftCopy = static_cast<Node*>(copy->GetReference(0));
    auto* rightCopy = static_cast<Node*>(copy->GetReference(1));
    ASSERT_NE(leftCopy, left);
    ASSERT_NE(rightCopy, right);
    auto* sharedCopy = static_cast<Node*>(leftCopy->GetReference(0));
    EXPECT_EQ(sharedCopy->name, "shared'");
    EXPECT_EQ(rightCopy->GetReference(0), sharedCopy);
    // Two paths lead to shared, yet it is cloned once; the second path finds the copy already
    // recorded in remap.
    EXPECT_EQ(shared->clones, 1);
    EXPECT_EQ(remap.FindMapping(shared), sharedCopy);
    EXPECT_EQ(sharedCopy->Dependents().size(), 2u);
    EXPECT_TRUE(sharedCopy->TestAFlag(0x10));
    EXPECT_FALSE(sharedCopy->TestAFlag(A_WORK1));

    // Without remapping every path makes its own copy.
    auto* loose = static_cast<Node*>(NoRemap().CloneRef(root));
    EXPECT_NE(loose->GetReference(0)->GetReference(0), loose->GetReference(1)->GetReference(0));
    // The one clone from before plus one for each of the two paths makes 3.
    EXPECT_EQ(shared->clones, 3);

    EXPECT_EQ(remap.CloneRef(nullptr), nullptr);
    copy->DeleteThis();
    loose->DeleteThis();
    root->DeleteThis();
}

}  // namespace
