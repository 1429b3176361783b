#pragma once

#include "platform/Clock.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

enum class WaitResult { Signalled, Timeout };

// Returned by `waitForAny` when the time ran out.
constexpr int kWaitTimeout = -1;

namespace detail {
struct WaitNode;
}

// Something a thread can wait for: an event, a message queue, the end of a thread. A waiter that
// is released is handed the signal directly (an auto-reset object gives it to one waiter only),
// so that a thread waiting on several objects takes the signal of exactly one of them.
// The object must outlive every wait on it; all operations are thread-safe.
class Waitable {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

protected:
    Waitable() = default;
    ~Waitable() = default;

    // Under mutex_: whether a waiter may go on now. An auto-reset object consumes its signal.
    virtual bool acquireLocked() = 0;

    // Under mutex_: hands the signal to the threads waiting now, in the order they began to
    // wait; `all` releases every one, else only the first. Returns how many were released.
    size_t releaseWaitersLocked(bool all);

    mutable std::mutex mutex_; // guards the derived object's state and the waiter list

private:
    friend int waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs);
    friend struct detail::WaitNode;

    struct Waiter {
        detail::WaitNode* node;
        int index; // position of this object in the waiter's list
    };
    std::vector<Waiter> waiters_;
};

// Waits until one of `objects` is signalled or `timeoutMs` (on the current clock) have passed;
// `kInfinite` waits without end, 0 only looks. Returns the index of the object whose signal was
// taken (the lowest when several are signalled at once), or `kWaitTimeout`.
int waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs);
int waitForAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs);

// Lets `ms` milliseconds pass on the current clock (a test clock's advance ends it).
void sleepFor(uint32_t ms);

} // namespace platform
