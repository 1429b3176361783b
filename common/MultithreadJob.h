#pragma once
// One piece of work that runMultithreaded runs on several threads at once. Every thread calls
// run once on the same job object with the run's shared abort and progress words and its own
// thread index (0 to count-1). The job divides the work among its callers itself (for example by
// taking rows or items under its own lock), reads the abort word between work units and returns
// early when it is non-zero, and adds completed work units to the progress word. The job guards
// its own shared state; it belongs to the caller of runMultithreaded.

#include <atomic>

class MultithreadJob {
public:
    virtual void run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) = 0;

protected:
    ~MultithreadJob() = default;
};
