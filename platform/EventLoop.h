#pragma once

#include "platform/Clock.h"
#include "platform/SafeFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform {

// One thread's loop of descriptor events, timers and posted calls (epoll): what a hidden window
// with socket notifications and window timers is elsewhere. Every callback runs on the thread
// that called `run`, one at a time, without the loop's lock held, so a callback may change
// the loop (watch, forget, set or kill timers, quit). Any other thread may call every operation
// except `run`. Timers are measured on the current clock, so a test clock drives them.
class EventLoop {
public:
    using Callback = std::function<void()>;

    // A new loop, or nullptr with the reason in `error` when the system gives no epoll or
    // eventfd descriptor.
    static std::unique_ptr<EventLoop> create(std::error_code& error);

    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Watches `fd` (owned by the caller, which must `forget` it before closing it): `onReadable`
    // runs while it has data or the peer closed or failed (a read then tells which), and
    // `onWritable` while it can take data, if write interest is on. One of them may be empty.
    // Write interest starts on when `onWritable` is given.
    std::error_code watch(int fd, Callback onReadable, Callback onWritable);

    // Turns the write callback of a watched descriptor on or off (off while nothing is to be
    // sent, so that the loop does not spin on an always-writable socket).
    std::error_code setWriteInterest(int fd, bool on);

    // Stops watching `fd`. Called on the loop thread, no callback for `fd` runs after it; called
    // on another thread, a callback the loop has already begun may still finish (post the call
    // to the loop when that matters).
    void forget(int fd);

    // Starts, or restarts with a new period, the repeating timer `id`: `onTick` runs every
    // `periodMs` milliseconds (counted from now, then from each tick). False for a period of 0.
    bool setTimer(uint32_t id, uint32_t periodMs, Callback onTick);

    // Stops the timer `id`; false when there is none.
    bool killTimer(uint32_t id);

    // Runs `call` on the loop thread soon: after the calls posted before it, and after the ticks
    // of timers that were due when it was posted.
    void post(Callback call);

    // Ends `run` once the callback running now returns; a quit before `run` ends the next run at
    // once.
    void quit();

    // Dispatches events on the calling thread until `quit`.
    void run();

private:
    struct Watch {
        int fd;
        uint64_t key;
        Callback onReadable;
        Callback onWritable;
        bool wantsWrite;
    };
    struct Timer {
        uint64_t generation;
        uint32_t periodMs;
        uint64_t dueMs;
        std::shared_ptr<Callback> onTick;
    };
    class Waker;

    EventLoop(UniqueFd epoll, UniqueFd wakeFd);
    void wake();
    int pollTimeout(Clock& clock);
    void dispatchFd(uint64_t key, uint32_t events);
    void runDueTimers(Clock& clock);
    void runPosted(std::vector<Callback>& calls);
    std::error_code updateInterest(const Watch& watch);

    UniqueFd epoll_;
    UniqueFd wakeFd_;
    std::unique_ptr<Waker> waker_;

    std::mutex mutex_;                                 // guards everything below
    std::map<int, std::shared_ptr<Watch>> watches_;    // by descriptor
    std::map<uint64_t, std::shared_ptr<Watch>> byKey_; // by the key epoll reports
    uint64_t nextKey_ = 1;
    std::map<uint32_t, Timer> timers_;
    uint64_t nextGeneration_ = 1;
    std::vector<Callback> posted_;
    bool quit_ = false;
};

} // namespace platform
