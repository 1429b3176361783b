#pragma once
// Two ways of running independent work on several threads, the calling thread among them;
// both return when all of it is done.
//
// runTasks runs `count` tasks on up to `threads` threads, each task once, taken in turn by
// whichever thread is free: task(taskIndex, threadIndex), threadIndex below threads. Where the
// system refuses a thread, the ones there are take its tasks.
//
// forEachBlock splits the indices [0, count) into contiguous blocks and runs
// `body(begin, end)` for each on up to processorCount() threads. For plain loops over large
// images whose items are independent: the result is the same as one loop over all items.
// Small counts (below `leastPerBlock` per thread) run on the calling thread alone.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Processors.h"

namespace platform {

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

template <class Body>
void forEachBlock(std::size_t count, std::size_t leastPerBlock, const Body& body) {
    const std::size_t most = count / std::max<std::size_t>(leastPerBlock, 1);
    const std::size_t blocks =
        std::max<std::size_t>(1, std::min(std::size_t(processorCount()), most));
    if (blocks == 1) {
        body(std::size_t(0), count);
        return;
    }
    runTasks(static_cast<int>(blocks), blocks, [&](std::size_t b, int) {
        body(count * b / blocks, count * (b + 1) / blocks);
    });
}

} // namespace platform
