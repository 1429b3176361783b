#pragma once
// BuildThreads: the builder threads of one accelerator build. Each thread waits for thread
// messages: WM_BUILDJOB runs the owner's job for that worker, WM_BUILDQUIT ends the thread. A
// job may hand part of its work to an idle worker (claimIdle, then post), so the pending count
// rises before the job that posted ends and reaches 0 only when the whole build is done; the
// thread that brings it to 0 sets the done event.
//
// Threads: start, waitDone and stop are called by the thread that builds (the owner);
// claimIdle and post by any thread taking part. A job's data for a worker is written by the
// claimer before post and read by the worker after the message arrives. An exception that
// leaves a job is kept and handed to the owner by takeFailure; the worker goes on serving jobs.
// The object lives only inside one build call.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "common/ConsoleRef.h"
#include "platform/Event.h"
#include "platform/Thread.h"

constexpr std::uint32_t WM_BUILDJOB = 0xF000;
constexpr std::uint32_t WM_BUILDQUIT = 0xF001;

class BuildThreads {
public:
    // runJob(worker) runs on the worker's thread for every WM_BUILDJOB.
    explicit BuildThreads(std::function<void(int worker)> runJob);
    ~BuildThreads();
    BuildThreads(const BuildThreads&) = delete;
    BuildThreads& operator=(const BuildThreads&) = delete;

    // Starts up to count threads (at least one is asked for); returns how many run. Fewer run
    // only when the system cannot make more threads.
    int start(int count);
    int count() const { return count_; }

    // Marks a worker busy for a job its caller is about to prepare and post.
    void claim(int worker) { workers_[worker].busy.store(1, std::memory_order_relaxed); }
    // The first idle worker, claimed; -1 when all are busy.
    int claimIdle();
    // Gives back a claimed worker whose job is not posted after all.
    void release(int worker) { workers_[worker].busy.store(0, std::memory_order_release); }
    // pending += 1 and WM_BUILDJOB to the worker, retried every 10 ms until the post succeeds.
    void post(int worker);

    // Waits until no job is pending. Wakes at least every 100 ms to pump the calling thread's
    // messages (when the console pumps), report progress() and poll for abort, which it makes
    // sticky with setAbort(1) so that the jobs see it.
    void waitDone(ConsoleRef console, const std::function<int()>& progress);

    // Posts a job to every worker and waits for all of them as waitDone does; called by the
    // owner while no job is pending. Afterwards the owner may post and wait again.
    void runOnEvery(ConsoleRef console, const std::function<int()>& progress);

    // Sends WM_BUILDQUIT to every thread and waits for their ends.
    void stop();

    // The first exception that left a job, or null.
    std::exception_ptr takeFailure();

    // What every tree build does around its jobs, with its log lines at `level`:
    // startLogged logs "Creating and initializing %i thread(s)." for one thread per processor
    // (one when multithreaded is 0) and starts them; it answers whether they run (false: the
    // build runs on the calling thread). runLogged then runs the build from worker 0's job: on
    // the threads it posts that job, waits for the whole build (waitDone with progress), calls
    // beforeStop (when set) and stops the threads, logging each step; without threads it runs
    // the job here and then calls beforeStop. It answers the first failure of a job, or null.
    bool startLogged(ConsoleRef console, int level, int multithreaded);
    std::exception_ptr runLogged(bool threaded, ConsoleRef console, int level,
                                 const std::function<int()>& progress,
                                 const std::function<void()>& beforeStop = {});

private:
    struct Worker {
        std::unique_ptr<platform::Thread> thread;
        std::atomic<int> busy{0};
    };

    std::uint32_t threadProc(int worker);
    bool postWithRetry(int worker, std::uint32_t message);

    std::function<void(int)> runJob_;
    std::unique_ptr<Worker[]> workers_;
    int count_ = 0;
    std::atomic<int> pending_{0};
    platform::Event done_{platform::Event::Reset::Manual};
    std::mutex failureMutex_;
    std::exception_ptr failure_;
};

// What the builders of the kd-trees keep alike while they build: the console, the builder
// threads, the deepest level reached, the progress total (records, growing as the records are
// cut) and the leaf entries made so far. Any builder thread may call noteDepth, raiseTotal,
// countEntries and aborted at once.
class TreeBuildState {
protected:
    explicit TreeBuildState(ConsoleRef console) : console_(console) {}

    bool aborted() const { return console_ && console_.getAbort() != 0; }
    void noteDepth(int depth) {
        int seen = maxDepth_.load(std::memory_order_relaxed);
        while (depth > seen && !maxDepth_.compare_exchange_weak(seen, depth)) {
        }
    }
    void raiseTotal(int parts) {
        if (parts != 0 && console_)
            console_.setTotal(total_.fetch_add(parts, std::memory_order_relaxed) + parts);
    }
    void countEntries(int count) { entries_.fetch_add(count, std::memory_order_relaxed); }
    // The progress waitDone reports: the leaf entries made so far.
    int entriesMade() const { return entries_.load(std::memory_order_relaxed); }

    ConsoleRef console_;
    std::unique_ptr<BuildThreads> threads_;
    std::atomic<int> maxDepth_{0};
    std::atomic<int> total_{0};

private:
    std::atomic<int> entries_{0};
};
