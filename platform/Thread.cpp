/*
 * Runs a body on a new thread, through std::thread or, where a stack size is asked for, through
 * pthreads, as std::thread cannot set one. Both ways enter run, which signals started_ and later
 * finished_; join handles whichever handle is in use.
 */
#include "platform/Thread.h"

#include <exception>
#include <system_error>

namespace platform {

std::unique_ptr<Thread> Thread::start(Body body) {
    std::unique_ptr<Thread> thread = launch(std::move(body));
    if (thread)
        thread->waitStarted();
    return thread;
}

std::unique_ptr<Thread> Thread::launch(Body body) {
    std::unique_ptr<Thread> thread(new Thread);
    try {
        thread->thread_ = std::thread(&Thread::run, thread.get(), std::move(body));
    } catch (const std::system_error&) {
        return nullptr;
    }
    return thread;
}

std::unique_ptr<Thread> Thread::start(Body body, std::size_t stackBytes) {
    std::unique_ptr<Thread> thread(new Thread);
    struct Launch {
        Thread* thread;
        Body body;
    };
    // Carries the body through the single void pointer pthreads passes. The new thread owns it
    // once created; on failure it is deleted here.
    auto* launch = new Launch{thread.get(), std::move(body)};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete launch;
        return nullptr;
    }
    // A size the system refuses, such as one below its minimum, skips the creation and ends in
    // nullptr.
    const int sized = pthread_attr_setstacksize(&attr, stackBytes);
    const int made =
        sized == 0 ? pthread_create(
                         &thread->native_, &attr,
                         [](void* arg) -> void* {
                             std::unique_ptr<Launch> l(static_cast<Launch*>(arg));
                             l->thread->run(std::move(l->body));
                             return nullptr;
                         },
                         launch)
                   : sized;
    pthread_attr_destroy(&attr);
    if (made != 0) {
        delete launch;
        return nullptr;
    }
    thread->nativeJoinable_ = true;
    thread->waitStarted();
    return thread;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (nativeJoinable_) {
        // Cleared first, so a second join, such as the destructor's after an explicit one, does
        // nothing.
        nativeJoinable_ = false;
        if (pthread_equal(native_, pthread_self()))
            pthread_detach(native_); // a thread cannot wait for its own end
        else
            pthread_join(native_, nullptr);
        return;
    }
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // a thread cannot wait for its own end
    else
        thread_.join();
}

void Thread::run(Body body) {
    id_ = currentThreadId();
    // Called for its effect: the queue must exist before started_ lets the starter post to it.
    MessageQueue::current();
    started_.set();
    try {
        exitCode_ = body();
    } catch (const std::exception& e) {
        exitCode_ = kThreadFailed;
        failure_ = e.what();
    } catch (...) {
        exitCode_ = kThreadFailed;
        failure_ = "unknown exception";
    }
    // Set last, so that whoever waits on it finds the exit code and failure text already written.
    finished_.set();
}

} // namespace platform
