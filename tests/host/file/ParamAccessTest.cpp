/*
 * Looks up plug-in parameters by text key and sets them from text, as a user would type them.
 * FindParam turns a key into a ParamRef, SetParamFromText converts the text to the parameter's
 * type and stores it, and BlockParamKey goes from a ParamRef back to a key. Failures test false
 * and leave their reason in the shared error string.
 */
#include "host/file/ParamAccess.h"

#include <gtest/gtest.h>

#include "host/scene/INode.h"
#include "tests/host/file/TestClasses.h"

namespace {

class ParamAccessTest : public ::testing::Test {
protected:
    std::unique_ptr<TestPluginMtl, INodeDeleter> mtl_{new TestPluginMtl()};
};

TEST_F(ParamAccessTest, FindsByNameBlockNameAndIdAndListsTheChoicesOfAnAmbiguousName) {
    std::string error;
    ParamRef p = FindParam(mtl_.get(), "count", error);
    ASSERT_TRUE(p);
    EXPECT_EQ(p.def->id, kCount);
    EXPECT_EQ(FindParam(mtl_.get(), "Main.label", error).def->id, kLabel);
    EXPECT_EQ(FindParam(mtl_.get(), "9", error).def->id, kDupFloat);
    EXPECT_FALSE(FindParam(mtl_.get(), "dup", error));
    EXPECT_EQ(error, "\"dup\" names more than one parameter; use one of: 8, 9");
    EXPECT_FALSE(FindParam(mtl_.get(), "Other.count", error));
    EXPECT_EQ(error, "no parameter is called \"Other.count\"");
    EXPECT_EQ(BlockParamKey(p), "count");
    // Two parameters carry the name "dup", so the key falls back to the id; "count" is unique and
    // keeps its name.
    EXPECT_EQ(BlockParamKey(FindParam(mtl_.get(), "8", error)), "8");
}

TEST_F(ParamAccessTest, SetsFromTextByTypeAndRefusesWhatDoesNotFit) {
    std::string error;
    auto set = [&](const char* key, const char* text) {
        return SetParamFromText(FindParam(mtl_.get(), key, error), 0, text, error);
    };
    EXPECT_TRUE(set("on", "off"));
    EXPECT_EQ(mtl_->block->GetInt(kOn), 0);
    // Spaces around a number are ignored, while the label below keeps its inner space.
    EXPECT_TRUE(set("count", " 4 "));
    EXPECT_EQ(mtl_->block->GetInt(kCount), 4);
    EXPECT_TRUE(set("strength", "2.5"));
    EXPECT_EQ(mtl_->block->GetFloat(kStrength), 2.5f);
    EXPECT_TRUE(set("tint", "0.5, 0.25,1"));
    EXPECT_EQ(mtl_->block->GetColor(kTint), Color(0.5f, 0.25f, 1));
    EXPECT_TRUE(set("label", "a b"));
    EXPECT_EQ(mtl_->block->GetStr(kLabel), "a b");

    const struct {
        const char* key;
        const char* text;
        const char* error;
    } bad[] = {
        {"on", "maybe",
         "\"maybe\" does not fit parameter id 3 (Main.on) (bool): expected 0, 1, "
         "true, false, on or off"},
        {"count", "11",
         "\"11\" does not fit parameter id 2 (Main.count) (int): expected a value "
         "in 0 .. 10"},
        {"count", "1.5",
         "\"1.5\" does not fit parameter id 2 (Main.count) (int): expected an integer"},
        {"strength", "inf",
         "\"inf\" does not fit parameter id 1 (Main.strength) (float): "
         "expected a finite number"},
        {"map", "x", "parameter id 6 (Main.map) is a map and cannot be set from text"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(set(c.key, c.text));
        EXPECT_EQ(error, c.error);
    }
    // Still 4 from the accepted text above: "11" was not clamped to 10, nor "1.5" cut to 1.
    EXPECT_EQ(mtl_->block->GetInt(kCount), 4);
}

} // namespace
