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

} // namespace
