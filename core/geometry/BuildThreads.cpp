#include "core/geometry/BuildThreads.h"

#include "platform/MessageQueue.h"
#include "platform/Processors.h"
#include "platform/Waitable.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
constexpr std::uint32_t kPostRetryMs = 10;
constexpr std::uint32_t kWaitSliceMs = 100;
} // namespace

BuildThreads::BuildThreads(std::function<void(int)> runJob) : runJob_(std::move(runJob)) {}

BuildThreads::~BuildThreads() { stop(); }

int BuildThreads::start(int count) {
    stop();
    if (count < 1)
        count = 1;
    workers_ = std::make_unique<Worker[]>(static_cast<std::size_t>(count));
    done_.reset();
    pending_ = 0;
    count_ = 0;
    // Started all at once, then waited for: each queue exists once its thread is up, so jobs
    // may be posted as soon as start returns.
    int launched = 0;
    while (launched < count) {
        workers_[launched].thread =
            platform::Thread::launch([this, i = launched] { return threadProc(i); });
        if (!workers_[launched].thread)
            break;
        launched++;
    }
    for (int i = 0; i < launched; i++)
        workers_[i].thread->waitStarted();
    count_ = launched;
    return count_;
}

int BuildThreads::claimIdle() {
    for (int i = 0; i < count_; i++)
        if (workers_[i].busy.exchange(1, std::memory_order_acq_rel) == 0)
            return i;
    return -1;
}

void BuildThreads::post(int worker) {
    pending_.fetch_add(1, std::memory_order_acq_rel);
    if (postWithRetry(worker, WM_BUILDJOB))
        return;
    // The thread is gone, so nobody will run the job: count it done and report the loss.
    {
        std::lock_guard lock(failureMutex_);
        if (!failure_)
            failure_ = std::make_exception_ptr(
                std::runtime_error("a builder thread ended before its job was run"));
    }
    workers_[worker].busy.store(0, std::memory_order_release);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        done_.set();
}

bool BuildThreads::postWithRetry(int worker, std::uint32_t message) {
    platform::Thread& thread = *workers_[worker].thread;
    while (!platform::postThreadMessage(thread.id(), message, 0, 0)) {
        // A full queue drains while its thread lives; an ended thread never takes the message.
        if (thread.wait(kPostRetryMs) == platform::WaitResult::Signalled)
            return false;
    }
    return true;
}

std::uint32_t BuildThreads::threadProc(int worker) {
    platform::Message msg;
    while (platform::getMessage(msg)) {
        if (msg.message == WM_BUILDQUIT)
            return 0;
        if (msg.message != WM_BUILDJOB)
            continue;
        try {
            runJob_(worker);
        } catch (...) {
            std::lock_guard lock(failureMutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
        workers_[worker].busy.store(0, std::memory_order_release);
        // Set, not pulsed: the owner may not be inside its wait at this moment.
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            done_.set();
    }
    return 0;
}

void BuildThreads::waitDone(ConsoleRef console, const std::function<int()>& progress) {
    while (pending_.load(std::memory_order_acquire) > 0) {
        const bool pump = console.canPumpMessages() != 0;
        int woke = pump ? platform::waitForAny({&done_, &platform::MessageQueue::current()},
                                               kWaitSliceMs)
                        : platform::waitForAny({&done_}, kWaitSliceMs);
        if (woke == 0)
            break;
        if (pump)
            console.pumpMessages();
        console.setProgress(progress());
        if (console.checkAbort())
            console.setAbort(1);
    }
}

void BuildThreads::runOnEvery(ConsoleRef console, const std::function<int()>& progress) {
    done_.reset(); // set by the jobs before; nothing is pending
    // Held while posting, so that the early jobs' ends do not set the event before the last
    // job is posted.
    pending_.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < count_; i++) {
        claim(i);
        post(i);
    }
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        done_.set();
    waitDone(console, progress);
    done_.reset(); // for the owner's next post and wait
}

void BuildThreads::stop() {
    // Every thread is told first, so that they end together rather than one after another.
    for (int i = 0; i < count_; i++)
        postWithRetry(i, WM_BUILDQUIT);
    for (int i = 0; i < count_; i++)
        workers_[i].thread->join();
    workers_.reset();
    count_ = 0;
}

std::exception_ptr BuildThreads::takeFailure() {
    std::lock_guard lock(failureMutex_);
    return std::exchange(failure_, nullptr);
}

bool BuildThreads::startLogged(ConsoleRef console, int level, int multithreaded) {
    const int wanted = multithreaded ? std::max(platform::processorCount(), 1) : 1;
    console.log(LOG_SYSTEM, level, "Creating and initializing %i thread(s).\n", wanted);
    return start(wanted) > 0;
}

std::exception_ptr BuildThreads::runLogged(bool threaded, ConsoleRef console, int level,
                                           const std::function<int()>& progress,
                                           const std::function<void()>& beforeStop) {
    if (!threaded) {
        std::exception_ptr failure;
        try {
            runJob_(0);
        } catch (...) {
            failure = std::current_exception();
        }
        if (beforeStop)
            beforeStop();
        return failure;
    }
    console.log(LOG_SYSTEM, level, "Creating 'done' event.\n");
    console.log(LOG_SYSTEM, level, "Starting first thread.\n");
    post(0);
    console.log(LOG_SYSTEM, level, "Waiting for thread completion.\n");
    waitDone(console, progress);
    if (beforeStop)
        beforeStop();
    console.log(LOG_SYSTEM, level, "Releasing thread resources.\n");
    stop();
    return takeFailure();
}
