#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

std::atomic<Clock*> installedClock{nullptr};

// Wakes one condition-variable wait when a test clock advances. Taking the waiter's mutex
// before notifying closes the gap between the waiter's look at the time and its wait.
class CvListener final : public ClockListener {
public:
    CvListener(std::mutex& mutex, std::condition_variable& cv) : mutex_(mutex), cv_(cv) {}

    void onClockAdvanced() override {
        std::lock_guard<std::mutex> hold(mutex_);
        cv_.notify_all();
    }

private:
    std::mutex& mutex_;
    std::condition_variable& cv_;
};

} // namespace

uint64_t SystemClock::nowMs() const {
    auto since = Steady::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            uint64_t deadlineMs, const std::function<bool()>& ready) {
    if (deadlineMs == UINT64_MAX) {
        cv.wait(lock, ready);
        return true;
    }
    Steady::time_point deadline{std::chrono::milliseconds(deadlineMs)};
    return cv.wait_until(lock, deadline, ready);
}

int SystemClock::pollTimeoutMs(uint64_t deadlineMs) const {
    if (deadlineMs == UINT64_MAX)
        return -1;
    uint64_t now = nowMs();
    if (now >= deadlineMs)
        return 0;
    // Round up so that the poll does not return a moment before the deadline and spin.
    return static_cast<int>(std::min<uint64_t>(deadlineMs - now + 1, INT_MAX));
}

TestClock::TestClock(uint64_t startMs) : now_(startMs) {}

TestClock::~TestClock() = default;

uint64_t TestClock::nowMs() const {
    return now_.load();
}

bool TestClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          uint64_t deadlineMs, const std::function<bool()>& ready) {
    if (deadlineMs == UINT64_MAX) {
        cv.wait(lock, ready);
        return true;
    }
    if (ready())
        return true;
    // The caller's mutex is released while this clock's own lock is taken, so that the lock
    // order is always clock first, waiter second (advance holds the clock's lock while it
    // takes each waiter's mutex). `ready` is asked again after the gap, so that a change made
    // meanwhile is not missed.
    CvListener listener(*lock.mutex(), cv);
    lock.unlock();
    subscribe(listener);
    lock.lock();
    while (!ready() && nowMs() < deadlineMs)
        cv.wait(lock);
    lock.unlock();
    unsubscribe(listener);
    lock.lock();
    return ready();
}

int TestClock::pollTimeoutMs(uint64_t deadlineMs) const {
    return nowMs() >= deadlineMs ? 0 : -1;
}

void TestClock::subscribe(ClockListener& listener) {
    std::lock_guard<std::mutex> hold(mutex_);
    listeners_.push_back(&listener);
    listenersChanged_.notify_all();
}

void TestClock::unsubscribe(ClockListener& listener) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = std::find(listeners_.begin(), listeners_.end(), &listener);
    if (found != listeners_.end())
        listeners_.erase(found);
    listenersChanged_.notify_all();
}

void TestClock::advance(uint64_t ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    now_.fetch_add(ms);
    for (ClockListener* listener : listeners_)
        listener->onClockAdvanced();
}

bool TestClock::awaitWaiters(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return listenersChanged_.wait_for(hold, std::chrono::seconds(10),
                                      [&] { return listeners_.size() >= count; });
}

size_t TestClock::waiterCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return listeners_.size();
}

Clock& currentClock() {
    Clock* clock = installedClock.load(std::memory_order_acquire);
    return clock ? *clock : systemClock();
}

void setClock(Clock* clock) {
    installedClock.store(clock, std::memory_order_release);
}

uint32_t tickCount() {
    return static_cast<uint32_t>(currentClock().nowMs());
}

uint64_t deadlineAfter(const Clock& clock, uint32_t timeoutMs) {
    if (timeoutMs == kInfinite)
        return UINT64_MAX;
    return clock.nowMs() + timeoutMs;
}

} // namespace platform
