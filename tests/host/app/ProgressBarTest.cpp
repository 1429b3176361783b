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

} // namespace
