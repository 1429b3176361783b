/*
 * Answers the local time from a process-wide clock pointer, and falls back to the system clock
 * while that pointer is null.
 */
#include "netrender/log/WallClock.h"

#include <atomic>
#include <ctime>

namespace netrender {

namespace {
std::atomic<const WallClock*> installed{nullptr};
} // namespace

LocalTime SystemWallClock::now() const {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0: 102 and 9 become 2002 and 10.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime FixedWallClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return time_;
}

void FixedWallClock::set(LocalTime t) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = t;
}

const WallClock& currentWallClock() {
    static const SystemWallClock system;
    // Pairs with the release store, so a clock built before its installation is seen complete.
    const WallClock* c = installed.load(std::memory_order_acquire);
    return c ? *c : system;
}

void setWallClock(const WallClock* clock) { installed.store(clock, std::memory_order_release); }

} // namespace netrender
