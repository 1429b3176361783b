#pragma once
// The ray benchmarks' thread loop: one thread per processor takes rays in chunks of 4096 from a
// shared counter until all are traced.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/Processors.h"

namespace bench {

inline int threadCount() { return platform::processorCount(); }

// Runs trace(i) for every ray index below count on all cores; answers seconds.
template <class Trace> double traceAll(std::size_t count, Trace trace) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threadCount(); t++)
        pool.emplace_back([&] {
            constexpr std::size_t kChunk = 4096;
            for (;;) {
                const std::size_t begin = next.fetch_add(kChunk);
                if (begin >= count)
                    return;
                const std::size_t end = std::min(count, begin + kChunk);
                for (std::size_t i = begin; i < end; i++)
                    trace(i);
            }
        });
    for (std::thread& t : pool)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace bench
