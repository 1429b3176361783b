#pragma once

#include "platform/Event.h"
#include "platform/MessageQueue.h"

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// The exit code of a thread whose body ended with an exception.
constexpr uint32_t kThreadFailed = 0xFFFFFFFFu;

// An operating-system thread with its own message queue. The queue exists before `start`
// returns, so messages posted to `id()` right away are not lost. The body's return value is the
// exit code; an exception that leaves the body ends the thread with `kThreadFailed` and its
// text in `failure()` instead of ending the process. The owner may wait for the end through
// `finished()` together with other objects; the destructor joins the thread.
class Thread {
public:
    using Body = std::function<uint32_t()>;

    // Starts `body` on a new thread; nullptr when the system cannot make one.
    static std::unique_ptr<Thread> start(Body body);
    // The same with a stack of at least `stackBytes` (address space reserved up front, pages
    // committed as the thread uses them).
    static std::unique_ptr<Thread> start(Body body, std::size_t stackBytes);
    // `start(body)` without waiting for the new thread to run: its queue exists, and `id()` holds,
    // once `waitStarted` returns. Several threads started this way come up together.
    static std::unique_ptr<Thread> launch(Body body);
    void waitStarted() { started_.wait(kInfinite); }

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    ThreadId id() const { return id_; }

    // Signalled (manual reset) once the body has returned.
    Waitable& finished() { return finished_; }
    WaitResult wait(uint32_t timeoutMs) { return finished_.wait(timeoutMs); }
    void join();

    // Valid once `finished()` is signalled.
    uint32_t exitCode() const { return exitCode_; }
    const std::string& failure() const { return failure_; }

private:
    Thread() = default;
    void run(Body body);

    std::thread thread_;
    pthread_t native_{}; // a thread started with its own stack size
    bool nativeJoinable_ = false;
    ThreadId id_ = 0;
    Event started_{Event::Reset::Manual};
    Event finished_{Event::Reset::Manual};
    uint32_t exitCode_ = 0;
    std::string failure_;
};

// Frees large objects on a thread of its own: giving back a big block's pages takes tens of
// milliseconds, which the caller need not wait for. One object at a time: `release` and `wait`
// first wait for the one before; the destructor waits for the last.
class Releaser {
public:
    Releaser() = default;
    ~Releaser() { wait(); }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    template <class T, class Delete> void release(std::unique_ptr<T, Delete> object) {
        wait();
        if (object)
            thread_ = std::thread([owned = std::move(object)]() mutable { owned.reset(); });
    }
    void wait() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

} // namespace platform
