#include "plugin/renderer/ProcessorClock.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"

namespace {

// The clock is measured on first use over one second of the platform clock, not when the
// library is loaded: the first caller waits on the clock, later callers get the same answer.
TEST(ProcessorClock, MeasuredOnceWhenFirstAskedFor) {
    platform::TestClock clock;
    platform::setClock(&clock);
    int first = -1;
    std::thread asker([&] { first = processorClockMHz(); });
    ASSERT_TRUE(clock.awaitWaiters(1));
    clock.advance(1000);
    asker.join();
    platform::setClock(nullptr);
    EXPECT_GE(first, 0);
    EXPECT_EQ(processorClockMHz(), first);
}

} // namespace
