/*
 * Checks that a failed assertion is recorded and printed to stderr without stopping the program,
 * and that debug printing formats its text. The records are shared by the whole process, so a test
 * clears them before it counts.
 */
#include "host/core/HostDebug.h"

#include <gtest/gtest.h>

namespace {

int checkedHalf(int v) {
    DbgAssert(v % 2 == 0);
    return v / 2;
}

TEST(HostDebug, FailedCheckIsRecordedAndTheProgramGoesOn) {
    ClearAssertRecords();
    testing::internal::CaptureStderr();
    assert1(187, "DisplacementMod");
    // 7 / 2 truncates to 3. The odd value fails the check, yet the division still runs.
    EXPECT_EQ(checkedHalf(7), 3);  // went on past the failed check
    EXPECT_EQ(checkedHalf(8), 4);
    assert1(12, nullptr, nullptr);
    std::string err = testing::internal::GetCapturedStderr();

    std::vector<AssertRecord> recs = AssertRecords();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].line, 187);
    EXPECT_EQ(recs[0].file, "DisplacementMod");
    EXPECT_EQ(recs[0].text, "");
    EXPECT_NE(recs[1].file.find("HostDebugTest.cpp"), std::string::npos);
    EXPECT_EQ(recs[1].text, "v % 2 == 0");
    EXPECT_EQ(recs[2].file, "");
    EXPECT_NE(err.find("line 187, file DisplacementMod"), std::string::npos) << err;
    EXPECT_NE(err.find(": v % 2 == 0"), std::string::npos) << err;
}

TEST(HostDebug, RecordsAreBoundedButCounted) {
    ClearAssertRecords();
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < kMaxAssertRecords + 5; i++)
        assert1(int(i), "loop");
    // The text isn't needed, but the capture must be ended before another one can start.
    testing::internal::GetCapturedStderr();
    std::vector<AssertRecord> recs = AssertRecords();
    ASSERT_EQ(recs.size(), kMaxAssertRecords);
    EXPECT_EQ(recs.front().line, 5);  // the oldest went first
    EXPECT_EQ(AssertCount(), kMaxAssertRecords + 5);
    ClearAssertRecords();
}

TEST(HostDebug, DebugPrintWritesTheFormattedText) {
    testing::internal::CaptureStderr();
    DebugPrint("Rendering image...%s%d\n", " frame ", 3);
    DebugPrint(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Rendering image... frame 3\n");
}

}  // namespace
