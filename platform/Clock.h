#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// A time-out that never ends.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Told by a clock that its time moved on, so that a wait whose deadline is measured on that
// clock can look again. Called with the clock's own lock held: an implementation may take its
// waiter's lock or write to a descriptor, but must not call back into the clock.
class ClockListener {
public:
    virtual void onClockAdvanced() = 0;

protected:
    ~ClockListener() = default;
};

// The source of milliseconds behind `tickCount` and behind every timed wait of this library
// (events, message queues, the event loop's timers). Deadlines are absolute values of `nowMs`.
// The process uses the system's monotonic clock unless a test installs its own with `setClock`;
// a clock must outlive every wait that started on it.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary fixed start; never goes back.
    virtual uint64_t nowMs() const = 0;

    // Blocks on `cv` (whose mutex `lock` holds) until `ready` answers true or this clock reaches
    // `deadlineMs` (UINT64_MAX: never). `ready` is asked with the lock held, and whoever makes it
    // true must notify `cv` under the same lock. Returns the last answer of `ready`.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           uint64_t deadlineMs, const std::function<bool()>& ready) = 0;

    // The time-out for a poll call (epoll) that must return at `deadlineMs`: 0 when it is due,
    // -1 when only `onClockAdvanced` can bring it nearer, else the milliseconds left.
    virtual int pollTimeoutMs(uint64_t deadlineMs) const = 0;

    // Listeners are told whenever the time changes other than by real time passing (a test
    // clock's advance). The system clock keeps none.
    virtual void subscribe(ClockListener& listener) = 0;
    virtual void unsubscribe(ClockListener& listener) = 0;
};

// The operating system's monotonic clock (milliseconds since the system started).
class SystemClock final : public Clock {
public:
    uint64_t nowMs() const override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadlineMs, const std::function<bool()>& ready) override;
    int pollTimeoutMs(uint64_t deadlineMs) const override;
    void subscribe(ClockListener&) override {}
    void unsubscribe(ClockListener&) override {}
};

// A clock that moves only when `advance` is called. Timed waits on it never end by real time:
// an advance wakes every wait in progress, and those whose deadline has been reached time out.
// Any thread may call any operation.
class TestClock final : public Clock {
public:
    explicit TestClock(uint64_t startMs = 0);
    ~TestClock() override;

    uint64_t nowMs() const override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadlineMs, const std::function<bool()>& ready) override;
    int pollTimeoutMs(uint64_t deadlineMs) const override;
    void subscribe(ClockListener& listener) override;
    void unsubscribe(ClockListener& listener) override;

    // Moves the time on by `ms` and wakes every timed wait in progress.
    void advance(uint64_t ms);

    // Blocks until at least `count` timed waits (or event loops) are waiting on this clock, so
    // that a test advances the time only after the waits it means to end have begun. Gives up
    // and returns false after ten seconds of real time, so that a broken test fails, not hangs.
    bool awaitWaiters(size_t count);

    // The number of timed waits and event loops currently waiting on this clock.
    size_t waiterCount() const;

private:
    // now_ is read without the lock, so that a waiter may look at the time while holding its own
    // mutex; it is changed only under the lock, which orders each change before the wake-ups.
    std::atomic<uint64_t> now_;
    mutable std::mutex mutex_; // guards listeners_ and changes of now_
    std::condition_variable listenersChanged_;
    std::vector<ClockListener*> listeners_;
};

// The clock in use: the one installed by `setClock`, else the system clock.
Clock& currentClock();

// Installs `clock` for the whole process; nullptr goes back to the system clock.
void setClock(Clock* clock);

// Milliseconds of the current clock, cut to 32 bits: wraps after 49.7 days, so intervals are
// computed as unsigned differences.
uint32_t tickCount();

// The absolute deadline `timeoutMs` from now on `clock`, or UINT64_MAX for `kInfinite`.
uint64_t deadlineAfter(const Clock& clock, uint32_t timeoutMs);

} // namespace platform
