// The node's user-property text becomes the 17-word ObjectProperties record: defaults for
// absent or unreadable keys, the multipliers that switch their flags off, the bracketed shadow
// colour.

#include "core/geometry/ObjectProperties.h"

#include <gtest/gtest.h>

#include "host/scene/INode.h"

namespace {

// Two sets of tests that feed property text to a node and compare what is read back. In the first,
// a table row supplies a whole property buffer and the complete record expected from it; fromNode
// builds the actual record, which is compared field by field. Expected records start from the
// default-constructed one, so a row states only what its text changes. The second set calls the
// colour parser directly and also checks what it leaves in the output on failure. Each row gets
// its own node, so no property carries over from one to the next.
struct PropertyCase {
    const char* name;
    const char* text; // the node's user-property buffer
    ObjectProperties expected;
};

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
ObjectProperties with(void (*change)(ObjectProperties&)) {
    ObjectProperties p;
    change(p);
    return p;
}

class ObjectPropertiesCases : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(ObjectPropertiesCases, FromNode) {
    const PropertyCase& c = GetParam();
    INode node("n");
    node.SetUserPropBuffer(c.text);
    Mtl* material = reinterpret_cast<Mtl*>(0x1000); // only carried, never called
    ObjectProperties p = ObjectProperties::fromNode(node, material);
    const ObjectProperties& e = c.expected;
    // The comparisons are exact, floats included, so a row's expected value must be the very float
    // the text yields, such as 0.1f for "0.1". EXPECT rather than ASSERT lets one run report every
    // field that differs.
    EXPECT_EQ(p.giGenerate, e.giGenerate);
    EXPECT_EQ(p.giReceive, e.giReceive);
    EXPECT_EQ(p.causticsGenerate, e.causticsGenerate);
    EXPECT_EQ(p.causticsReceive, e.causticsReceive);
    EXPECT_EQ(p.alphaContribution, e.alphaContribution);
    EXPECT_EQ(p.matteSurface, e.matteSurface);
    EXPECT_EQ(p.matteShadows, e.matteShadows);
    EXPECT_EQ(p.shadowsAffectAlpha, e.shadowsAffectAlpha);
    EXPECT_EQ(p.shadowColor, e.shadowColor);
    EXPECT_EQ(p.shadowBrightness, e.shadowBrightness);
    EXPECT_EQ(p.reflectionAmount, e.reflectionAmount);
    EXPECT_EQ(p.refractionAmount, e.refractionAmount);
    EXPECT_EQ(p.giAmount, e.giAmount);
    EXPECT_EQ(p.giOnOtherMattes, e.giOnOtherMattes);
    // Compared with the pointer passed in, not with the row's record, because no row sets a
    // material.
    EXPECT_EQ(p.material, material);
}

// The keys are written out as literal text instead of through the kOrvo constants, so these rows
// also pin the spelling found in stored scenes. Each row's name becomes part of the test name, so
// it must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    UserProperties, ObjectPropertiesCases,
    ::testing::Values(
        PropertyCase{"NoPropertiesGiveTheDefaults", "", ObjectProperties{}},
        PropertyCase{"MultipliersWhenSwitchedOn",
                     "Orvo_GI_GenerateMultipier = 2.5\nOrvo_GI_Multipier = 0.5\n"
                     "Orvo_Caustics_Multipier = 3",
                     with([](ObjectProperties& p) {
                         p.giGenerate = 2.5f;
                         p.giReceive = 0.5f;
                         p.causticsReceive = 3.0f;
                     })},
        PropertyCase{"FlagsOffGiveZero",
                     "Orvo_GI_Generate = false\nOrvo_GI_Receive = false\n"
                     "Orvo_GI_Multipier = 4\nOrvo_Caustics_Generate = false\n"
                     "Orvo_Caustics_Receive = false",
                     with([](ObjectProperties& p) {
                         // The receive flag wins over its multiplier: the text also asks for 4,
                         // yet giReceive must be 0.
                         p.giGenerate = p.giReceive = 0.0f;
                         p.causticsGenerate = p.causticsReceive = 0.0f;
                     })},
        PropertyCase{"TinyMultipliersSwitchTheirFlagsOff",
                     "Orvo_GI_Multipier = 0\nOrvo_GI_GenerateMultipier = -0.0000005",
                     with([](ObjectProperties& p) { p.giGenerate = p.giReceive = 0.0f; })},
        PropertyCase{"HandEditedValuesLandInTheirRanges",
                     "Orvo_GI_Multipier = 5000\nOrvo_Matte_Alpha = 7\n"
                     "Orvo_Matte_ShadowBrightness = -3\nOrvo_Matte_GIAmount = 2",
                     with([](ObjectProperties& p) {
                         // Out-of-range numbers go to the nearest limit, not back to the default:
                         // 5000 becomes 1000, 7 becomes 1, -3 becomes 0 and 2 becomes 1.
                         p.giReceive = 1000.0f;
                         p.alphaContribution = 1.0f;
                         p.shadowBrightness = 0.0f;
                         p.giAmount = 1.0f;
                     })},
        PropertyCase{"MatteWords",
                     "Orvo_Matte_Enable = true\nOrvo_Matte_Alpha = -1\n"
                     "Orvo_Matte_Shadows = yes\nOrvo_Matte_ShadowAlpha = on\n"
                     "Orvo_Matte_ShadowColor = [0.5, 0.25 ,1]\n"
                     "Orvo_Matte_ShadowBrightness = 0.75\nOrvo_Matte_ReflectionAmount = 0.1\n"
                     "Orvo_Matte_RefractionAmount = 0.2\nOrvo_Matte_GIAmount = 0.3\n"
                     "Orvo_Matte_GI_OtherMattes = false",
                     with([](ObjectProperties& p) {
                         // The three switches are written as "true", "yes" and "on", and each must
                         // read as 1.
                         p.matteSurface = p.matteShadows = p.shadowsAffectAlpha = 1;
                         // Alpha may be negative: -1 passes through unchanged, while the 7 in the
                         // row above is cut to 1.
                         p.alphaContribution = -1.0f;
                         p.shadowColor = Color(0.5f, 0.25f, 1.0f);
                         p.shadowBrightness = 0.75f;
                         p.reflectionAmount = 0.1f;
                         p.refractionAmount = 0.2f;
                         p.giAmount = 0.3f;
                         p.giOnOtherMattes = 0;
                     })},
        PropertyCase{"UnreadableValuesKeepTheirDefaults",
                     "Orvo_Matte_Alpha = lots\nOrvo_Matte_Enable = maybe\n"
                     "Orvo_Matte_ShadowColor = [1, 2]",
                     ObjectProperties{}}),
    [](const auto& info) { return std::string(info.param.name); });

// For text that must be refused, color repeats the value the output held before the call.
struct ColorCase {
    const char* text;
    bool parsed;
    Color color;
};

TEST(ParseColorProperty, BracketedTriplesOnly) {
    const ColorCase cases[] = {
        {"[1,2,3]", true, {1, 2, 3}},      {"  [ 0.5 , -1e-1 , 4 ]  ", true, {0.5f, -0.1f, 4}},
        {"[1, 2]", false, {9, 9, 9}},      {"1, 2, 3", false, {9, 9, 9}},
        {"[nan, 0, 0]", false, {9, 9, 9}}, {"[inf, 0, 0]", false, {9, 9, 9}},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.text);
        INode node("n");
        node.SetUserPropString(kOrvoMatteShadowColor, c.text);
        // No accepted row contains a 9, so this start value shows whether a failed parse wrote to
        // any component, even for "[1, 2]", where two numbers are readable.
        Color out(9, 9, 9);
        EXPECT_EQ(parseColorProperty(node, kOrvoMatteShadowColor, out), c.parsed);
        EXPECT_NEAR(out.r, c.color.r, 1e-6f);
        EXPECT_NEAR(out.g, c.color.g, 1e-6f);
        EXPECT_NEAR(out.b, c.color.b, 1e-6f);
    }
    // A node without the key must report failure just as unreadable text does.
    INode bare("n");
    Color out(9, 9, 9);
    EXPECT_FALSE(parseColorProperty(bare, kOrvoMatteShadowColor, out));
}

} // namespace

#include "common/records/NodePropertyKeys.h"

namespace {

// The keys the instance reads are the ones the properties dialog writes.
TEST(ObjectPropertyKeys, AreTheDialogsKeys) {
    // The list is kept by hand, so a new key is checked only once it is added here. The last two,
    // for motion blur samples, appear in none of the property texts above.
    for (const char* key :
         {kOrvoGIGenerate, kOrvoGIReceive, kOrvoGIMultiplier, kOrvoGIGenerateMultiplier,
          kOrvoCausticsGenerate, kOrvoCausticsReceive, kOrvoCausticsMultiplier, kOrvoMatteEnable,
          kOrvoMatteAlpha, kOrvoMatteShadows, kOrvoMatteShadowAlpha, kOrvoMatteShadowColor,
          kOrvoMatteShadowBrightness, kOrvoMatteReflectionAmount, kOrvoMatteRefractionAmount,
          kOrvoMatteGIAmount, kOrvoMatteGIOtherMattes, kOrvoMoBlurDefaultGeomSamples,
          kOrvoMoBlurGeomSamples})
        EXPECT_NE(findObjectPropertyKey(key), nullptr) << key;
}

} // namespace
