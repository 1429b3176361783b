#include "platform/Thread.h"

#include <exception>
#include <system_error>

namespace platform {

std::unique_ptr<Thread> Thread::start(Body body) {
    std::unique_ptr<Thread> thread(new Thread);
    Event started(Event::Reset::Manual);
    try {
        thread->thread_ =
            std::thread(&Thread::run, thread.get(), std::move(body), std::ref(started));
    } catch (const std::system_error&) {
        return nullptr;
    }
    started.wait(kInfinite);
    return thread;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // a thread cannot wait for its own end
    else
        thread_.join();
}

void Thread::run(Body body, Event& started) {
    id_ = currentThreadId();
    MessageQueue::current();
    started.set();
    try {
        exitCode_ = body();
    } catch (const std::exception& e) {
        exitCode_ = kThreadFailed;
        failure_ = e.what();
    } catch (...) {
        exitCode_ = kThreadFailed;
        failure_ = "unknown exception";
    }
    finished_.set();
}

} // namespace platform
