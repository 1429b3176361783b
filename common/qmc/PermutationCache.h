#pragma once
// Random permutations of 0 .. count-1, computed once per (seed, count) and kept for reuse.
// The permutation of a pair depends only on the pair, so every thread and machine gets the same
// one. The cache has no size limit and never evicts: arrays handed out stay valid until the cache
// is destroyed. Most recently used pairs are found first. One cache per thread (a RayServer owns
// one); nothing is locked.

#include <cstdint>
#include <list>
#include <span>
#include <vector>

class PermutationCache {
public:
    // The permutation for (seed, count). A count of 0 or less gives an empty array.
    std::span<const std::int32_t> getPermutation(std::int32_t seed, std::int32_t count);

    // Number of cached permutations.
    std::size_t size() const { return nodes_.size(); }

private:
    struct PermutationNode {
        std::int32_t seed;
        std::int32_t count;
        std::vector<std::int32_t> values;
    };
    std::list<PermutationNode> nodes_;
};
