/*
 * Checks waits, sleeps, tick counts and poll timeouts, mostly against a clock moved by hand. A
 * blocking call runs on a second thread through std::async; the test first waits until that thread
 * is registered with the clock, then advances the time and collects the result from the future.
 * The order matters, because time that passed before a wait began does not count towards its
 * deadline.
 */
#include "platform/Clock.h"

#include "platform/Event.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace platform {
namespace {

using test::ScopedTestClock;

TEST(ClockTest, TestClockEndsAnHourLongWaitWithoutRealTimePassing) {
    ScopedTestClock scoped;
    Event event(Event::Reset::Manual);
    auto waiter = std::async(std::launch::async, [&] {
        WaitResult result = event.wait(3600 * 1000);
        return std::make_pair(result, scoped.clock.nowMs());
    });
    ASSERT_TRUE(scoped.clock.awaitWaiters(1));
    scoped.clock.advance(1800 * 1000);
    scoped.clock.advance(1800 * 1000);
    auto [result, endedAt] = waiter.get();
    EXPECT_EQ(result, WaitResult::Timeout);
    // The test clock starts at 1000 ms by default, so the two half-hour steps end at 3601000.
    EXPECT_EQ(endedAt, 1000u + 3600 * 1000);
    EXPECT_EQ(scoped.clock.waiterCount(), 0u);
}

TEST(ClockTest, WaitGoesOnUntilItsOwnDeadline) {
    // The event is set after the clock moved: a wait that ended early would report a timeout.
    const struct {
        const char* name;
        uint64_t beforeWait;
        uint64_t duringWait;
    } cases[] = {
        {"advance short of the deadline", 0, 99},
        {"time before the wait does not count", 500, 50},
    };
    for (const auto& c : cases) {
        ScopedTestClock scoped;
        // In the second case the clock goes from 1000 to 1500 before the wait, so the deadline is
        // 1600 and the later step only reaches 1550.
        scoped.clock.advance(c.beforeWait);
        Event event(Event::Reset::Manual);
        auto waiter = std::async(std::launch::async, [&] { return event.wait(100); });
        ASSERT_TRUE(scoped.clock.awaitWaiters(1)) << c.name;
        scoped.clock.advance(c.duringWait);
        event.set();
        EXPECT_EQ(waiter.get(), WaitResult::Signalled) << c.name;
    }
}

TEST(ClockTest, SleepEndsWhenTheTestClockGetsThere) {
    ScopedTestClock scoped;
    auto sleeper = std::async(std::launch::async, [&] {
        sleepFor(10);
        return scoped.clock.nowMs();
    });
    ASSERT_TRUE(scoped.clock.awaitWaiters(1));
    scoped.clock.advance(4);
    scoped.clock.advance(6);
    EXPECT_EQ(sleeper.get(), 1010u);
}

TEST(ClockTest, TickCountFollowsTheInstalledClockAndWraps) {
    {
        // Starting at 0xFFFFFFFA, ten more milliseconds give 0x100000004, whose low 32 bits are 4.
        // Unsigned subtraction still yields the true distance of 10 across the wrap.
        ScopedTestClock scoped(0xFFFFFFFFull - 5);
        uint32_t before = tickCount();
        EXPECT_EQ(before, 0xFFFFFFFAu);
        scoped.clock.advance(10);
        EXPECT_EQ(tickCount(), 4u);
        EXPECT_EQ(static_cast<uint32_t>(tickCount() - before), 10u);
    }
    // The scope has ended, so the system clock must be the current one again.
    EXPECT_EQ(&currentClock(), &currentClock());
    EXPECT_EQ(dynamic_cast<SystemClock*>(&currentClock()) != nullptr, true);
}

TEST(ClockTest, SystemClockPollTimeouts) {
    SystemClock clock;
    uint64_t now = clock.nowMs();
    EXPECT_EQ(clock.pollTimeoutMs(now > 0 ? now - 1 : 0), 0);
    EXPECT_EQ(clock.pollTimeoutMs(UINT64_MAX), -1);
    int later = clock.pollTimeoutMs(now + 1000);
    EXPECT_GT(later, 0);
    EXPECT_LE(later, 1001);
}

TEST(ClockTest, DeadlineAfterInfiniteNeverComes) {
    TestClock clock(42);
    EXPECT_EQ(deadlineAfter(clock, kInfinite), UINT64_MAX);
    EXPECT_EQ(deadlineAfter(clock, 8), 50u);
    // A deadline still ahead gives -1, since real time spent in a poll would not bring a
    // hand-moved clock any closer.
    EXPECT_EQ(clock.pollTimeoutMs(50), -1);
    clock.advance(8);
    EXPECT_EQ(clock.pollTimeoutMs(50), 0);
}

} // namespace
} // namespace platform
