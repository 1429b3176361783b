/*
 * Runs the global stage timers on a clock moved by hand, so elapsed times are exact: 1500 ticks
 * read back as 1.5 seconds.
 */
#include "common/StageTimer.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

class StageTimerTest : public ::testing::Test {
protected:
    // The clock in each test is a local object, so the global pointer to it must not outlive the
    // test.
    void TearDown() override { platform::setClock(nullptr); }
};

TEST_F(StageTimerTest, MeasuresOnTheInjectableClock)
{
    platform::TestClock clock(5000);
    platform::setClock(&clock);
    for (int stage = 0; stage < kStageTimerCount; stage++)
        startTimer(stage);
    clock.advance(1500);
    stopTimer(1);
    clock.advance(250);
    stopTimer(5);
    stopTimer(0);
    EXPECT_DOUBLE_EQ(timerSeconds(1), 1.5);
    EXPECT_DOUBLE_EQ(timerSeconds(5), 1.75);
    EXPECT_DOUBLE_EQ(timerSeconds(0), 1.75);
}

TEST_F(StageTimerTest, ToleratesOneWrapOfTheTickCounter)
{
    platform::TestClock clock(0xFFFFFF00u);
    platform::setClock(&clock);
    startTimer(3);
    // The count wraps to 0x100, yet the unsigned difference is still 0x200 = 512 ticks, or 0.512
    // seconds.
    clock.advance(0x200);
    stopTimer(3);
    EXPECT_DOUBLE_EQ(timerSeconds(3), 0.512);
}

TEST_F(StageTimerTest, StagesOutsideTheTableAreIgnored)
{
    platform::TestClock clock(100);
    platform::setClock(&clock);
    startTimer(-1);
    startTimer(kStageTimerCount);
    stopTimer(kStageTimerCount);
    EXPECT_EQ(timerSeconds(-1), 0.0);
    EXPECT_EQ(timerSeconds(kStageTimerCount), 0.0);
}

} // namespace
