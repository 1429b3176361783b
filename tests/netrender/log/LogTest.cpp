/*
 * Checks the log classes by comparing their output byte for byte, which works because every time
 * stamp comes from one settable clock that the fixture installs. Each log carries state from call
 * to call: a line counter, prefix flags and an enabled switch, so the numbers expected in a test
 * depend on all the calls before it. The first tests read the text back from a window log. The
 * later ones send lines through a group, a file and the debug output, then check the two
 * ready-made groups that combine files with debug output.
 */
#include "netrender/log/DebugLog.h"
#include "netrender/log/FileLog.h"
#include "netrender/log/Log.h"
#include "netrender/log/MultiLog.h"
#include "netrender/log/NetLogs.h"
#include "netrender/log/WallClock.h"
#include "netrender/log/WindowLog.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/core/HostDebug.h"
#include "tests/platform/TestSupport.h"

namespace netrender {
namespace {

// Installs a fixed wall clock for the life of the fixture.
class LogTest : public ::testing::Test {
protected:
    LogTest() : clock({2002, 10, 5, 14, 3, 7}) { setWallClock(&clock); }
    // Runs before the members are destroyed, so the global clock pointer is cleared while the
    // clock still exists.
    ~LogTest() override { setWallClock(nullptr); }

    FixedWallClock clock;
    WindowLog log;
};

TEST_F(LogTest, LineIsNumberTimeStampTextAndCrLf) {
    log.PrintLine("text");
    EXPECT_EQ(log.text(), "   0:  [2002/Oct/5|14:03:07]    text\r\n");
    log.Print("%s %i", "two", 2);
    EXPECT_EQ(log.text(), "   0:  [2002/Oct/5|14:03:07]    text\r\n"
                          "   1:  [2002/Oct/5|14:03:07]    two 2\r\n");
}

TEST_F(LogTest, FourDigitNumbersAndMonths) {
    struct Case {
        LocalTime time;
        const char* stamp;
    };
    // Months count from 1, so 5 gives May. The day is not padded, while hours, minutes and seconds
    // take two digits.
    const Case cases[] = {
        {{2003, 5, 31, 0, 0, 0}, "[2003/May/31|00:00:00]"},
        {{1999, 12, 1, 23, 59, 59}, "[1999/Dec/1|23:59:59]"},
        {{2026, 1, 9, 9, 5, 3}, "[2026/Jan/9|09:05:03]"},
    };
    for (const Case& c : cases) {
        clock.set(c.time);
        EXPECT_EQ(Log::TimeStamp(), c.stamp);
    }
    // These calls use up numbers 0 to 1234. Clearing the text does not reset the counter, so the
    // next line is 1235.
    for (int i = 0; i < 1235; i++)
        log.PrintInt(0);
    log.clear();
    log.PrintLine("x");
    EXPECT_EQ(log.text().substr(0, 7), "1235:  ");
    log.setPrefixFlags(Log::kPrefixLineNumber);
    log.PrintLine("y");
    EXPECT_EQ(log.text().substr(log.text().size() - 10), "1236:  y\r\n");
}

TEST_F(LogTest, PrintCutsAt1023Characters) {
    log.setPrefixFlags(0);
    std::string longText(2000, 'a');
    log.Print("%s", longText.c_str());
    EXPECT_EQ(log.text(), std::string(1023, 'a') + "\r\n");
    log.clear();
    log.Alert("%s", longText.c_str());
    // The limit applies to the formatted message alone: the alert prefix comes on top of the 1023
    // characters.
    EXPECT_EQ(log.text(), "*** ALERT! " + std::string(1023, 'a') + "\r\n");
}

// The raw text opens the line with prefix 0 and the integer completes it without a second prefix,
// yet both calls count, so the next line is number 2.
TEST_F(LogTest, RawThenIntLineMakeOneLineAndCountTwo) {
    log.PrintRaw("value ");
    log.PrintIntLine(42);
    EXPECT_EQ(log.text(), "   0:  [2002/Oct/5|14:03:07]    value 42\r\n");
    log.PrintLine("next");
    EXPECT_EQ(log.text().substr(log.text().find("\r\n") + 2, 7), "   2:  ");
}

TEST_F(LogTest, DisabledLogWritesNothingAndKeepsItsCount) {
    log.PrintLine("a");
    log.setEnabled(false);
    log.PrintLine("b");
    log.Print("%i", 1);
    log.Alert("c");
    log.PrintRaw("d");
    log.PrintIntLine(3);
    // The five calls made while disabled take no numbers, so the line after re-enabling is 1.
    EXPECT_EQ(log.lineCounter(), 1);
    log.setEnabled(true);
    log.PrintLine("e");
    EXPECT_EQ(log.text(), "   0:  [2002/Oct/5|14:03:07]    a\r\n"
                          "   1:  [2002/Oct/5|14:03:07]    e\r\n");
}

TEST_F(LogTest, AlertsAndAssertionReports) {
    log.setPrefixFlags(0);
    log.Alert("Could not %s", "open");
    logAssert(log, 77, "NetAbstract");
    EXPECT_EQ(log.text(), "*** ALERT! Could not open\r\n"
                          "*** ALERT! ASSERT! Line: 77, File: NetAbstract\r\r\n");
}

TEST_F(LogTest, GroupNumbersItsOwnLinesAndWritesEveryMemberInOrder) {
    MultiLog group;
    // Takes number 0 although the group has no members yet, which is why the members first see
    // number 1.
    group.PrintLine("nobody hears this");
    WindowLog first, second;
    first.PrintLine("own line");
    group.add(&first);
    group.add(&second);
    group.setPrefixFlags(Log::kPrefixLineNumber);
    group.PrintLine("one");
    group.PrintLine("two");
    EXPECT_EQ(second.text(), "   1:  one\r\n   2:  two\r\n");
    EXPECT_EQ(first.text().substr(first.text().find("\r\n") + 2), second.text());
    // Members receive text the group has already prefixed, so their own counters stay where they
    // were.
    EXPECT_EQ(first.lineCounter(), 1);
}

TEST_F(LogTest, FileLogAppendsOrTruncatesAndRefusesLinks) {
    platform::test::TempDir dir;
    const std::string path = (dir / "OVNMLOG.TXT").string();
    FileLog file;
    file.PrintLine("dropped: no file yet");
    file.setPrefixFlags(0);
    ASSERT_EQ(file.open(path, FileLog::kModeAppend), 0);
    file.PrintLine("first run");
    file.close();
    FileLog again;
    again.setPrefixFlags(0);
    ASSERT_EQ(again.open(path, FileLog::kModeAppend), 0);
    again.PrintLine("second run");
    // Read while the log is still open, so a line must reach the file without waiting for close.
    EXPECT_EQ(platform::test::readText(path), "first run\r\nsecond run\r\n");
    // Without the append flag, opening the same path again empties it.
    ASSERT_EQ(again.open(path, 0), 0);
    again.PrintLine("fresh");
    EXPECT_EQ(platform::test::readText(path), "fresh\r\n");
    again.close();

    const std::string target = (dir / "elsewhere").string();
    const std::string link = (dir / "OVSRVLOG.TXT").string();
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    FileLog linked;
    EXPECT_NE(linked.open(link, FileLog::kModeAppend), 0);
    EXPECT_FALSE(linked.isOpen());
    linked.PrintLine("dropped");
    struct stat st;
    // The link's target never existed, so its absence shows that the refused open did not create a
    // file through the link.
    EXPECT_NE(lstat(target.c_str(), &st), 0);
}

TEST_F(LogTest, DebugLogSendsAtMost1023CharactersToTheDebugOutput) {
    std::string seen;
    SetDebugOutput([&](const std::string& text) { seen += text; });
    DebugLog debug;
    debug.setPrefixFlags(0);
    // The %i must come out unchanged, because PrintLine does not treat its text as a format.
    debug.PrintLine("to the debugger %i");
    // A direct write adds neither prefix nor line end; 1500 characters are cut to 1023.
    debug.write(std::string(1500, 'b').c_str(), 1500);
    // The installed function refers to a local string, so it is removed before that string goes
    // out of scope.
    SetDebugOutput({});
    EXPECT_EQ(seen, "to the debugger %i\r\n" + std::string(1023, 'b'));
}

TEST_F(LogTest, TheTwoGroupsAppendToTheirFilesInTheRootFolder) {
    platform::test::TempDir dir;
    std::string debug;
    SetDebugOutput([&](const std::string& text) { debug += text; });
    {
        NetLogs logs;
        // Reaches neither file nor debug output but uses up number 0, so the later alert is number
        // 1.
        logs.managerLog.PrintLine("before the start: nowhere");
        ASSERT_EQ(logs.openServerLog(dir.path().string() + "/"), 0);
        logs.serverLog.PrintLine("server");
        EXPECT_EQ(logs.openServerLog(dir.path().string()), 0) << "opened again, not doubled";
        logs.serverLog.PrintLine("again");
        ASSERT_EQ(logs.openManagerLog(dir.path().string()), 0);
        logs.managerLog.Alert("manager %i", 1);
    }
    SetDebugOutput({});
    EXPECT_EQ(platform::test::readText(dir / "OVSRVLOG.TXT"),
              "   0:  [2002/Oct/5|14:03:07]    server\r\n"
              "   1:  [2002/Oct/5|14:03:07]    again\r\n");
    EXPECT_EQ(platform::test::readText(dir / "OVNMLOG.TXT"),
              "   1:  [2002/Oct/5|14:03:07]    *** ALERT! manager 1\r\n");
    // Holds only because all server lines are written before the manager's alert.
    EXPECT_EQ(debug, platform::test::readText(dir / "OVSRVLOG.TXT") +
                         platform::test::readText(dir / "OVNMLOG.TXT"));
}

} // namespace
} // namespace netrender
