/*
 * Compares the random generator and the permutations drawn from it with a second implementation
 * kept in the test code. The reference derives a start state from seed and count, steps that state
 * once per element and swaps as it goes; the results must match exactly, not within a tolerance.
 * The cache tests compare array addresses instead, to tell a reused array from a newly built one.
 */
#include "common/qmc/PermutationCache.h"
#include "common/qmc/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// The generator written out independently: the C library's sin(), and bytes 1 to 4 of the
// double's little-endian image read one by one.
double referenceStep(std::uint64_t& s)
{
    // Unsigned arithmetic wraps modulo 2^64, which the sequence relies on; the sine below is taken
    // from the high half of this new state.
    s = s * 0x12345671ull + 0xFCB234D1ull;
    const std::int64_t hi = static_cast<std::int64_t>(s >> 32);
    // The high half is read as a signed 32-bit number, so 0xFFFFFFFF goes into the sine as -1 and
    // not as 4294967295.
    const double h = hi >= 0x80000000ll ? double(hi - 0x100000000ll) : double(hi);
    const double d = sin(h);
    unsigned char bytes[8];
    std::memcpy(bytes, &d, sizeof d);
    const std::uint32_t w = std::uint32_t(bytes[1]) | std::uint32_t(bytes[2]) << 8 |
                            std::uint32_t(bytes[3]) << 16 | std::uint32_t(bytes[4]) << 24;
    s += w;
    // The top 30 bits of the state divided by 2^30, so the largest result is 1 - 2^-30 and 1.0 is
    // never returned.
    return double((s >> 32) >> 2) / 1073741824.0;
}

// seed * 1000 + count as a signed 32-bit number, sign-extended: computed in 64 bits and folded.
std::uint64_t referenceStart(std::int32_t seed, std::int32_t count)
{
    std::int64_t v = std::int64_t(seed) * 1000 + count;
    // % keeps the sign of its left operand, hence the second round that makes v non-negative. For
    // seed 3000000 and count 33, v is 3000000033, which the next step turns into -1294967263.
    v = ((v % 0x100000000ll) + 0x100000000ll) % 0x100000000ll;
    if (v >= 0x80000000ll)
        v -= 0x100000000ll;
    return static_cast<std::uint64_t>(v);
}

std::vector<std::int32_t> referencePermutation(std::int32_t seed, std::int32_t count)
{
    std::vector<std::int32_t> p(static_cast<std::size_t>(count));
    std::iota(p.begin(), p.end(), 0);
    std::uint64_t s = referenceStart(seed, count);
    for (std::int32_t i = 0; i < count; i++) {
        const long double u = referenceStep(s);
        // The swap partner comes from the whole array, not just from the part after i. Drawing
        // from the remaining part would also give a permutation, but a different one.
        const auto j = static_cast<std::size_t>(std::floor(u * count));
        std::swap(p[static_cast<std::size_t>(i)], p[j]);
    }
    return p;
}

TEST(Random, MatchesTheCLibraryReference)
{
    // Seeds chosen so that the high word is positive, negative and zero on the first steps.
    const std::uint64_t seeds[] = {0, 1, 12345, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000,
                                   static_cast<std::uint64_t>(-1000ll)};
    for (std::uint64_t seed : seeds) {
        std::uint64_t s = seed, r = seed;
        for (int i = 0; i < 2000; i++) {
            const double u = nextRandom(s);
            ASSERT_EQ(u, referenceStep(r)) << "seed " << seed << " step " << i;
            // The returned number shows only 30 bits of the state, so the states are compared too;
            // a difference in the low bits would otherwise surface only steps later.
            ASSERT_EQ(s, r);
            ASSERT_GE(u, 0.0);
            ASSERT_LT(u, 1.0);
        }
    }
}

TEST(Random, NumbersSpreadOverTheUnitInterval)
{
    std::uint64_t s = 42;
    int bins[10] = {};
    const int n = 100000;
    for (int i = 0; i < n; i++)
        bins[static_cast<int>(nextRandom(s) * 10)]++;
    double chi2 = 0;
    for (int b : bins)
        chi2 += (b - n / 10.0) * (b - n / 10.0) / (n / 10.0);
    EXPECT_LT(chi2, 27.9); // 9 degrees of freedom, p = 0.001
}

TEST(PermutationCache, PermutationsMatchTheReference)
{
    struct Case {
        std::int32_t seed, count;
    };
    // Seed 0 starts from s = count; 3000000 * 1000 and -2147483 * 1000 wrap in 32 bits.
    for (Case c : {Case{0, 7}, Case{0, 64}, Case{17, 1000}, Case{3000000, 33},
                   Case{-2147483, 50}, Case{2147483647, 5}}) {
        PermutationCache cache;
        auto p = cache.getPermutation(c.seed, c.count);
        EXPECT_EQ(std::vector<std::int32_t>(p.begin(), p.end()),
                  referencePermutation(c.seed, c.count))
            << "seed " << c.seed << " count " << c.count;
        // Sorting must give back 0 to count - 1, which proves that no value is lost or doubled
        // without relying on the reference.
        std::vector<std::int32_t> sorted(p.begin(), p.end());
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::int32_t> identity(static_cast<std::size_t>(c.count));
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(sorted, identity);
    }
}

TEST(PermutationCache, SmallAndEmptyCounts)
{
    PermutationCache cache;
    EXPECT_TRUE(cache.getPermutation(5, 0).empty());
    EXPECT_TRUE(cache.getPermutation(5, -3).empty());
    auto one = cache.getPermutation(5, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], 0);
}

TEST(PermutationCache, RepeatedPairsReuseTheirArray)
{
    PermutationCache cache;
    auto a = cache.getPermutation(1, 100);
    EXPECT_EQ(cache.getPermutation(1, 100).data(), a.data());
    auto b = cache.getPermutation(2, 100);
    EXPECT_NE(b.data(), a.data());
    // Asking the first pair again finds it without computing it again, and the arrays stay put.
    EXPECT_EQ(cache.getPermutation(1, 100).data(), a.data());
    EXPECT_EQ(cache.getPermutation(2, 100).data(), b.data());
    EXPECT_EQ(cache.size(), 2u);
    // The count is part of the key: the same seed with another count gets its own array and a
    // third entry.
    EXPECT_NE(cache.getPermutation(1, 101).data(), a.data());
    EXPECT_EQ(cache.size(), 3u);
}

} // namespace
