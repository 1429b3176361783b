#include "common/qmc/PermutationCache.h"

#include "common/qmc/Random.h"

std::span<const std::int32_t> PermutationCache::getPermutation(std::int32_t seed,
                                                               std::int32_t count)
{
    if (count <= 0)
        return {};
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        if (it->seed == seed && it->count == count) {
            nodes_.splice(nodes_.begin(), nodes_, it);
            return nodes_.front().values;
        }
    }

    PermutationNode& node = nodes_.emplace_front(PermutationNode{seed, count, {}});
    node.values.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; i++)
        node.values[static_cast<std::size_t>(i)] = i;

    // The start state is seed * 1000 + count wrapped to a signed 32-bit number and sign-extended;
    // the arithmetic is done unsigned so that the wrap is defined.
    const auto start = static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) * 1000u +
                                                 static_cast<std::uint32_t>(count));
    auto state = static_cast<std::uint64_t>(static_cast<std::int64_t>(start));
    for (std::int32_t i = 0; i < count; i++) {
        nextRandom(state);
        // floor(u * count) exactly: u is a 30-bit fraction, so j < count always.
        const auto j = static_cast<std::size_t>(
            (static_cast<std::uint64_t>(randomBits(state)) * static_cast<std::uint64_t>(count)) >>
            30);
        std::swap(node.values[static_cast<std::size_t>(i)], node.values[j]);
    }
    return node.values;
}
