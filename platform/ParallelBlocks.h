#pragma once
// Splits the indices [0, count) into contiguous blocks and runs `body(begin, end)` for each on
// up to processorCount() threads, the calling thread taking the first block; returns when all
// are done. For plain loops over large images whose items are independent: the result is the
// same as one loop over all items. Small counts (below `leastPerBlock` per thread) run on the
// calling thread alone.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/Processors.h"

namespace platform {

template <class Body>
void forEachBlock(std::size_t count, std::size_t leastPerBlock, const Body& body) {
    const std::size_t most = count / std::max<std::size_t>(leastPerBlock, 1);
    const std::size_t blocks =
        std::max<std::size_t>(1, std::min(std::size_t(processorCount()), most));
    if (blocks == 1) {
        body(std::size_t(0), count);
        return;
    }
    std::vector<std::thread> others;
    others.reserve(blocks - 1);
    const auto bound = [&](std::size_t b) { return count * b / blocks; };
    for (std::size_t b = 1; b < blocks; b++)
        others.emplace_back([&body, from = bound(b), to = bound(b + 1)] { body(from, to); });
    body(std::size_t(0), bound(1));
    for (std::thread& t : others)
        t.join();
}

} // namespace platform
