/*
 * Checks how typed per-node settings are found by name, read from a node's user-property text and
 * written back. Two helpers turn a name into a key from the object list or the light list, and the
 * tests hand that key with a fresh INode to the read and write functions. The expectations fix
 * three rules: a missing or unreadable value gives the key's default, a number outside the range
 * reads as the nearest limit, and a refused write leaves the stored value alone.
 */
#include "common/records/NodePropertyKeys.h"

#include <gtest/gtest.h>

#include "host/scene/INode.h"

namespace {

// Searches the object list alone, so a name that exists just for lights, such as
// Orvo_Caustics_Subdivs, has to go through lightKey.
const NodePropertyKey& objectKey(const char* name) {
    const NodePropertyKey* k = findObjectPropertyKey(name);
    EXPECT_NE(k, nullptr) << name;
    return *k;
}

const NodePropertyKey& lightKey(const char* name) {
    const NodePropertyKey* k = findLightPropertyKey(name);
    EXPECT_NE(k, nullptr) << name;
    return *k;
}

TEST(NodePropertyKeys, MissingKeysReadTheirDefaultsByTheNodesKind) {
    INode node("plain");
    EXPECT_EQ(readNodeInt(node, objectKey("Orvo_MoBlur_GeomSamples")), 2);
    EXPECT_TRUE(readNodeBool(node, objectKey("Orvo_GI_Generate")));
    EXPECT_FALSE(readNodeBool(node, objectKey("Orvo_Matte_Enable")));
    EXPECT_FLOAT_EQ(readNodeFloat(node, objectKey("Orvo_Matte_Alpha")), 1.0f);
    EXPECT_EQ(readNodeColor(node, objectKey("Orvo_Matte_ShadowColor")), Color(0, 0, 0));
    // The same key with its own default for objects and for lights.
    EXPECT_TRUE(readNodeBool(node, objectKey("Orvo_Caustics_Generate")));
    EXPECT_FALSE(readNodeBool(node, lightKey("Orvo_Caustics_Generate")));
    EXPECT_EQ(readNodeInt(node, lightKey("Orvo_Caustics_Subdivs")), 1500);
    EXPECT_EQ(readNodeInt(node, lightKey("Orvo_Diffuse_Subdivs")), 150);
    EXPECT_EQ(findObjectPropertyKey("Orvo_Caustics_Subdivs"), nullptr);
    // The list sizes are pinned, so adding or removing a key fails here until the count is changed
    // with it.
    EXPECT_EQ(kObjectPropertyKeys.size(), 19u);
    EXPECT_EQ(kLightPropertyKeys.size(), 6u);
}

TEST(NodePropertyKeys, StoredTextIsReadBackAndClampedIntoRange) {
    struct Case {
        const char* text; // the user-property text
        const char* key;
        bool light;
        // One double holds the expected result for all kinds of key; the loop casts it to float or
        // int to match the reader it calls.
        double value;
    };
    // The sample count is limited to 2..1000, so 5000 reads as 1000 and 0 as 2. "lots" is not a
    // number, so that key falls back to its default of 1.0 instead of reading as 0.
    const Case cases[] = {
        {"Orvo_GI_Generate = 0", "Orvo_GI_Generate", false, 0},
        {"Orvo_GI_Multipier = 2.5", "Orvo_GI_Multipier", false, 2.5},
        {"Orvo_MoBlur_GeomSamples = 5000", "Orvo_MoBlur_GeomSamples", false, 1000},
        {"Orvo_MoBlur_GeomSamples = 0", "Orvo_MoBlur_GeomSamples", false, 2},
        {"Orvo_Matte_Alpha = -3", "Orvo_Matte_Alpha", false, -1},
        {"Orvo_Caustics_Subdivs = 0", "Orvo_Caustics_Subdivs", true, 1},
        {"Orvo_Diffuse_Multipier = lots", "Orvo_Diffuse_Multipier", true, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        INode node("n");
        node.SetUserPropBuffer(c.text);
        const NodePropertyKey& k = c.light ? lightKey(c.key) : objectKey(c.key);
        // Orvo_GI_Generate is read with readNodeBool above but with readNodeInt here, so an on/off
        // key must also be readable as an integer.
        if (k.type == NodePropertyType::Float)
            EXPECT_FLOAT_EQ(readNodeFloat(node, k), float(c.value));
        else
            EXPECT_EQ(readNodeInt(node, k), int(c.value));
    }
}

TEST(NodePropertyKeys, ColourTextForms) {
    struct Case {
        const char* text;
        Color expect;
    };
    // Blanks and tabs around brackets and numbers are accepted. A text without brackets, or with
    // two numbers, gives the black default and not a partly filled colour.
    const Case cases[] = {
        {"[0.5,0.25,1]", {0.5f, 0.25f, 1}},
        {"  [ 0.5 ,\t0.25 , 1 ]  ", {0.5f, 0.25f, 1}},
        {"red", {0, 0, 0}},
        {"[0.5,0.25]", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        INode node("n");
        node.SetUserPropString("Orvo_Matte_ShadowColor", c.text);
        EXPECT_EQ(readNodeColor(node, objectKey("Orvo_Matte_ShadowColor")), c.expect);
    }
    EXPECT_EQ(formatPropertyColor(Color(0.5f, 0.25f, 1)), "[0.5,0.25,1]");
}

TEST(NodePropertyKeys, WritesAreClampedAndReadBack) {
    INode node("n");
    // True means the write was accepted, not that the value was kept: 1 reads back as 2, and the
    // 4.0 below as 1.0.
    EXPECT_TRUE(writeNodeInt(node, objectKey("Orvo_MoBlur_GeomSamples"), 1));
    EXPECT_TRUE(writeNodeFloat(node, objectKey("Orvo_Matte_GIAmount"), 4.0f));
    EXPECT_TRUE(writeNodeBool(node, objectKey("Orvo_Matte_Shadows"), true));
    EXPECT_TRUE(writeNodeColor(node, objectKey("Orvo_Matte_ShadowColor"), Color(1, 0, 0.5f)));
    // NaN has no nearest limit, so it is refused; the 1.0 left by the earlier write must survive.
    EXPECT_FALSE(writeNodeFloat(node, objectKey("Orvo_Matte_GIAmount"), std::nanf("")));
    EXPECT_FALSE(writeNodeFloat(node, objectKey("Orvo_Matte_Shadows"), 1.0f)); // not a float key
    EXPECT_EQ(readNodeInt(node, objectKey("Orvo_MoBlur_GeomSamples")), 2);
    EXPECT_FLOAT_EQ(readNodeFloat(node, objectKey("Orvo_Matte_GIAmount")), 1.0f);
    EXPECT_TRUE(readNodeBool(node, objectKey("Orvo_Matte_Shadows")));
    EXPECT_EQ(readNodeColor(node, objectKey("Orvo_Matte_ShadowColor")), Color(1, 0, 0.5f));
    std::string text;
    ASSERT_TRUE(node.GetUserPropString("Orvo_Matte_ShadowColor", text));
    EXPECT_EQ(text, "[1,0,0.5]");
}

} // namespace
