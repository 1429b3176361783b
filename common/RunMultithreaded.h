#pragma once
// Runs one MultithreadJob on a number of operating-system threads and waits on the calling thread
// until all of them have finished. While it waits it wakes at least every 200 ms to forward the
// job's progress to the console, poll the console for abort (which it passes to the job through
// the shared abort word and makes sticky in the console) and, when the console allows it, pump
// the calling thread's window messages, so that the host stays responsive. The console may be
// null; every console call is then skipped.
//
// A run lives inside the call: its threads are created at the start and have ended when it
// returns. The shared words and the per-thread slots live in the runner's frame.

#include "common/MultithreadJob.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class Console;

// Stack of every thread of a run. Rendering recurses through shading for every bounce (up to
// 1000 reflections, or 150 refractions, in a row); the deepest path allowed needs far more
// than the system's default of 8 MiB, above all in sanitized builds. Only the pages a thread
// touches are committed.
constexpr std::size_t kWorkerThreadStackBytes = std::size_t(256) << 20;

// Milliseconds the waiting thread waits between two polls of the console.
constexpr std::uint32_t kMultithreadPollMs = 200;

// One record per thread of a run.
struct MultithreadSlot {
    MultithreadJob* job = nullptr;
    std::atomic<int>* abort = nullptr;
    std::atomic<int>* progress = nullptr;
    // 0 until the thread's run has returned.
    std::atomic<int> done{0};
    int threadIndex = 0;
};

// The thread procedure: unless the run is already aborted, runs the job for the slot's thread;
// then marks the slot done. Returns 0.
std::uint32_t multithreadProc(MultithreadSlot* slot);

// Runs `job` on `threadCount` threads and returns the final abort word: non-zero when the run
// was aborted. With useJobProgress non-zero the console's progress is set from the shared
// progress word; with 0 the console's own progress value is sent again instead. A thread count
// of 0 or less runs nothing and returns 0. When no thread at all can be created, the job runs
// once on the calling thread, so that its work is still done.
int runMultithreaded(int threadCount, MultithreadJob* job, Console* console, int useJobProgress);
