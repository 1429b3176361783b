/*
 * Runs a console against real files in temporary folders and compares the bytes it leaves on disk,
 * while recorders stand in for the message box, the debug output and the host's progress callback.
 * Text goes in through log, vlog or unhandledException and comes back through linesOf, which
 * checks and strips the header so that a test can spell out the rest exactly. The installed hooks
 * refer to test locals, so a test has to remove them before those locals die. The footer appears
 * when the console is destroyed or moves to another folder, hence the inner blocks around some
 * consoles.
 */
#include "plugin/renderer/RendererConsole.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/HostDebug.h"
#include "host/core/MessageBox.h"
#include "host/render/RendProgressCallback.h"
#include "tests/platform/TestSupport.h"

namespace {

using platform::test::readText;
using platform::test::TempDir;

// Has to stay above the header and footer constants, which are initialised from it in order of
// definition. A rule of any other width makes linesOf reject the file.
const std::string kRule(57, '~');

// The stored header, for the build date and time of the console's source.
const std::regex kHeader(kRule +
                         "\r\nConsole created, Orvo build from [A-Z][a-z]{2} [ 0-9]\\d \\d{4}, "
                         "\\d\\d:\\d\\d:\\d\\d\r\n" +
                         kRule + "\r\n");
const std::string kFooter = kRule + "\r\nConsole closed normally\r\n" + kRule + "\r\n\r\n";

// Binary mode keeps the bytes as given on every platform. The stream is a temporary, so the file
// is flushed and closed when the statement ends.
void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The file without its header (which the test checks separately).
std::string linesOf(const std::filesystem::path& file) {
    std::string text = readText(file);
    std::smatch m;
    // A header further down does not count: it must start at offset 0. The marker plus the whole
    // text is returned on failure, so a comparison fails and prints what the file really held.
    if (!std::regex_search(text, m, kHeader) || m.position(0) != 0)
        return "<no header>" + text;
    return text.substr(static_cast<std::size_t>(m.length(0)));
}

// Installs a scripted message-box responder for the life of the object.
struct ScopedResponder {
    explicit ScopedResponder(std::vector<int> answers = {}) : responder(std::move(answers)) {
        // The hook keeps a pointer to the member, which is already constructed when this body
        // runs. The destructor body clears the hook before the member is destroyed.
        SetMessageBoxResponder(&responder);
    }
    ~ScopedResponder() { SetMessageBoxResponder(nullptr); }
    ScriptedMessageBoxResponder responder;
};

// Stands in for the host's progress window. Each report is kept as a (done, total) pair, and the
// test steers the host's reply through the answer field.
class FakeProgress : public RendProgressCallback {
public:
    void SetTitle(const char* t) override { titles.push_back(t); }
    int Progress(int done, int total) override {
        calls.emplace_back(done, total);
        return answer;
    }
    int answer = RENDPROG_CONTINUE;
    std::vector<std::string> titles;
    std::vector<std::pair<int, int>> calls;
};

TEST(RendererConsole, WritesOneHeaderIntoATruncatedFileAndOneFooterAtTheEnd) {
    TempDir dir;
    writeFile(dir / "OrvoLog.txt", "old contents of a previous session\n");
    {
        // The inner block ends the console's life before the last check, because its destructor is
        // what writes the footer.
        RendererConsole console(dir.path());
        EXPECT_TRUE(console.hasLogFile());
        EXPECT_EQ(console.logFilePath(), dir / "OrvoLog.txt");
        EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), "");
        console.openLogFile(); // already open: no second header
        EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), "");
    }
    EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), kFooter);
}

// One row of the table below. A positive indent is a number of indent() calls and a negative one a
// number of unindent() calls, so -3 tries to go below zero.
struct LineCase {
    const char* name;
    int channel;
    int indent;
    const char* format; // used as the line's format, with no arguments
    std::string stored;
};

// Logs a format that is not a literal (the table's), with no arguments.
void logFormat(Console& console, int channel, const char* format, ...) {
    // vlog needs a va_list even when there is nothing to format, and only a variadic function can
    // make one. With no arguments behind it, the format may contain no conversion except %%.
    va_list args;
    va_start(args, format);
    console.vlog(channel, 500, format, args);
    va_end(args);
}

class LogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLine, IsStoredByteForByte) {
    const LineCase& c = GetParam();
    TempDir dir;
    RendererConsole console(dir.path());
    // At most one of the two loops runs, depending on the sign of the indent.
    for (int i = 0; i < c.indent; i++)
        console.indent();
    for (int i = 0; i > c.indent; i--)
        console.unindent();
    logFormat(console, c.channel, c.format);
    // The console is still open here, so the line must have reached the file by the time vlog
    // returns, and no footer follows it.
    EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), c.stored);
}

// The expected texts follow three rules. Each \n is stored as \r\n, so an incoming \r\n becomes
// \r\r\n. The tag goes after leading line breaks and appears once per call, so "b" in "a\nb" gets
// none. Each level of indentation adds two spaces after the eight-character tag, and levels below
// zero count as zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLine,
    ::testing::Values(
        LineCase{"EmptyLineBeforeTheTag", 0, 1, "\r\nSetting up 4 thread(s)\r\n",
                 "\r\r\nSYSMSG:   Setting up 4 thread(s)\r\r\n"},
        LineCase{"Renderer", 4, 0, "Entering Open()\n", "RENDER: Entering Open()\r\n"},
        LineCase{"Core", 1, 2, "Scanning scene.\n", "ORVO  :     Scanning scene.\r\n"},
        LineCase{"GIMaps", 2, 0, "x\n", "GIMAP : x\r\n"},
        LineCase{"TreeBuilders", 3, 0, "x\n", "SDTREE: x\r\n"},
        LineCase{"OtherChannel", 77, 0, "x\n", "SYSMSG: x\r\n"},
        LineCase{"NegativeIndentation", 4, -3, "x\n", "RENDER: x\r\n"},
        LineCase{"LineEndsInTheMiddle", 4, 1, "a\nb\r\n\n", "RENDER:   a\r\nb\r\r\n\r\n"},
        LineCase{"PercentSign", 4, 0, "100%% done\n", "RENDER: 100% done\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RendererConsole, FormatsItsArgumentsAndCutsLongLines) {
    TempDir dir;
    RendererConsole console(dir.path());
    console.log(LOG_RENDERER, 500, "Entering RenderAtTime(t=%i, fieldMask=%i)\n", 160, 3);
    console.log(LOG_RENDERER, 500, "%s", std::string(2000, 'z').c_str());
    // The 8 is the length of "RENDER: ", so tag and text together fill kLogLineSize - 1
    // characters. The rest of the 2000 letters is dropped, and no line break is added to the cut
    // line.
    const std::string expected = "RENDER: Entering RenderAtTime(t=160, fieldMask=3)\r\n"
                                 "RENDER: " +
                                 std::string(kLogLineSize - 1 - 8, 'z');
    EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), expected);
}

TEST(RendererConsole, DisabledLogWritesNothingUntilEnabled) {
    TempDir dir;
    RendererConsole console(dir.path());
    // The hidden line is dropped for good, not held back: after enableLog the file holds just the
    // later one.
    console.disableLog();
    console.log(LOG_RENDERER, 500, "hidden\n");
    console.enableLog();
    console.log(LOG_RENDERER, 500, "shown\n");
    EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), "RENDER: shown\r\n");
}

TEST(RendererConsole, LinesFromManyThreadsStayWhole) {
    TempDir dir;
    {
        RendererConsole console(dir.path());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&console, t] {
                for (int i = 0; i < 200; i++)
                    console.log(LOG_ORVO, 500, "thread %d line %d of a longer text\n", t, i);
            });
        // All writers must be joined inside the block, before the console they refer to is
        // destroyed.
        for (auto& th : threads)
            th.join();
    }
    std::istringstream in(linesOf(dir / "OrvoLog.txt"));
    std::set<std::string> lines;
    std::string line;
    int count = 0;
    // Stops at the footer, whose first line is the rule and does not begin with the tag. getline
    // removes the \n and leaves the \r, which the pattern below therefore expects.
    while (std::getline(in, line) && line.rfind("ORVO", 0) == 0) {
        lines.insert(line);
        count++;
    }
    // 8 threads times 200 lines. The count shows that none was lost, and the size of the set that
    // none was stored twice; the pattern then finds lines mixed from two threads.
    EXPECT_EQ(count, 1600);
    EXPECT_EQ(lines.size(), 1600u);
    for (const std::string& l : lines)
        ASSERT_TRUE(
            std::regex_match(l, std::regex("ORVO  : thread \\d line \\d+ of a longer text\r")))
            << l;
}

TEST(RendererConsole, DoesNotFollowALinkAtTheLogName) {
    TempDir dir;
    writeFile(dir / "target.txt", "keep me");
    std::filesystem::create_symlink(dir / "target.txt", dir / "OrvoLog.txt");
    std::vector<std::string> said;
    // The message is issued while the console is being constructed, so the hook is needed just
    // around that line. It captures a local by reference and is taken out again at once.
    SetDebugOutput([&said](const std::string& text) { said.push_back(text); });
    RendererConsole console(dir.path());
    SetDebugOutput({});
    EXPECT_FALSE(console.hasLogFile());
    // Logging without a file must be harmless: the line goes neither to the link's target nor, as
    // the count of messages shows, to the debug output.
    console.log(LOG_RENDERER, 500, "dropped\n");
    EXPECT_EQ(readText(dir / "target.txt"), "keep me");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Orvo: cannot write the log " + (dir / "OrvoLog.txt").string() +
                           ": it is a symbolic link, and links are not followed for this file\n");
}

TEST(RendererConsole, MovesItsLogToAnotherFolder) {
    TempDir first, second;
    RendererConsole console(first.path());
    console.log(LOG_RENDERER, 500, "one\n");
    // The logs folder does not exist yet, so the console has to create it. The old file is closed
    // with a footer, while the new one has a header and, being still open, no footer.
    console.setLogFolder(second / "logs");
    console.log(LOG_RENDERER, 500, "two\n");
    EXPECT_EQ(linesOf(first / "OrvoLog.txt"), "RENDER: one\r\n" + kFooter);
    EXPECT_EQ(linesOf(second / "logs/OrvoLog.txt"), "RENDER: two\r\n");
    EXPECT_EQ(console.logFilePath(), second / "logs/OrvoLog.txt");
}

// Every report is logged, but a box is shown just for the first one after construction or after a
// rearm. The text holds a bare percent sign to show that it is not used as a format.
TEST(RendererConsole, ReportsAnExceptionWithTheThreadsMarkerAndAsksOnce) {
    TempDir dir;
    ScopedResponder answers({IDOK, IDCANCEL});
    // Made after the responder, so the console is destroyed first and any box it raised until then
    // would still be answered by the script.
    RendererConsole console(dir.path());
    // Another thread's marker is not the one reported.
    std::thread([] { Console::setMarker(7, "Elsewhere", "other thread"); }).join();
    Console::setMarkerf(42, "ORender", "copying region (%i,%i)-(%i,%i)", 0, 0, 32, 32);

    console.unhandledException(LOG_ORVO, "Rendering region 100%");
    EXPECT_EQ(console.getAbort(), 0); // OK continues
    // Uses up no scripted answer; otherwise IDCANCEL would be taken here and the third report
    // would have none left.
    console.unhandledException(LOG_ORVO, "second step");
    console.rearmExceptionReport();
    console.unhandledException(LOG_RENDERER, "third step");
    EXPECT_EQ(console.getAbort(), 1); // Cancel aborts

    const std::string marker = "Last marker is at ORender, line 42: copying region (0,0)-(32,32)";
    EXPECT_EQ(linesOf(dir / "OrvoLog.txt"),
              "ORVO  : UNHANDLED EXCEPTION: Rendering region 100%\r\n" + marker + "\r\n" +
                  "ORVO  : UNHANDLED EXCEPTION: second step\r\n" + marker + "\r\n" +
                  "RENDER: UNHANDLED EXCEPTION: third step\r\n" + marker + "\r\n");

    std::vector<MessageBoxRequest> boxes = answers.responder.boxes();
    ASSERT_EQ(boxes.size(), 2u); // the second report before the rearm asks nobody
    EXPECT_EQ(boxes[0].caption, "Orvo exception");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].buttons(), (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_EQ(boxes[0].defaultButton(), IDCANCEL);
    EXPECT_EQ(boxes[0].text, "UNHANDLED EXCEPTION: Rendering region 100%\n" + marker + "\n" +
                                 "\nPlease send the file " + (dir / "OrvoLog.txt").string() +
                                 " and, if possible, (a part of) your scene to " +
                                 RendererConsole::kSupportAddress +
                                 "\n\nPress Cancel to abort rendering or Ok to continue");
}

TEST(RendererConsole, NonInteractiveConsoleAbortsWithoutAsking) {
    TempDir dir;
    ScopedResponder answers;
    RendererConsole console(dir.path());
    console.setInteractive(0);
    // Called from a worker thread, the report returns normally there.
    std::thread([&console] { console.unhandledException(LOG_ORVO, "worker step"); }).join();
    EXPECT_EQ(console.getAbort(), 1);
    EXPECT_TRUE(answers.responder.boxes().empty());
    EXPECT_NE(linesOf(dir / "OrvoLog.txt").find("UNHANDLED EXCEPTION: worker step"),
              std::string::npos);
}

TEST(RendererConsole, AsksWithLoggingOffAndWithoutHoldingTheLogLock) {
    TempDir dir;
    RendererConsole console(dir.path());
    // While the box is up, another thread logs: it must not wait for the user.
    struct LoggingResponder : MessageBoxResponder {
        RendererConsole* console = nullptr;
        int boxes = 0;
        int answer(const MessageBoxRequest&) override {
            boxes++;
            console->enableLog();
            // Joining inside the box makes the test strict: if the console held its log lock while
            // asking, this thread would wait for the lock and the box for the thread, and the test
            // would hang.
            std::thread([this] { console->log(LOG_RENDERER, 500, "logged meanwhile\n"); }).join();
            return IDOK;
        }
    } responder;
    responder.console = &console;
    SetMessageBoxResponder(&responder);
    // Logging is off when the report arrives, so the box must come up although nothing is written.
    // The responder turns logging on again, and the file then holds the other thread's line alone.
    console.disableLog();
    console.unhandledException(LOG_ORVO, "quiet step");
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(responder.boxes, 1);
    EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), "RENDER: logged meanwhile\r\n");
}

TEST(RendererConsole, ForwardsProgressAndPollsTheHostForCancel) {
    TempDir dir;
    RendererConsole console(dir.path());
    FakeProgress progress;

    EXPECT_EQ(console.checkAbort(), 0); // no callback: the flag
    console.setProgressCallback(&progress, 1);
    EXPECT_EQ(console.canPumpMessages(), 1);
    console.setTitle("Rendering image...");
    console.setTotal(12);
    console.setProgress(5);
    EXPECT_EQ(console.checkAbort(), 0);
    console.setState(9);
    EXPECT_EQ(console.getState(), 9);
    EXPECT_EQ(progress.titles, (std::vector<std::string>{"Rendering image..."}));
    // One pair each from setProgress, checkAbort and setState, all repeating the current values. A
    // report from setTotal would have come before the 5 was set.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<int, int>>{{5, 12}, {5, 12}, {5, 12}}));

    progress.answer = RENDPROG_ABORT;
    EXPECT_EQ(console.checkAbort(), 1);
    EXPECT_EQ(console.getAbort(), 0); // polling does not set the sticky flag

    progress.answer = RENDPROG_CONTINUE;
    console.setAbort(1);
    progress.calls.clear();
    EXPECT_EQ(console.checkAbort(), 1); // the flag wins, the host is not asked
    EXPECT_TRUE(progress.calls.empty());

    EXPECT_EQ(console.detach(), -1);
    console.setProgress(6);
    EXPECT_TRUE(progress.calls.empty());

    console.setProgressCallback(&progress, 0);
    // Gives reset something to undo: besides this indentation, the abort flag is 1, the total was
    // set to 12 and the state to 9 further up.
    console.indent();
    EXPECT_EQ(console.reset(), 0);
    console.setProgress(1);
    EXPECT_TRUE(progress.calls.empty()); // reset drops the callback
    EXPECT_EQ(console.getAbort(), 0);
    EXPECT_EQ(console.getTotal(), 0);
    EXPECT_EQ(console.getState(), 0);
    console.log(LOG_RENDERER, 500, "x\n");
    EXPECT_EQ(linesOf(dir / "OrvoLog.txt"), "RENDER: x\r\n"); // indentation back to 0
}

} // namespace
