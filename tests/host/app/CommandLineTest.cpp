/*
 * Feeds argument lists to the command line parser and compares the resulting options or the error
 * text. An empty error means success, so the tests of valid lines mostly check it before they look
 * at the fields. The splitter turns a written line into arguments, which keeps the long cases and
 * the table of refusals readable.
 */
#include "host/app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

// Cuts at every single blank and knows no quotes, so a value with a blank in it needs a list
// written out by hand. An empty line gives no arguments, and two blanks in a row give an empty one
// between them.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t b = 0;
    while (b < s.size()) {
        size_t e = s.find(' ', b);
        if (e == std::string::npos)
            e = s.size();
        out.push_back(s.substr(b, e - b));
        // After the last word this is one past the end, which stops the loop.
        b = e + 1;
    }
    return out;
}

TEST(CommandLine, ReadsEveryRenderOption) {
    // Mixes both spellings of an option value, "--out=a.exr" and "--frames 3-7", and repeats --set
    // to show that the pairs add up in order.
    const CommandLine cl = ParseCommandLine(
        split("render scene.json --out=a.exr --frames 3-7 --size 320x200 --set gi_on=1 "
              "--set GI.x=a=b --threads 4"));
    ASSERT_EQ(cl.error, "");
    EXPECT_EQ(cl.command, OrvoCommand::Render);
    const RenderOptions& o = cl.render;
    EXPECT_EQ(o.scene, "scene.json");
    EXPECT_EQ(o.out, "a.exr");
    EXPECT_TRUE(o.hasFrames);
    EXPECT_EQ(o.firstFrame, 3);
    EXPECT_EQ(o.lastFrame, 7);
    EXPECT_TRUE(o.hasSize);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 200);
    ASSERT_EQ(o.sets.size(), 2u);
    EXPECT_EQ(o.sets[1].first, "GI.x");
    EXPECT_EQ(o.sets[1].second, "a=b"); // only the first '=' splits
    EXPECT_EQ(o.threads, 4);
}

TEST(CommandLine, DefaultsAndSingleOrNegativeFrames) {
    CommandLine cl = ParseCommandLine({"render"});
    ASSERT_EQ(cl.error, "");
    // A missing scene is not an error for the parser; it is left empty for the caller to notice.
    EXPECT_EQ(cl.render.scene, "");
    EXPECT_EQ(cl.render.out, "render.png");
    EXPECT_FALSE(cl.render.hasFrames);
    EXPECT_FALSE(cl.render.hasSize);

    // A single number is a range of one frame, so both ends become 5.
    cl = ParseCommandLine({"render", "--frames", "5"});
    EXPECT_EQ(cl.render.firstFrame, 5);
    EXPECT_EQ(cl.render.lastFrame, 5);
    // In "-4--2" the first and last dashes are signs and the middle one separates the two frames.
    cl = ParseCommandLine({"render", "--frames=-4--2"});
    ASSERT_EQ(cl.error, "");
    EXPECT_EQ(cl.render.firstFrame, -4);
    EXPECT_EQ(cl.render.lastFrame, -2);
}

TEST(CommandLine, HelpVersionAndParams) {
    // --help wins even after a command and a scene have been read.
    EXPECT_EQ(ParseCommandLine({"render", "x", "--help"}).command, OrvoCommand::Help);
    EXPECT_EQ(ParseCommandLine({"--version"}).command, OrvoCommand::Version);
    EXPECT_EQ(ParseCommandLine({"params"}).command, OrvoCommand::Params);
}

TEST(CommandLine, ReadsTheStampOptions) {
    const CommandLine cl =
        ParseCommandLine({"stamp", "s.json", "--frame=-3", "--time", "12.5", "--template", "%w"});
    ASSERT_EQ(cl.error, "");
    EXPECT_EQ(cl.command, OrvoCommand::Stamp);
    EXPECT_EQ(cl.stamp.scene, "s.json");
    EXPECT_EQ(cl.stamp.frame, -3);
    EXPECT_DOUBLE_EQ(cl.stamp.seconds, 12.5);
    EXPECT_TRUE(cl.stamp.hasTemplate);
    EXPECT_EQ(cl.stamp.templ, "%w");
    // The flag tells a template that was not given from one that was, whatever its text.
    EXPECT_FALSE(ParseCommandLine({"stamp"}).stamp.hasTemplate);
}

TEST(CommandLine, RefusesWhatItCannotRead) {
    struct Case {
        const char* line;
        const char* error;
    };
    // Most lines carry a single fault. "0x10" is not hexadecimal but width 0 by height 10, and 0
    // is below the lowest size. "=1" has an empty name, and "2x" has text left after the number.
    // "nan" needs care because every ordered comparison with it is false, so a mere test for less
    // than 0 would let it pass. --out belongs to render, and stamp must refuse it as unknown.
    const Case cases[] = {
        {"", "no command given"},
        {"draw", "unknown command \"draw\""},
        {"params x", "params takes no arguments (\"x\")"},
        {"render --bogus 1", "unknown option \"--bogus\""},
        {"render --out", "--out needs a value"},
        {"render --frames 7-3", "--frames expects A or A-B with A <= B, not \"7-3\""},
        {"render --frames x", "--frames expects A or A-B with A <= B, not \"x\""},
        {"render --size 640", "--size expects WxH with sizes 1 to 65536, not \"640\""},
        {"render --size 0x10", "--size expects WxH with sizes 1 to 65536, not \"0x10\""},
        {"render --size 99999x10", "--size expects WxH with sizes 1 to 65536, not \"99999x10\""},
        {"render --set novalue", "--set expects NAME=VALUE, not \"novalue\""},
        {"render --set =1", "--set expects NAME=VALUE, not \"=1\""},
        {"render --threads 0", "--threads expects a number from 1 to 1024, not \"0\""},
        {"render --threads 2x", "--threads expects a number from 1 to 1024, not \"2x\""},
        {"render a.json b.json", "more than one scene given (\"a.json\" and \"b.json\")"},
        {"stamp --frame 1.5", "--frame expects a whole number, not \"1.5\""},
        {"stamp --time -2", "--time expects seconds from 0, not \"-2\""},
        {"stamp --time nan", "--time expects seconds from 0, not \"nan\""},
        {"stamp --template", "--template needs a value"},
        {"stamp --out x", "unknown option \"--out\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The whole message is compared, so a change of wording in the parser has to be made in
        // this table too.
        EXPECT_EQ(ParseCommandLine(split(c.line)).error, c.error);
    }
}

} // namespace
