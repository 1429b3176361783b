/*
 * Checks how manual-reset and auto-reset events hand their signal to waiters, alone and through
 * waitForAny. Waits with a timeout of 0 probe the state without blocking. The tests with blocked
 * threads install a test clock, wait until the expected number of waiters is registered, and only
 * then signal, so that the outcome does not depend on thread scheduling.
 */
#include "platform/Event.h"

#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace platform {
namespace {

using test::ScopedTestClock;

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    Event event(Event::Reset::Manual);
    EXPECT_EQ(event.wait(0), WaitResult::Timeout);
    event.set();
    EXPECT_EQ(event.wait(0), WaitResult::Signalled);
    EXPECT_EQ(event.wait(0), WaitResult::Signalled);
    event.reset();
    EXPECT_EQ(event.wait(0), WaitResult::Timeout);
}

TEST(EventTest, AutoResetIsTakenByOneWait) {
    // The second argument makes the event start out signalled.
    Event event(Event::Reset::Auto, true);
    EXPECT_TRUE(event.isSignalled());
    EXPECT_EQ(event.wait(0), WaitResult::Signalled);
    EXPECT_FALSE(event.isSignalled());
    EXPECT_EQ(event.wait(0), WaitResult::Timeout);
}

TEST(EventTest, ManualSetReleasesEveryWaiter) {
    ScopedTestClock scoped;
    Event event(Event::Reset::Manual);
    auto first = std::async(std::launch::async, [&] { return event.wait(1000); });
    auto second = std::async(std::launch::async, [&] { return event.wait(1000); });
    // Both threads must be waiting before the set. A thread arriving late would also pass on a
    // manual-reset event, and the release of blocked waiters would go untested.
    ASSERT_TRUE(scoped.clock.awaitWaiters(2));
    event.set();
    EXPECT_EQ(first.get(), WaitResult::Signalled);
    EXPECT_EQ(second.get(), WaitResult::Signalled);
    EXPECT_TRUE(event.isSignalled());
}

TEST(EventTest, AutoSetReleasesExactlyOneOfTwoWaiters) {
    ScopedTestClock scoped;
    Event event(Event::Reset::Auto);
    auto first = std::async(std::launch::async, [&] { return event.wait(1000); });
    auto second = std::async(std::launch::async, [&] { return event.wait(1000); });
    ASSERT_TRUE(scoped.clock.awaitWaiters(2));
    event.set();
    // The other waiter times out when the clock gets there.
    scoped.clock.advance(1000);
    // Which thread wins is left open, so the two results are added up: one Signalled and one
    // Timeout give 1.
    int signalled =
        (first.get() == WaitResult::Signalled) + (second.get() == WaitResult::Signalled);
    EXPECT_EQ(signalled, 1);
    EXPECT_FALSE(event.isSignalled());
}

TEST(EventTest, PulseReleasesOnlyThreadsWaitingNow) {
    ScopedTestClock scoped;
    Event event(Event::Reset::Manual);
    // With nobody waiting, a pulse leaves no signal behind for the wait that follows.
    event.pulse();
    EXPECT_EQ(event.wait(0), WaitResult::Timeout);

    auto waiter = std::async(std::launch::async, [&] { return event.wait(1000); });
    ASSERT_TRUE(scoped.clock.awaitWaiters(1));
    event.pulse();
    EXPECT_EQ(waiter.get(), WaitResult::Signalled);
    // The pulse released the waiter, yet the manual-reset event ends up unsignalled, unlike after
    // a set.
    EXPECT_FALSE(event.isSignalled());
}

TEST(EventTest, WaitForAnyTakesOneSignalAndReportsTheLowestIndex) {
    Event manual(Event::Reset::Manual, true);
    Event autoReset(Event::Reset::Auto, true);
    // Both are signalled: the first wins and the auto-reset event keeps its signal.
    EXPECT_EQ(waitForAny({&manual, &autoReset}, 0), 0);
    EXPECT_TRUE(autoReset.isSignalled());
    manual.reset();
    // With the first event reset, index 1 is reported and that wait consumes the auto-reset
    // signal, so the third call finds nothing and times out.
    EXPECT_EQ(waitForAny({&manual, &autoReset}, 0), 1);
    EXPECT_FALSE(autoReset.isSignalled());
    EXPECT_EQ(waitForAny({&manual, &autoReset}, 0), kWaitTimeout);
}

TEST(EventTest, WaitForAnyWakesOnTheObjectSetLater) {
    ScopedTestClock scoped;
    Event a(Event::Reset::Auto);
    Event b(Event::Reset::Auto);
    auto waiter = std::async(std::launch::async, [&] { return waitForAny({&a, &b}, 500); });
    // One waitForAny counts as a single waiter on the clock, although it watches two events.
    ASSERT_TRUE(scoped.clock.awaitWaiters(1));
    b.set();
    EXPECT_EQ(waiter.get(), 1);
    // The released waiter took b's signal and left a's list; a set now stays with a.
    EXPECT_FALSE(b.isSignalled());
    // Had the finished wait stayed registered with this event, the set could be spent on it and
    // the signal lost.
    a.set();
    EXPECT_TRUE(a.isSignalled());
}

} // namespace
} // namespace platform
