// The plug-in module as the host sees it: its entry points and its class list, loaded through
// the host's plug-in loader.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/core/Animatable.h"
#include "host/core/ClassDirectory.h"
#include "host/core/PluginApi.h"
#include "platform/Library.h"

namespace {

// Expected identity of one class slot. Both IDs are needed, since several slots share a
// superclass: the texture map one appears three times.
struct SlotRow {
    SClass_ID superClass;
    Class_ID id;
};

// The nine classes in the order the host asks for them.
const SlotRow kSlots[9] = {
    {RENDERER_CLASS_ID, {0x73bab286, 0x77f8fd0c}},   // the renderer
    {TEXMAP_CLASS_ID, {0x3c8dd69c, 0x050b00b5}},     // raytrace map
    {SHADOW_TYPE_CLASS_ID, {0x1daee05f, 0x74b2d60f}}, // area shadows
    {TEXMAP_CLASS_ID, {0x275b64b5, 0x10d60363}},     // edges map
    {MATERIAL_CLASS_ID, {0x409517df, 0x3a5f44b6}},   // material wrapper
    {MATERIAL_CLASS_ID, {0x37bf3f2f, 0x7034695c}},   // material
    {OSM_CLASS_ID, {0x765f3fe6, 0x15716c20}},        // displacement modifier
    {LIGHT_CLASS_ID, {0x3c5575a1, 0x5fd602df}},      // area light
    {TEXMAP_CLASS_ID, {0x6769144b, 0x02c1017d}},     // HDR map
};

// Resolves the exported functions by name and checks the list index by index. The count stays at 9
// even when some slots return null, so a caller has to test every descriptor it gets.
TEST(PluginLoad, EntryPointsListTheNineClassesInOrder) {
    platform::Library lib;
    ASSERT_TRUE(lib.load(ORENDER_PLUGIN)) << lib.error();
    auto number = lib.function<LibNumberClassesProc>("LibNumberClasses");
    auto classDesc = lib.function<LibClassDescProc>("LibClassDesc");
    auto version = lib.function<LibVersionProc>("LibVersion");
    auto description = lib.function<LibDescriptionProc>("LibDescription");
    ASSERT_TRUE(number && classDesc && version && description);
    EXPECT_NE(lib.symbol("SetNetRenderDLLName"), nullptr);
    EXPECT_NE(lib.symbol("SetSequenceData"), nullptr);

    EXPECT_EQ(number(), 9);
    EXPECT_EQ(version(), 0x13EC0800u);
    EXPECT_EQ(description(), nullptr);
    // The first index past the end and a negative one both give null instead of reading outside
    // the list.
    EXPECT_EQ(classDesc(9), nullptr);
    EXPECT_EQ(classDesc(-1), nullptr);
    // Slot 0 is dereferenced after the loop, so the renderer's descriptor must exist, unlike the
    // others.
    ASSERT_NE(classDesc(0), nullptr);
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        ClassDesc* cd = classDesc(i);
        if (!cd)
            continue; // a class not built yet
        EXPECT_EQ(cd->SuperClassID(), kSlots[i].superClass);
        EXPECT_EQ(cd->ClassID(), kSlots[i].id);
    }
    EXPECT_STREQ(classDesc(0)->ClassName(), "Orvo Kux 1.09.02u");
    EXPECT_STREQ(classDesc(0)->InternalName(), "Orvo");
    EXPECT_NE(classDesc(0)->HInstance(), nullptr);
}

TEST(PluginLoad, HostLoaderTakesTheBuiltClassesAndSkipsTheRest) {
    platform::Library lib;
    ASSERT_TRUE(lib.load(ORENDER_PLUGIN));
    auto classDesc = lib.function<LibClassDescProc>("LibClassDesc");
    // Counts the descriptors that are present, so the test follows the module as classes are added
    // and needs no fixed number.
    int built = 0;
    for (int i = 0; i < 9; i++)
        built += classDesc(i) ? 1 : 0;

    ClassDirectory dir;
    ASSERT_TRUE(dir.loadPlugin(ORENDER_PLUGIN)) << (dir.errors().empty() ? "" : dir.errors()[0]);
    ASSERT_EQ(dir.plugins().size(), 1u);
    EXPECT_EQ(dir.plugins()[0].classCount, built);
    // The directory must hold a class exactly when the module returned its descriptor: nothing
    // lost and nothing registered for an empty slot.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(dir.find(kSlots[i].superClass, kSlots[i].id) != nullptr, classDesc(i) != nullptr)
            << i;

    // Creates the renderer through the directory, as the host would. The caller owns it and
    // releases it with DeleteThis.
    auto* renderer = static_cast<Animatable*>(dir.create(RENDERER_CLASS_ID, kSlots[0].id));
    ASSERT_NE(renderer, nullptr);
    std::string name;
    renderer->GetClassName(name);
    EXPECT_EQ(name, "Orvo Kux 1.09.02u");
    EXPECT_EQ(renderer->NumSubs(), 14);
    renderer->DeleteThis();
}

} // namespace
