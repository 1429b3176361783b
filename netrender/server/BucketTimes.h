#pragma once
// BucketTimes: where a server's workers spend a frame. For every bucket it keeps the moments
// its order arrived, a worker started and finished it, and its answer went out; at the end of
// the frame `summary` tells how long the workers rendered, how long they stood idle between
// buckets, and what the idle time waited for:
//   answer   - a finished bucket until its RES_RENDERREGIONOK went out;
//   order    - the answer until the manager's next order arrived (none when one was queued);
//   dispatch - the order (or the finish, when the order waited in the queue) until a worker
//              started it.
// `cpu` is the workers' processor time while rendering against the wall time: below 100% a
// worker lost its processor to another thread.
//
// Thread-safe; every call is a few clock reads under a lock of its own.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace netrender {

class BucketTimes {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    static Time now() { return Clock::now(); }

    // Forgets the last frame; `workers` slots from now on.
    void beginFrame(int workers);
    // At `at`, a worker took the order that arrived at `arrived`; `queued` when the order
    // waited for a worker. `cpuNanoseconds` is the worker's processor time then.
    void started(int slot, Time arrived, bool queued, std::int64_t cpuNanoseconds,
                 Time at = now());
    void finished(int slot, std::int64_t cpuNanoseconds, Time at = now());
    void answered(int slot, Time at = now());
    // One line for the log; empty when no bucket ran this frame.
    std::string summary() const;

private:
    struct Slot {
        bool ran = false;
        Time done{};
        Time answer{};
        Time start{};
        std::int64_t cpuStart = 0;
    };
    mutable std::mutex lock_;
    std::vector<Slot> slots_;
    Time first_{}, last_{};
    int buckets_ = 0, queued_ = 0, gaps_ = 0;
    double renderMs_ = 0, cpuMs_ = 0, idleMs_ = 0, answerMs_ = 0, orderMs_ = 0, dispatchMs_ = 0;
    double maxIdleMs_ = 0;
};

// The calling thread's processor time in nanoseconds.
std::int64_t threadCpuNanoseconds();

} // namespace netrender
