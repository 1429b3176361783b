#include "common/qmc/RadicalInverse.h"

#include <array>

namespace {

constexpr std::int32_t kLargestPrime = 48611;
constexpr double kBelowOne = 0x1.fffffffffffffp-1;

constexpr std::array<std::int32_t, kQMCDimensionCount> makePrimes()
{
    std::array<bool, kLargestPrime + 1> composite{};
    std::array<std::int32_t, kQMCDimensionCount> primes{};
    std::uint32_t n = 0;
    for (std::int32_t p = 2; p <= kLargestPrime && n < kQMCDimensionCount; p++) {
        if (composite[p])
            continue;
        primes[n++] = p;
        for (std::int64_t q = std::int64_t(p) * p; q <= kLargestPrime; q += p)
            composite[q] = true;
    }
    return primes;
}

constexpr std::array<std::int32_t, kQMCDimensionCount> kPrimes = makePrimes();
static_assert(kPrimes[0] == 2 && kPrimes[kQMCDimensionCount - 1] == kLargestPrime);

// The first six dimensions run from fixed digit tables. The step factor is 1/base rounded to
// single precision.
struct SmallBase {
    std::uint32_t base;
    float step;
    std::uint8_t digits[13];
};

constexpr SmallBase kSmallBases[6] = {
    {2, 1.0f / 2, {0, 1}},
    {3, 1.0f / 3, {0, 2, 1}},
    {5, 1.0f / 5, {0, 4, 2, 1, 3}},
    {7, 1.0f / 7, {0, 4, 2, 6, 1, 5, 3}},
    {11, 1.0f / 11, {0, 8, 4, 2, 10, 6, 1, 9, 5, 3, 7}},
    {13, 1.0f / 13, {0, 8, 4, 12, 2, 10, 6, 1, 9, 5, 3, 11, 7}},
};

constexpr std::uint32_t permuteDigitImpl(std::uint32_t x, std::uint32_t base)
{
    std::uint32_t h = base, l = 1, s = 0;
    while (h > 2) {
        const std::uint32_t m = h - h / 2;
        if (x < m) {
            h = m;
        } else {
            x -= m;
            h -= m;
            s += l;
        }
        l *= 2;
    }
    return s + x * l;
}

constexpr bool smallTablesMatchRule()
{
    for (const SmallBase& b : kSmallBases)
        for (std::uint32_t x = 0; x < b.base; x++)
            if (b.digits[x] != permuteDigitImpl(x, b.base))
                return false;
    return true;
}
static_assert(smallTablesMatchRule());

} // namespace

std::int32_t qmcPrime(std::uint32_t dimension)
{
    return kPrimes[dimension % kQMCDimensionCount];
}

std::uint32_t permuteDigit(std::uint32_t x, std::uint32_t base)
{
    return permuteDigitImpl(x, base);
}

double radicalInverse(std::uint32_t index, std::uint32_t dimension)
{
    if (dimension < 6) {
        const SmallBase& b = kSmallBases[dimension];
        const double f = b.step;
        double r = 0, g = f;
        while (index > 0) {
            r += g * b.digits[index % b.base];
            index /= b.base;
            g *= f;
        }
        // The step factors are 1/base rounded up to single precision, so an index with many
        // high digits would sum to 1 or a little more; keep the result inside [0, 1).
        return r < 1.0 ? r : kBelowOne;
    }
    const auto base = static_cast<std::uint32_t>(kPrimes[dimension % kQMCDimensionCount]);
    const long double f = 1.0L / base;
    long double r = 0, g = f;
    while (index > 0) {
        r += g * permuteDigitImpl(index % base, base);
        index /= base;
        g *= f;
    }
    return static_cast<double>(r);
}
