/*
 * Checks the text the server console writes, its logging switch, its progress values and its abort
 * flag. The console writes into an in-memory log and the wall clock is fixed, so expected lines
 * can be spelled out in full, time stamp included.
 */
#include "netrender/server/ServerConsole.h"

#include <gtest/gtest.h>

#include "netrender/log/WallClock.h"
#include "netrender/log/WindowLog.h"
#include "netrender/wire/Payloads.h"
#include "platform/MessageQueue.h"

namespace netrender {
namespace {

class ServerConsoleTest : public ::testing::Test {
protected:
    // The installed clock is a member of the fixture, so the destructor must take it out again
    // before the object is gone. The console refers to the log, which is therefore declared first.
    ServerConsoleTest() : clock({2002, 10, 5, 14, 3, 7}), console(log) { setWallClock(&clock); }
    ~ServerConsoleTest() override { setWallClock(nullptr); }

    FixedWallClock clock;
    WindowLog log;
    ServerConsole console;
};

TEST_F(ServerConsoleTest, LinesCarryTheChannelPrefixAndABareLineFeedGetsTheLogsPrefix) {
    console.log(LOG_ORVO, 500, "abc\n");
    EXPECT_EQ(log.text(), "ORVODLL:ORVO   : abc   0:  [2002/Oct/5|14:03:07]    \r\n");
    log.clear();
    console.log(LOG_SDTREE, 10, "done %i\r\n", 3);
    console.indent();
    // A bare line feed ends its line with the counter and time stamp, while "\r\n" passes
    // unchanged. The counter shows 1 because clear() does not restart it, and the two extra spaces
    // before x are one level of indentation.
    console.log(9, 0, "\nx\ny\r\n");
    EXPECT_EQ(log.text(), "ORVODLL:SDTREE : done 3\r\n"
                          "\nORVODLL:SYSMSG :   x   1:  [2002/Oct/5|14:03:07]    \r\n"
                          "y\r\n")
        << "the first character is written as it is";
    log.clear();
    console.unindent();
    console.log(LOG_RENDERER, 0, "%s", std::string(600, 'r').c_str());
    // The whole line is cut at 511 characters. The prefix takes 17 of them, so 494 of the 600
    // remain.
    EXPECT_EQ(log.text(), "ORVODLL:RENDER : " + std::string(511 - 17, 'r'));
    EXPECT_STREQ(serverChannelPrefix(LOG_GIMAP), "ORVODLL:GIMAP  : ");
}

TEST_F(ServerConsoleTest, LoggingOffWritesNothing) {
    console.disableLog();
    console.log(LOG_ORVO, 0, "hidden\n");
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(log.lineCounter(), 0);
    console.enableLog();
    console.log(LOG_ORVO, 0, "seen");
    EXPECT_EQ(log.text(), "ORVODLL:ORVO   : seen");
}

TEST_F(ServerConsoleTest, TitlesAreKeptAs299AndReportedAs99) {
    const std::string title(400, 't');
    console.setTitle(title.c_str());
    console.setStatus(title.c_str());
    console.setTotal(40);
    console.setProgress(12);
    EXPECT_EQ(console.progressTitle(), std::string(299, 't'));
    EXPECT_EQ(console.status(), std::string(299, 't'));
    FrameProgressInfo sent;
    // Encoding and decoding again shows the text as a receiver gets it, with the shorter limit
    // applied.
    ASSERT_TRUE(decodePayload(console.progressInfo().encode(), sent, "FrameProgressInfo"));
    EXPECT_EQ(sent.text, std::string(99, 't'));
    EXPECT_EQ(sent.done, 12u);
    EXPECT_EQ(sent.total, 40u);
}

TEST_F(ServerConsoleTest, AbortIsStickyAndResetKeepsDoneAndIndentation) {
    EXPECT_EQ(console.checkAbort(), 0);
    EXPECT_EQ(console.checkAbort(), 0) << "polling never sets the flag";
    console.setAbort(1);
    EXPECT_EQ(console.checkAbort(), 1);
    EXPECT_EQ(console.getAbort(), 1);
    console.setProgress(5);
    console.setTotal(9);
    console.setState(3);
    console.indent();
    // Clears the abort flag, the total and the state only.
    console.reset();
    EXPECT_EQ(console.getAbort(), 0);
    EXPECT_EQ(console.getTotal(), 0);
    EXPECT_EQ(console.getState(), 0);
    EXPECT_EQ(console.getProgress(), 5);
    EXPECT_EQ(console.indentLevel(), 1);
    EXPECT_EQ(console.canPumpMessages(), 1);
}

TEST_F(ServerConsoleTest, UnhandledExceptionsAreOneAlertLine) {
    // Without prefix flags the log adds nothing of its own, so the line can be compared whole.
    log.setPrefixFlags(0);
    console.unhandledException(LOG_GIMAP, "GlobIllumMap::prepass()");
    EXPECT_EQ(log.text(),
              "*** ALERT! Unhandled exception! Module: 2, Text: GlobIllumMap::prepass()\r\n");
}

TEST_F(ServerConsoleTest, ProgressLeavesTheThreadsQueuedCommands) {
    platform::Message m;
    platform::peekMessage(m);
    ASSERT_TRUE(platform::postThreadMessage(platform::currentThreadId(), 0x8100, 1, 2));
    console.setProgress(3);
    console.setTitle("Building tree");
    console.pumpMessages();
    // The posted message must still be there: had the pumping taken it, a command meant for this
    // thread would be lost.
    ASSERT_TRUE(platform::peekMessage(m));
    EXPECT_EQ(m.message, 0x8100u);
}

} // namespace
} // namespace netrender
