#pragma once
// runTasks: runs `count` independent tasks on up to `threads` threads, the calling thread
// among them, each task once, taken in turn by whichever thread is free; returns when all have
// run. task(taskIndex, threadIndex), threadIndex below threads. Where the system refuses a
// thread, the ones there are take its tasks.

#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

template <class Task> void runTasks(int threads, std::size_t count, Task&& task) {
    std::atomic<std::size_t> next{0};
    const auto run = [&](int threadIndex) {
        for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1))
            task(k, threadIndex);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads && static_cast<std::size_t>(t) < count; t++) {
        try {
            helpers.emplace_back(run, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    run(0);
    for (std::thread& h : helpers)
        h.join();
}
