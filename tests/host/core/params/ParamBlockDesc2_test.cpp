/*
 * Checks the table that describes a parameter block: how declarations are stored and looked up,
 * and which ones are refused. Parameters are added through chained calls, and a bad one is left
 * out and noted in a list of errors instead of stopping the program. Callers therefore have to
 * look at errors() once the table is built. Ids are free numbers chosen by the caller, while
 * indexes follow the order of declaration.
 */
#include "host/core/ParamBlockDesc2.h"

#include <gtest/gtest.h>

#include "tests/host/core/params/ParamFixtures.h"

namespace {

TEST(ParamBlockDesc2, RegistersWithItsClassAndKeepsTheTable) {
    TestClassDesc cd;
    ParamBlockDesc2 desc(2, "ImageSampler", LocalName(278), &cd, P_AUTO_CONSTRUCT | P_AUTO_UI, 4,
                         138, LocalName(13));
    // The ids are out of order and have gaps, so a lookup that confused id with index would fail
    // below.
    desc.addParam(ParamDef::Int(42, "imageSampler_type").def(0).range(0, 2)
                      .ui(radio({454, 456, 458})).local("samplerType"))
        .addParam(ParamDef::Int(34, "fixedRate_subdivs").def(1).range(1, 1000)
                      .ui(spinner(444, 447, 1).tip(187)).local("fixedRate_subdivs"))
        .addParam(ParamDef::Float(89, "aaZValue_threshold").def(5).range(0, 1000000)
                      .ui(spinner(644, 646)))
        .addParam(ParamDef::Int(16, "gi_firstDiffuse_type").def(0)
                      .ui(radio({328, 330, 327}, {0, 1, 2})))
        .addParam(ParamDef::Texmap(63, "environment_map").ui(mapButton(505)).local(6));

    EXPECT_TRUE(desc.errors().empty());
    EXPECT_EQ(cd.GetParamBlockDescByID(2), &desc);
    EXPECT_EQ(desc.Flags(), 6);
    EXPECT_EQ(desc.RefNo(), 4);
    EXPECT_EQ(desc.DialogID(), 138);
    EXPECT_EQ(desc.GetLocalName(), LocalName(278));
    EXPECT_EQ(desc.Title(), LocalName(13));

    // Index is declaration order; lookups go by id.
    EXPECT_EQ(desc.Count(), 5);
    EXPECT_EQ(desc.IndexToID(0), 42);
    EXPECT_EQ(desc.IDtoIndex(89), 2);
    // 1 is a valid index but no parameter's id, so both lookups by id must report nothing found.
    EXPECT_EQ(desc.IDtoIndex(1), -1);
    EXPECT_EQ(desc.GetParamDef(1), nullptr);
    EXPECT_EQ(desc.IndexToID(5), -1);

    const ParamDef* spin = desc.GetParamDef(34);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->uiDesc.kind, ParamUIKind::Spinner);
    EXPECT_EQ(spin->uiDesc.controls, (std::vector<int>{444, 447}));
    EXPECT_EQ(spin->uiDesc.scale, 1.0f);
    EXPECT_EQ(spin->uiDesc.tooltip, 187);
    EXPECT_EQ(spin->localName, LocalName("fixedRate_subdivs"));
    // This spinner was declared without a scale and gets the automatic one, while the spinner of
    // id 34 keeps its explicit 1.
    EXPECT_EQ(desc.GetParamDef(89)->uiDesc.scale, kSpinnerAutoScale);
    EXPECT_EQ(desc.GetParamDef(89)->defaultValue.f, 5.0f) << "an int default of a float";

    const ParamDef* r = desc.GetParamDef(42);
    EXPECT_EQ(r->uiDesc.controls, (std::vector<int>{454, 456, 458}));
    // The radio was given buttons but no values, so they are numbered from 0 in button order.
    EXPECT_EQ(r->uiDesc.values, (std::vector<int>{0, 1, 2}));

    EXPECT_EQ(desc.NumBlockRefs(), 1);
    // Takes a parameter's index, not its id: the map is the fifth declaration, so index 4 leads to
    // block reference 0. Parameters that hold no reference give -1.
    EXPECT_EQ(desc.BlockRefIndex(4), 0);
    EXPECT_EQ(desc.BlockRefIndex(0), -1);
    EXPECT_EQ(desc.ParamIndexOfBlockRef(0), 4);
}

TEST(ParamBlockDesc2, BadDeclarationsAreLeftOutAndReported) {
    struct Case {
        const char* name;
        ParamDef def;
    };
    // Each entry breaks one rule, so exactly one error is expected. The pairing of default and
    // type is one-sided: 1.5 is refused for an int, although an int default is accepted for a
    // float. For the colour, a single channel at 2 is enough to leave the range 0 to 1.
    const Case cases[] = {
        {"id used twice", ParamDef::Int(1, "again")},
        {"negative id", ParamDef::Int(-2, "neg")},
        {"animated int", ParamDef::Int(10, "n").animatable()},
        {"animated string", ParamDef::String(11, "s").animatable()},
        {"owner's reference of a float", ParamDef::Float(12, "f").ownersRef(1)},
        {"owner's reference without index", ParamDef::Texmap(13, "m").ownersRef(-1)},
        {"range upside down", ParamDef::Float(14, "f").range(5, 1)},
        {"range of a string", ParamDef::String(15, "s").range(0, 1)},
        {"default outside the range", ParamDef::Int(16, "n").def(0).range(1, 100)},
        {"colour outside the range", ParamDef::Rgb(17, "c").def(Color(0, 2, 0)).range(0, 1)},
        {"float default of an int", ParamDef::Int(18, "n").def(1.5)},
        {"string default of a float", ParamDef::Float(19, "f").def("x")},
        {"check box on a float", ParamDef::Float(20, "f").ui(checkBox(1))},
        {"map button on a material", ParamDef::Mtl(21, "m").ui(mapButton(1))},
        {"spinner on a string", ParamDef::String(22, "s").ui(spinner(1, 2))},
        {"swatch on an int", ParamDef::Int(23, "n").ui(colorSwatch(1))},
        {"radio values and buttons differ", ParamDef::Int(24, "n").ui(radio({1, 2}, {0}))},
    };
    for (const Case& c : cases) {
        ParamBlockDesc2 desc(0, "b", LocalName(), nullptr, 0);
        // A valid parameter goes in first. It gives the repeated id 1 something to clash with, and
        // a count of 1 afterwards shows that the bad entry was dropped without harming the good
        // one.
        desc.addParam(ParamDef::Int(1, "first"));
        desc.addParam(c.def);
        EXPECT_EQ(desc.Count(), 1) << c.name;
        // Stops the test here on a wrong count, because the next line reads the first error and
        // would run off an empty list.
        ASSERT_EQ(desc.errors().size(), 1u) << c.name;
        EXPECT_NE(desc.errors()[0].find(c.def.internalName), std::string::npos) << c.name;
    }
}

TEST(ParamBlockDesc2, AutoConstructionNeedsAReferenceIndex) {
    // The flag asks for the block to be placed in one of the owner's references, but no index is
    // given. The missing class descriptor is not counted as an error of its own, so the list holds
    // one entry.
    ParamBlockDesc2 desc(0, "b", LocalName(), nullptr, P_AUTO_CONSTRUCT);
    EXPECT_EQ(desc.errors().size(), 1u);
}

}  // namespace
