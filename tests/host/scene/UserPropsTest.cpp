/*
 * Checks the text buffer of user properties on a node, which holds one "key = value" pair per
 * line. The typed getters look up a key, convert its text and report success, and the setters
 * rewrite or append lines in the same buffer. The tests fix what counts as readable, what a failed
 * read leaves behind and which writes are refused.
 */
#include "host/scene/INode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A buffer as a user types it: mixed line ends, spacing, case and some bad values.
const char* const kBuffer =
    "Orvo_GI_Generate = false\r\n"
    "Orvo_Caustics_Subdivs=25\n"
    "  orvo_matte_alpha =  -1.5 \n"
    "label = \"two words\"\n"
    "Orvo_Matte_ShadowColor = [ 1, 0.5 ,0 ]\n"
    "bad_int = 12abc\n"
    "huge = 99999999999\n"
    "not_finite = nan\n"
    "flag_number = 2\n"
    "a line without an equals sign\n"
    "Orvo_Caustics_Subdivs = 99\n";

TEST(UserProps, TypedReadsFindKeysWithoutRegardToCase) {
    INode node;
    node.SetUserPropBuffer(kBuffer);
    bool b = true;
    EXPECT_TRUE(node.GetUserPropBool("Orvo_GI_Generate", b));
    EXPECT_FALSE(b);
    int i = 0;
    EXPECT_TRUE(node.GetUserPropInt("ORVO_CAUSTICS_SUBDIVS", i));
    EXPECT_EQ(i, 25);  // the first of two lines wins
    float f = 0;
    EXPECT_TRUE(node.GetUserPropFloat("Orvo_Matte_Alpha", f));
    EXPECT_FLOAT_EQ(f, -1.5f);
    std::string s;
    EXPECT_TRUE(node.GetUserPropString("label", s));
    EXPECT_EQ(s, "two words");
    EXPECT_TRUE(node.GetUserPropString("Orvo_Matte_ShadowColor", s));
    // A string read trims the blanks around the value but keeps the spacing inside it. Only the
    // quotes around the label above are taken off.
    EXPECT_EQ(s, "[ 1, 0.5 ,0 ]");
    BOOL flag = FALSE;
    EXPECT_TRUE(node.GetUserPropBool("flag_number", flag));
    // Any nonzero number counts as true, and the BOOL form stores exactly TRUE, not the 2 from the
    // text.
    EXPECT_EQ(flag, TRUE);
}

// A read fails as a whole: "12abc" is not taken as 12, 99999999999 does not fit an int, and nan is
// refused as a float. A line without an equals sign defines no key.
TEST(UserProps, AbsentOrUnreadableValuesLeaveTheDefault) {
    INode node;
    node.SetUserPropBuffer(kBuffer);
    enum Type { kInt, kFloat, kBool };
    struct Case {
        const char* key;
        Type type;
    } cases[] = {
        {"missing", kInt},  {"bad_int", kInt},   {"huge", kInt},
        {"label", kInt},    {"missing", kFloat}, {"bad_int", kFloat},
        {"not_finite", kFloat}, {"label", kFloat}, {"missing", kBool},
        {"bad_int", kBool}, {"not_finite", kBool}, {"label", kBool},
        {"a line without an equals sign", kBool}, {"", kInt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " as type " + std::to_string(int(c.type)));
        // These starting values stand for a caller's defaults. All three are checked after each
        // case, so a getter that writes before it fails is caught.
        int i = 7;
        float f = 7.5f;
        bool b = true;
        switch (c.type) {
        case kInt:
            EXPECT_FALSE(node.GetUserPropInt(c.key, i));
            break;
        case kFloat:
            EXPECT_FALSE(node.GetUserPropFloat(c.key, f));
            break;
        case kBool:
            EXPECT_FALSE(node.GetUserPropBool(c.key, b));
            break;
        }
        EXPECT_EQ(i, 7);
        EXPECT_EQ(f, 7.5f);
        EXPECT_TRUE(b);
    }
}

TEST(UserProps, WritesReplaceTheValueInPlaceOrAppendALine) {
    INode node;
    // The last line has no line end. The append must add one first, or the new key would run into
    // the value x.
    node.SetUserPropBuffer("first = 1\r\nOrvo_GI_Multipier = 0.5\r\nlast = x");
    // The key is matched without regard to case, and the line keeps its own spelling of it.
    EXPECT_TRUE(node.SetUserPropFloat("orvo_gi_multipier", 0.1f));
    EXPECT_TRUE(node.SetUserPropBool("Orvo_Matte_Enable", true));
    EXPECT_TRUE(node.SetUserPropInt("first", -3));
    EXPECT_EQ(node.UserPropBuffer(),
              "first = -3\r\nOrvo_GI_Multipier = 0.100000001\r\nlast = x\r\n"
              "Orvo_Matte_Enable = true\r\n");
    float f = 0;
    ASSERT_TRUE(node.GetUserPropFloat("Orvo_GI_Multipier", f));
    EXPECT_EQ(f, 0.1f);  // written with enough digits to read back exactly
    bool b = false;
    ASSERT_TRUE(node.GetUserPropBool("Orvo_Matte_Enable", b));
    EXPECT_TRUE(b);
}

TEST(UserProps, UnsafeWritesAreRefusedOrMadeSafe) {
    INode node;
    EXPECT_FALSE(node.SetUserPropInt("", 1));
    EXPECT_FALSE(node.SetUserPropInt("a=b", 1));
    EXPECT_FALSE(node.SetUserPropInt("two\nlines", 1));
    EXPECT_FALSE(node.SetUserPropInt(" padded", 1));
    EXPECT_FALSE(node.SetUserPropFloat("f", INFINITY));
    // The refused writes must leave nothing behind, not even an empty line.
    EXPECT_EQ(node.UserPropBuffer(), "");

    // A value with line breaks cannot smuggle in another key.
    EXPECT_TRUE(node.SetUserPropString("note", "hello\nOrvo_GI_Generate = false"));
    EXPECT_FALSE(node.UserPropExists("Orvo_GI_Generate"));
    std::string s;
    ASSERT_TRUE(node.GetUserPropString("note", s));
    EXPECT_EQ(s, "hello Orvo_GI_Generate = false");
}

}  // namespace
