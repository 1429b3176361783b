#include "host/app/ProgressBar.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

TEST(ProgressBar, DrawsOneLineInPlaceAndReportsTheCancelFromThenOn) {
    std::ostringstream out;
    bool cancel = false;
    ProgressBar bar(out, [&] { return cancel; });
    bar.setFrame(2, 5);
    bar.SetTitle("Rendering");
    EXPECT_EQ(bar.Progress(1, 2), RENDPROG_CONTINUE);
    EXPECT_EQ(bar.Progress(1, 2), RENDPROG_CONTINUE); // same percentage: not drawn again
    const std::string half = "\rframe 2 of 5 [###############               ]  50% Rendering";
    EXPECT_EQ(out.str().substr(out.str().rfind('\r')), half);
    EXPECT_EQ(out.str().find(half), out.str().rfind('\r'));

    cancel = true;
    EXPECT_EQ(bar.Progress(2, 2), RENDPROG_ABORT);
    cancel = false;
    EXPECT_EQ(bar.Progress(2, 2), RENDPROG_ABORT);
    EXPECT_TRUE(bar.cancelReported());
    bar.finish();
    EXPECT_EQ(out.str().back(), '\n');
}

TEST(ProgressBar, PutsMessagesOnLinesOfTheirOwnAboveTheBar) {
    std::ostringstream out;
    ProgressBar bar(out, nullptr);
    bar.message("before the bar\n");
    bar.setFrame(1, 1);
    bar.SetTitle("Rendering image");
    bar.message("Rendering image...");
    const std::string s = out.str();
    EXPECT_EQ(s.substr(0, 15), "before the bar\n");
    // The message blanks the bar it replaces and ends its line; the bar follows, whole.
    const std::size_t at = s.find("\rRendering image...");
    ASSERT_NE(at, std::string::npos) << s;
    const std::size_t end = s.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(s.substr(end + 1), "\rframe 1 of 1 [                              ]   0% Rendering image");
    EXPECT_EQ(s.find_first_not_of(' ', at + 19), end);
}

// Not on a terminal (a pipe, a log file): plain lines, one per stage and one per tenth of it,
// never a carriage return or blanks drawn over an earlier line.
TEST(ProgressBar, WritesPlainLinesWhenNotOnATerminal) {
    std::ostringstream out;
    ProgressBar bar(out, nullptr, false);
    bar.setFrame(1, 2);
    bar.SetTitle("Preparing objects        ");
    bar.SetTitle("Rendering image");
    for (int done = 0; done <= 40; done++)
        bar.Progress(done, 40);
    bar.message("Rendering image...\n");
    bar.finish();
    bar.setFrame(2, 2);
    bar.SetTitle("Rendering image");
    bar.Progress(3, 40);
    bar.Progress(4, 40);
    bar.finish();
    std::string expected = "frame 1 of 2: Preparing objects\nframe 1 of 2: Rendering image\n";
    for (int p = 10; p <= 100; p += 10)
        expected += "frame 1 of 2: Rendering image " + std::to_string(p) + "%\n";
    expected += "Rendering image...\nframe 2 of 2: Rendering image\nframe 2 of 2: Rendering image 10%\n";
    EXPECT_EQ(out.str(), expected);
}

} // namespace
