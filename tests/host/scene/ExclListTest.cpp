/*
 * Covers the list of nodes a light includes or excludes: lookup and editing, its flag bits, and
 * its link to the scene. Nodes are made without objects where only their identity matters.
 */
#include "host/scene/ExclList.h"

#include <gtest/gtest.h>

#include "host/scene/Light.h"
#include "host/scene/Scene.h"

namespace {

TEST(ExclList, FindsListedNodesAndKeepsEachOnce) {
    Scene scene;
    INode* a = scene.CreateNode(nullptr, "a");
    INode* b = scene.CreateNode(nullptr, "b");
    ExclList list;
    EXPECT_EQ(list.FindNode(a), -1);
    EXPECT_EQ(list.AddNode(a), 0);
    EXPECT_EQ(list.AddNode(b), 1);
    // Adding a listed node again returns its existing index and leaves the count alone, while a
    // null node is refused with -1.
    EXPECT_EQ(list.AddNode(a), 0);
    EXPECT_EQ(list.AddNode(nullptr), -1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.FindNode(b), 1);
    EXPECT_TRUE(list.RemoveNode(a));
    EXPECT_FALSE(list.RemoveNode(a));
    // Removal closes the gap, so b moves from index 1 to 0 and indices held from before are stale.
    EXPECT_EQ(list.FindNode(b), 0);
    list.RemoveNode(5);  // out of range: nothing happens
    EXPECT_EQ(list.Count(), 1);
}

TEST(ExclList, FlagsHaveTheHostValuesAndDefaultToAnExcludeListForBoth) {
    ExclList list;
    EXPECT_EQ(NT_INCLUDE, 1u);
    EXPECT_EQ(NT_AFFECT_ILLUM, 2u);
    EXPECT_EQ(NT_AFFECT_SHADOWCAST, 4u);
    EXPECT_EQ(list.Flags(), NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST);
    list.SetFlag(NT_INCLUDE);
    list.SetFlag(NT_AFFECT_SHADOWCAST, FALSE);
    // The default is 2 | 4 = 6; setting 1 and clearing 4 leaves 3.
    EXPECT_EQ(list.Flags(), NT_INCLUDE | NT_AFFECT_ILLUM);
    EXPECT_TRUE(list.TestFlag(NT_INCLUDE));
    EXPECT_FALSE(list.TestFlag(NT_AFFECT_SHADOWCAST));
}

TEST(ExclList, DeletingANodeTakesItOutOfEveryLightsList) {
    Scene scene;
    auto* l1 = new GenLight(OMNI_LIGHT);
    auto* l2 = new GenLight(FSPOT_LIGHT);
    scene.CreateNode(l1, "omni");
    scene.CreateNode(l2, "spot");
    INode* box = scene.CreateNode(nullptr, "box");
    INode* other = scene.CreateNode(nullptr, "other");
    l1->GetExclusionList().AddNode(box);
    l2->GetExclusionList().AddNode(other);
    l2->GetExclusionList().AddNode(box);

    ASSERT_TRUE(scene.DeleteNode(box));
    EXPECT_EQ(l1->GetExclusionList().Count(), 0);
    // The box was second in this list, so the entry before it must stay in place.
    ASSERT_EQ(l2->GetExclusionList().Count(), 1);
    EXPECT_EQ(l2->GetExclusionList()[0], other);
}

}  // namespace
