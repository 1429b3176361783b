/*
 * Tests the console layer: how log lines are built, the crash marker that each thread keeps for
 * itself, and the consoles behind the ConsoleRef wrapper. A log line gets its leading line ends
 * first, then the prefix, the indentation and the message, all within a fixed buffer. Tests that
 * set a marker on their own thread clear it before they end, because it would otherwise still be
 * there for the next test. ConsoleRef forwards to a console or answers zero when it has none, and
 * ConsoleIndent ties indentation to a scope.
 */
#include "common/Console.h"
#include "common/ConsoleRef.h"
#include "common/SilentConsole.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Builds a line into a buffer of the given size.
std::string lineIn(std::size_t size, const char* prefix, int indent, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The array is kLogLineSize long whatever size says, so size must not exceed that. The returned
// count has to equal strlen even for a cut line: it tells what was written, unlike vsnprintf,
// which returns the length the whole text would have needed.
std::string lineIn(std::size_t size, const char* prefix, int indent, const char* format, ...) {
    char buf[kLogLineSize];
    va_list args;
    va_start(args, format);
    std::size_t n = formatLogLine(buf, size, prefix, indent, format, args);
    va_end(args);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

// Channel numbers outside the table, here 5 and -1, fall back to the tag of channel 0. Short tags
// are padded with blanks to six characters, so the texts after them line up.
TEST(LogChannel, TagsAreSixCharacters) {
    const struct {
        int channel;
        const char* tag;
    } cases[] = {{0, "SYSMSG"}, {1, "ORVO  "}, {2, "GIMAP "}, {3, "SDTREE"},
                 {4, "RENDER"}, {5, "SYSMSG"}, {-1, "SYSMSG"}};
    for (const auto& c : cases)
        EXPECT_STREQ(logChannelTag(c.channel), c.tag) << c.channel;
}

TEST(LogLine, LeadingLineEndsComeBeforeThePrefixAndIndentationIsTwoBlanksALevel) {
    EXPECT_EQ(lineIn(kLogLineSize, "SYSMSG: ", 1, "\r\nSetting up %i thread(s)\r\n", 4),
              "\r\nSYSMSG:   Setting up 4 thread(s)\r\n");
    // Both line ends move ahead of the prefix. Level 2 adds four blanks to the one that ends the
    // prefix, which makes five before the x.
    EXPECT_EQ(lineIn(kLogLineSize, "ORVO  : ", 2, "\n\nx"), "\n\nORVO  :     x");
    // Line ends inside the message stay where they are, and the second line gets no prefix of its
    // own.
    EXPECT_EQ(lineIn(kLogLineSize, "RENDER: ", 0, "a\nb\n"), "RENDER: a\nb\n");
    // A negative level counts as 0.
    EXPECT_EQ(lineIn(kLogLineSize, "RENDER: ", -3, "no blanks"), "RENDER: no blanks");
}

TEST(LogLine, IsCutToTheLineBuffer) {
    std::string longText(1000, 'x');
    std::string l = lineIn(kLogLineSize, "SDTREE: ", 3, "%s", longText.c_str());
    // The terminating zero takes the last byte of the buffer.
    EXPECT_EQ(l.size(), kLogLineSize - 1);
    // Eight characters of prefix and three levels of two blanks make 14; the cut takes its share
    // from the message, not from these.
    EXPECT_EQ(l.substr(0, 14), "SDTREE:       ");

    // Six bytes hold five characters, so here the cut falls inside the prefix.
    EXPECT_EQ(lineIn(6, "GIMAP : ", 0, "text"), "GIMAP");
    // Leading line ends use up the size too: three of the four fit, and nothing is left for the
    // prefix.
    EXPECT_EQ(lineIn(4, "GIMAP : ", 0, "\r\n\r\ntext"), "\r\n\r");
}

TEST(CrashMarker, ReportNamesTheMarkerOfTheReportingThread) {
    char report[kLogLineSize];
    std::thread([&] {
        formatExceptionReport(report, sizeof report, "Building accelerator");
    }).join();
    EXPECT_STREQ(report,
                 "UNHANDLED EXCEPTION: Building accelerator\nLast marker is at , line 0: \n");

    Console::setMarker(120, "Orvo", "Orvo::beginFrame()");
    std::thread other([] { Console::setMarker(77, "SDTree", "SDTree::build()"); });
    other.join();
    formatExceptionReport(report, sizeof report, "Building accelerator");
    EXPECT_STREQ(report, "UNHANDLED EXCEPTION: Building accelerator\n"
                         "Last marker is at Orvo, line 120: Orvo::beginFrame()\n");
    clearCrashMarker();
}

TEST(CrashMarker, KeepsConstantTextsAsPointersAndCopiesFormattedOnes) {
    static const char kWhat[] = "DoneCb::regionDone(), finished copying region";
    Console::setMarker(10, "ORender", kWhat);
    // EXPECT_EQ on two char pointers compares addresses, not characters. setMarker keeps the
    // pointer, so its text must live as long as the marker can be read, which the static array
    // ensures.
    EXPECT_EQ(currentCrashMarker().what, kWhat);

    {
        char scratch[32];
        std::snprintf(scratch, sizeof scratch, "%s", "(0,0)");
        // The text has to be formatted at once into storage of its own, since scratch is
        // overwritten on the next line and is gone before the marker is read.
        Console::setMarkerf(11, "ORender", "copying region %s-(%i,%i)", scratch, 64, 32);
        std::memset(scratch, 'z', sizeof scratch - 1); // the caller's buffer goes away
    }
    CrashMarkerView m = currentCrashMarker();
    EXPECT_EQ(m.line, 11);
    EXPECT_STREQ(m.file, "ORender");
    EXPECT_STREQ(m.what, "copying region (0,0)-(64,32)");

    // A formatted marker on another thread leaves this thread's text alone.
    std::thread([] { Console::setMarkerf(1, "x", "%d", 123456); }).join();
    EXPECT_STREQ(currentCrashMarker().what, "copying region (0,0)-(64,32)");
    clearCrashMarker();
    // A cleared marker holds an empty string, not a null pointer, so it can be printed without a
    // check.
    EXPECT_STREQ(currentCrashMarker().what, "");
}

// The overrides let a test state which calls must arrive and what they answer. An int method
// without an expectation returns 0, gMock's default.
class MockConsole : public Console {
public:
    MOCK_METHOD(int, reset, (), (override));
    MOCK_METHOD(int, detach, (), (override));
    MOCK_METHOD(void, setTotal, (int), (override));
    MOCK_METHOD(int, getTotal, (), (override));
    MOCK_METHOD(void, setProgress, (int), (override));
    MOCK_METHOD(int, getProgress, (), (override));
    MOCK_METHOD(void, setStatus, (const char*), (override));
    MOCK_METHOD(void, setTitle, (const char*), (override));
    MOCK_METHOD(int, checkAbort, (), (override));
    MOCK_METHOD(int, getAbort, (), (override));
    MOCK_METHOD(void, setAbort, (int), (override));
    MOCK_METHOD(int, canPumpMessages, (), (override));
    MOCK_METHOD(int, pumpMessages, (), (override));
    MOCK_METHOD(int, getState, (), (override));
    MOCK_METHOD(void, setState, (int), (override));
    MOCK_METHOD(void, setOption, (int), (override));
    MOCK_METHOD(void, disableLog, (), (override));
    MOCK_METHOD(void, enableLog, (), (override));
    MOCK_METHOD(void, indent, (), (override));
    MOCK_METHOD(void, unindent, (), (override));
    MOCK_METHOD(void, rearmExceptionReport, (), (override));
    MOCK_METHOD(void, unhandledException, (int, const char*), (override));
    // Has no counterpart in Console; it gives expectations a finished string to match.
    MOCK_METHOD(void, logLine, (int, int, std::string));
    // Formats before passing on, because a va_list offers a matcher nothing to compare. Text
    // beyond kLogLineSize - 1 characters is cut by vsnprintf.
    void vlog(int channel, int level, const char* format, va_list args) override {
        char buf[kLogLineSize];
        std::vsnprintf(buf, sizeof buf, format, args);
        logLine(channel, level, buf);
    }
};

TEST(ConsoleRef, WithoutAConsoleEveryCallIsSafeAndAnswersZero) {
    ConsoleRef none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.reset(), 0);
    EXPECT_EQ(none.detach(), 0);
    // The setters get non-zero values before the getters are asked, so a 0 shows that nothing was
    // stored.
    none.setTotal(5);
    EXPECT_EQ(none.getTotal(), 0);
    none.setProgress(3);
    EXPECT_EQ(none.getProgress(), 0);
    none.setStatus("s");
    none.setTitle("t");
    none.setAbort(1);
    EXPECT_EQ(none.checkAbort(), 0);
    EXPECT_EQ(none.getAbort(), 0);
    EXPECT_EQ(none.canPumpMessages(), 0);
    EXPECT_EQ(none.pumpMessages(), 0);
    none.setState(9);
    EXPECT_EQ(none.getState(), 0);
    none.setOption(1);
    none.log(LOG_ORVO, 100, "Entering beginSequence().\n");
    none.disableLog();
    none.enableLog();
    { ConsoleIndent step(none); }
    none.rearmExceptionReport();
    none.unhandledException(LOG_ORVO, "Initializing image sampler");
    // Markers are per thread and kept with or without a console.
    none.setMarker(5, "Orvo", "Orvo::renderRegion()");
    EXPECT_EQ(currentCrashMarker().line, 5);
    clearCrashMarker();
}

TEST(ConsoleRef, ForwardsToTheConsole) {
    using ::testing::Return;
    using ::testing::StrEq;
    MockConsole mock;
    ConsoleRef c(&mock);
    // Expectations must stand before the first call, and gMock checks them when mock is destroyed.
    // 12345678901 does not fit in 32 bits, so the text also shows that the arguments pass through
    // at full width.
    EXPECT_CALL(mock, logLine(LOG_ORVO, 10, std::string("Total static raycasts: 12345678901\n")));
    EXPECT_CALL(mock, checkAbort()).WillOnce(Return(1));
    EXPECT_CALL(mock, setProgress(7));
    EXPECT_CALL(mock, setTitle(StrEq("Rendering image")));
    EXPECT_CALL(mock, unhandledException(LOG_ORVO, StrEq("Clearing accelerator")));
    c.log(LOG_ORVO, 10, "Total static raycasts: %lld\n", 12345678901LL);
    EXPECT_EQ(c.checkAbort(), 1);
    c.setProgress(7);
    c.setTitle("Rendering image");
    c.unhandledException(LOG_ORVO, "Clearing accelerator");
}

// Unwinding destroys inner and then outer before the handler runs, which takes the level from 2
// back to 0.
TEST(ConsoleIndent, UnindentsWhenTheStepThrows) {
    SilentConsole console;
    try {
        ConsoleIndent outer(&console);
        ConsoleIndent inner(&console);
        EXPECT_EQ(console.indentLevel(), 2);
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(console.indentLevel(), 0);
}

TEST(SilentConsole, KeepsItsWordsAndResetClearsThem) {
    SilentConsole c;
    c.setTotal(10);
    c.setProgress(4);
    c.setState(3);
    c.indent();
    EXPECT_EQ(c.checkAbort(), 0);
    c.setAbort(1);
    EXPECT_EQ(c.checkAbort(), 1); // nobody else to poll: the sticky flag
    EXPECT_EQ(c.getAbort(), 1);
    c.disableLog();
    EXPECT_FALSE(c.isLogEnabled());
    c.log(LOG_RENDERER, 500, "dropped %d\n", 1);
    // One indent() is still open here, so reset has to clear the indentation and the sticky abort
    // flag along with the numbers.
    EXPECT_EQ(c.reset(), 0);
    EXPECT_EQ(c.getTotal(), 0);
    EXPECT_EQ(c.getProgress(), 0);
    EXPECT_EQ(c.getState(), 0);
    EXPECT_EQ(c.getAbort(), 0);
    EXPECT_EQ(c.indentLevel(), 0);
}

// Four threads indent 1000 times each without a lock; a lost update would leave the total below
// 4000. The joins come before the checks so that all writes are finished when the counters are
// read.
TEST(SilentConsole, CountersTakeWritesFromManyThreads) {
    SilentConsole c;
    std::thread workers[4];
    for (auto& w : workers)
        w = std::thread([&] {
            for (int i = 0; i < 1000; i++)
                c.indent();
            c.setAbort(1);
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(c.indentLevel(), 4000);
    EXPECT_EQ(c.getAbort(), 1);
}

} // namespace
