#include "common/qmc/RadicalInverse.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(RadicalInverse, KnownValues)
{
    struct Case {
        std::uint32_t index, dimension;
        double expected;
    };
    const Case cases[] = {
        {1, 0, 0.5},
        {2, 0, 0.25},
        {3, 0, 0.75},
        {1, 1, 2 * 0.3333333432674408}, // digit 1 maps to 2
        {2, 1, 0.3333333432674408},
        {1, 2, 4 * 0.20000000298023224},
        {1, 5, 8 * 0.07692307978868484},
        {1, 6, 16.0 / 17.0}, // base 17, digit 1 maps to 16
        {17, 6, 16.0 / 289.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(radicalInverse(c.index, c.dimension), c.expected)
            << "index " << c.index << " dimension " << c.dimension;
    for (std::uint32_t d : {0u, 1u, 5u, 6u, 100u, 4999u, 5000u, 0xFFFFFFFFu})
        EXPECT_EQ(radicalInverse(0, d), 0.0) << "dimension " << d;
}

TEST(RadicalInverse, DigitPermutationOfBase17)
{
    const std::vector<std::uint32_t> expected = {0, 16, 8, 4,  12, 2, 10, 6, 14,
                                                 1, 9,  5, 13, 3,  11, 7, 15};
    std::vector<std::uint32_t> got;
    for (std::uint32_t x = 0; x < 17; x++)
        got.push_back(permuteDigit(x, 17));
    EXPECT_EQ(got, expected);
}

TEST(RadicalInverse, PrimeTable)
{
    EXPECT_EQ(qmcPrime(0), 2);
    EXPECT_EQ(qmcPrime(6), 17);
    EXPECT_EQ(qmcPrime(999), 7919);
    EXPECT_EQ(qmcPrime(4999), 48611);
}

// The first b^2 indices of a dimension fall one into each of the b^2 strata of [0, 1).
TEST(RadicalInverse, FirstIndicesStratify)
{
    for (std::uint32_t d : {0u, 2u, 5u, 6u, 40u}) {
        const auto b = static_cast<std::uint32_t>(qmcPrime(d));
        const std::uint32_t n = b * b;
        std::vector<int> hits(n, 0);
        for (std::uint32_t i = 0; i < n; i++) {
            const double r = radicalInverse(i, d);
            ASSERT_GE(r, 0.0);
            ASSERT_LT(r, 1.0);
            // Nudged inwards: the single-precision step factors of the first six bases are
            // slightly above 1/b.
            hits[static_cast<std::size_t>((r + 0.25 / n) * n)]++;
        }
        for (std::uint32_t s = 0; s < n; s++)
            ASSERT_EQ(hits[s], 1) << "dimension " << d << " stratum " << s;
    }
}

TEST(RadicalInverse, StaysBelowOne)
{
    // Every base-3 digit 1 (mapped to 2): with the step factor rounded up to single precision
    // the sum of 19 digits would exceed 1.
    const std::uint32_t allOnes = (1162261467u - 1) / 2; // (3^19 - 1) / 2
    EXPECT_LT(radicalInverse(allOnes, 1), 1.0);
    EXPECT_GT(radicalInverse(allOnes, 1), 0.9999);
    for (std::uint32_t d = 0; d < 12; d++)
        EXPECT_LT(radicalInverse(0xFFFFFFFFu, d), 1.0) << "dimension " << d;
}

TEST(RadicalInverse, DimensionsPastThePrimeTableReuseIt)
{
    for (std::uint32_t i : {1u, 7u, 123456u}) {
        EXPECT_EQ(radicalInverse(i, 5000), radicalInverse(i, 0));
        EXPECT_EQ(radicalInverse(i, 5006), radicalInverse(i, 6));
        const double r = radicalInverse(i, 0xFFFFFFFFu);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
    }
}

// The sums digit by digit, lowest digit first, with the weights as running products of the
// step factor: the definition that every value must match to the last bit.
double plainRadicalInverse(std::uint32_t index, std::uint32_t dimension)
{
    const auto base = static_cast<std::uint32_t>(qmcPrime(dimension));
    if (dimension < 6) {
        const double f = 1.0f / static_cast<float>(base);
        double r = 0, g = f;
        for (; index > 0; index /= base, g *= f)
            r += g * permuteDigit(index % base, base);
        return r < 1.0 ? r : 0x1.fffffffffffffp-1;
    }
    const long double f = 1.0L / base;
    long double r = 0, g = f;
    for (; index > 0; index /= base, g *= f)
        r += g * permuteDigit(index % base, base);
    return static_cast<double>(r);
}

TEST(RadicalInverse, EveryValueIsThePlainDigitSumToTheLastBit)
{
    std::vector<std::uint32_t> indices = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu,
                                          0xFFFFFFFFu};
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++)
        indices.push_back(static_cast<std::uint32_t>(rng()));
    for (std::uint32_t i = 0; i < 3000; i++)
        indices.push_back(i);
    std::vector<std::uint32_t> dimensions;
    for (std::uint32_t d = 0; d < 80; d++)
        dimensions.push_back(d);
    for (std::uint32_t d : {500u, 4999u, 5000u, 5003u, 5070u, 0xFFFFFFFFu})
        dimensions.push_back(d);
    for (std::uint32_t d : dimensions) {
        // Around every power of the base, where digits carry.
        std::vector<std::uint32_t> all = indices;
        const auto b = static_cast<std::uint64_t>(qmcPrime(d));
        for (std::uint64_t p = b; p <= 0xFFFFFFFFu; p *= b)
            for (std::uint64_t q : {p - 1, p, p + 1, 2 * p - 1, (b - 1) * p})
                if (q <= 0xFFFFFFFFu)
                    all.push_back(static_cast<std::uint32_t>(q));
        for (std::uint32_t i : all)
            ASSERT_EQ(radicalInverse(i, d), plainRadicalInverse(i, d))
                << "index " << i << " dimension " << d;
    }
}

} // namespace
