#include "core/geometry/BuildThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A build runs steps on every thread between its own jobs: each step runs the job once on every
// worker and returns when all of them ended, and a job posted afterwards is waited for as well
// (the done event of the step before does not end the next wait early).
TEST(BuildThreads, RunOnEveryRunsEachWorkerOnceAndLaterWaitsStillWait) {
    constexpr int kWorkers = 4;
    std::vector<std::atomic<int>> runs(kWorkers);
    std::atomic<bool> slowJob{false};
    std::atomic<bool> slowJobEnded{false};
    BuildThreads threads([&](int worker) {
        if (slowJob.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            slowJobEnded.store(true);
            return;
        }
        runs[static_cast<std::size_t>(worker)].fetch_add(1);
    });
    ASSERT_EQ(threads.start(kWorkers), kWorkers);
    const auto noProgress = [] { return 0; };
    for (int step = 1; step <= 3; step++) {
        threads.runOnEvery(nullptr, noProgress);
        for (const std::atomic<int>& r : runs)
            EXPECT_EQ(r.load(), step);
    }
    slowJob.store(true);
    threads.claim(0);
    threads.post(0);
    threads.waitDone(nullptr, noProgress);
    EXPECT_TRUE(slowJobEnded.load());
    threads.stop();
    EXPECT_EQ(threads.takeFailure(), nullptr);
}

} // namespace
