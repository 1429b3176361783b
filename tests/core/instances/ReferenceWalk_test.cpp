// RenderBegin and RenderEnd reach every object of the reference graph exactly once per pass:
// on shared graphs, on cycles, whatever the objects' own flag bits say, and after an abort
// that left some instances without their RenderBegin.

#include "core/geometry/ReferenceWalk.h"

#include <gtest/gtest.h>

#include "tests/core/instances/InstanceFixtures.h"

namespace {

// A graph object whose references are set directly, so that tests can build shapes the
// host's reference bookkeeping would refuse (cycles).
class GraphObject : public Counting<ReferenceTarget> {
public:
    using Counting<ReferenceTarget>::Counting;
    ~GraphObject() override = default;
    int NumRefs() override { return static_cast<int>(refs.size()); }
    RefTargetHandle GetReference(int i) override { return refs[static_cast<std::size_t>(i)]; }
    std::vector<ReferenceTarget*> refs;
};

TEST(ReferenceWalk, SharedGraphIsVisitedOncePerObjectLastReferenceFirst) {
    // A diamond under a root (root -> a, b; a -> shared; b -> shared) and a null slot.
    NotifyTally tally;
    GraphObject root(tally), a(tally), b(tally), shared(tally);
    root.refs = {&a, nullptr, &b};
    a.refs = {&shared};
    b.refs = {&shared};

    std::vector<ReferenceMaker*> order;
    ReferenceWalk pass;
    pass.walk(&root, [&](ReferenceMaker& m) { order.push_back(&m); });
    EXPECT_EQ(order, (std::vector<ReferenceMaker*>{&root, &b, &shared, &a}));

    // A second root in the same pass reaches nothing new.
    order.clear();
    pass.walk(&a, [&](ReferenceMaker& m) { order.push_back(&m); });
    EXPECT_TRUE(order.empty());
    pass.walk(nullptr, [&](ReferenceMaker& m) { order.push_back(&m); });
    EXPECT_TRUE(order.empty());
}

TEST(ReferenceWalk, CyclesEndAndFlagBitsAreNotTrusted) {
    NotifyTally tally;
    GraphObject a(tally), b(tally), c(tally);
    a.refs = {&b};
    b.refs = {&c, &a};
    c.refs = {&c};
    // The host's visited bit left set by someone else must not hide an object.
    b.SetAFlag(A_WORK1);

    ReferenceWalk begin;
    sendRenderBegin(begin, &a, 0);
    ReferenceWalk end;
    sendRenderEnd(end, &c, 0);
    sendRenderEnd(end, &a, 0);
    for (GraphObject* o : {&a, &b, &c}) {
        EXPECT_EQ(tally.begins[o], 1);
        EXPECT_EQ(tally.ends[o], 1);
    }
    EXPECT_TRUE(b.TestAFlag(A_WORK1)); // the walk leaves the objects' flags alone
}

TEST(ReferenceWalk, DeepChainsDoNotExhaustTheStack) {
    NotifyTally tally;
    std::vector<std::unique_ptr<GraphObject>> chain;
    for (int i = 0; i < 200000; i++) {
        chain.push_back(std::make_unique<GraphObject>(tally));
        if (i > 0)
            chain[i - 1]->refs = {chain[i].get()};
    }
    ReferenceWalk pass;
    sendRenderBegin(pass, chain.front().get(), 0);
    EXPECT_EQ(pass.visitedCount(), chain.size());
}

// Three nodes share one material; the last node's object is shared with the second. An abort
// after the first node's RenderBegin leaves the others without it, but the end of the sequence
// sends RenderEnd to every object once.
TEST(ReferenceWalk, InstancesBeginOnceAndEndOnceAlsoAfterAnAbort) {
    NotifyTally tally;
    CoreFixture f;
    f.begin();
    auto* material = new CountingMtl(tally);
    auto* ownObject = new ScriptedObject(tally);
    auto* sharedObject = new ScriptedObject(tally);
    ownObject->mesh = sharedObject->mesh = unitQuad();
    NodePtr n0 = f.node("first", ownObject, material);
    NodePtr n1 = f.node("second", sharedObject, material);
    NodePtr n2 = f.node("third", sharedObject, material);
    std::vector<std::unique_ptr<ORenderInstance>> instances;
    for (INode* n : {n0.get(), n1.get(), n2.get()}) {
        instances.push_back(std::make_unique<ORenderInstance>());
        instances.back()->init(n, static_cast<int>(instances.size()) - 1, f.core, 0, nullptr);
    }

    ReferenceWalk begin;
    instances[0]->renderBegin(0, begin); // then the abort
    ReferenceWalk end;
    for (auto& inst : instances)
        inst->renderEnd(0, end);

    EXPECT_EQ(tally.begins[material], 1);
    EXPECT_EQ(tally.begins[ownObject], 1);
    EXPECT_EQ(tally.begins[sharedObject], 0);
    for (const void* o : {static_cast<const void*>(material), static_cast<const void*>(ownObject),
                          static_cast<const void*>(sharedObject)})
        EXPECT_EQ(tally.ends[o], 1);
    EXPECT_TRUE(end.visited(n1.get()) && end.visited(n2.get()));
}

} // namespace
