// Priority classes as nice values: never above normal, never below where the process started.

#include "platform/Priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(Priority, ClassesMapToNiceValuesNeverAboveNormal) {
    const std::pair<std::uint32_t, int> table[] = {
        {kPriorityRealtime, 0},     {kPriorityHigh, 0}, {kPriorityAboveNormal, 0},
        {kPriorityNormal, 0},       {kPriorityBelowNormal, 10}, {kPriorityIdle, 19},
        {0x12345, -1},
    };
    for (const auto& [cls, nice] : table)
        EXPECT_EQ(niceOfPriorityClass(cls), nice) << cls;
}

TEST(Priority, EveryThreadTakesTheClassAndNothingGoesBelowTheStartingNice) {
    rememberStartingNice();
    const int start = startingNice();
    std::atomic<bool> stop{false};
    std::atomic<int> otherNice{-100};
    std::thread other([&] {
        while (!stop) {
            otherNice = currentNice();
            std::this_thread::yield();
        }
    });
    EXPECT_FALSE(setPriorityClass(0x12345)); // unknown: nothing changes
    EXPECT_EQ(currentNice(), start);
    EXPECT_TRUE(setPriorityClass(kPriorityRealtime));
    EXPECT_EQ(currentNice(), start); // realtime is normal, and normal is where it started
    ASSERT_TRUE(setPriorityClass(kPriorityIdle));
    EXPECT_EQ(currentNice(), std::max(start, 19));
    for (int i = 0; i < 1000 && otherNice != std::max(start, 19); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(otherNice, std::max(start, 19));
    stop = true;
    other.join();
}

TEST(Priority, ShortTurnsKeepTheThreadsNiceValue) {
    // On a thread of its own: the nice value it had, raised first, stays.
    std::thread t([] {
        const int before = std::min(currentNice() + 3, 19);
        ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), before), 0);
        preferShortTurns(); // a kernel without turns of a chosen length leaves all as it was
        EXPECT_EQ(currentNice(), before);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    });
    t.join();
}

} // namespace
