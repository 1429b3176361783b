#include "common/qmc/RadicalInverse.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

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

// Division by a base known only at run time, as two multiplications: with M = 2^64 / d
// rounded up, the quotient of a 32-bit n is the high word of M n, and the remainder the high
// word of the low word of M n times d (exact for every 32-bit n and d above 1).
struct Divisor {
    std::uint64_t m = 0;
    std::uint32_t d = 0;

    static Divisor of(std::uint32_t d) { return {UINT64_C(0xFFFFFFFFFFFFFFFF) / d + 1, d}; }
    std::uint32_t quotient(std::uint32_t n) const {
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(m) * n) >> 64);
    }
    std::uint32_t remainder(std::uint32_t n) const {
        const std::uint64_t low = m * n;
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * d) >> 64);
    }
};

// The digits of a 32-bit index: 32 in base 2, at most 21 in any larger base.
constexpr int kMaxDigits = 32;

// The sums below are taken digit by digit, lowest digit first, with the weights of the digits
// as the running products of the step factor, exactly as the plain loop
//     r = 0; g = f; while (index > 0) { r += g * digit(index % base); index /= base; g *= f; }
// takes them, so that every value is the same to the last bit. What the tables save is the
// work around the sums: the divisions, the digit permutation, the weights, and for the small
// bases the first few digits, whose partial sum depends on those digits alone.

// Bases 3 to 13 (dimensions 1 to 5): weights in double from the single-precision step
// factor, and the sum after the lowest headDigits digits for every value of those digits.
struct SmallTable {
    Divisor base;
    Divisor head; // base^headDigits
    int headDigits = 0;
    double weight[kMaxDigits] = {};
    std::uint8_t digits[13] = {};
    std::vector<double> headSums;
};

// Dimensions 6 to kTableDimensions - 1: weights in long double from 1 / base, and the digit
// permutation.
constexpr std::uint32_t kTableDimensions = 64;
struct LargeTable {
    Divisor base;
    long double weight[kMaxDigits] = {};
    std::vector<std::uint16_t> digits;
};

struct Tables {
    SmallTable small[6];
    LargeTable large[kTableDimensions];
};

Tables makeTables()
{
    Tables t;
    for (std::uint32_t dim = 1; dim < 6; dim++) {
        const SmallBase& b = kSmallBases[dim];
        SmallTable& s = t.small[dim];
        s.base = Divisor::of(b.base);
        const double f = b.step;
        double g = f;
        for (double& w : s.weight) {
            w = g;
            g *= f;
        }
        std::copy(std::begin(b.digits), std::end(b.digits), std::begin(s.digits));
        // About 250 entries per base: a table that stays in the first-level cache.
        std::uint32_t size = 1;
        while (size * b.base <= 256) {
            size *= b.base;
            s.headDigits++;
        }
        s.head = Divisor::of(size);
        s.headSums.resize(size);
        for (std::uint32_t i = 0; i < size; i++) {
            double r = 0;
            int k = 0;
            for (std::uint32_t x = i; x > 0; x /= b.base)
                r += s.weight[k++] * b.digits[x % b.base];
            s.headSums[i] = r;
        }
    }
    for (std::uint32_t dim = 6; dim < kTableDimensions; dim++) {
        const auto base = static_cast<std::uint32_t>(kPrimes[dim]);
        LargeTable& l = t.large[dim];
        l.base = Divisor::of(base);
        const long double f = 1.0L / base;
        long double g = f;
        for (long double& w : l.weight) {
            w = g;
            g *= f;
        }
        l.digits.resize(base);
        for (std::uint32_t x = 0; x < base; x++)
            l.digits[x] = static_cast<std::uint16_t>(permuteDigitImpl(x, base));
    }
    return t;
}

const Tables kTables = makeTables();

// Base 2: digit k weighs exactly 2^-(k+1), so the sum is the index with its bits reversed,
// over 2^32, exact in double.
double inverseBase2(std::uint32_t index)
{
    std::uint32_t x = index;
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = __builtin_bswap32(x);
    return static_cast<double>(x) * 0x1p-32;
}

double inverseSmall(std::uint32_t index, const SmallTable& t)
{
    double r = t.headSums[t.head.remainder(index)];
    index = t.head.quotient(index);
    for (int k = t.headDigits; index > 0; k++) {
        const std::uint32_t next = t.base.quotient(index);
        r += t.weight[k] * t.digits[index - next * t.base.d];
        index = next;
    }
    // The step factors are 1/base rounded up to single precision, so an index with many
    // high digits would sum to 1 or a little more; keep the result inside [0, 1).
    return r < 1.0 ? r : kBelowOne;
}

double inverseLarge(std::uint32_t index, const LargeTable& t)
{
    long double r = 0;
    for (int k = 0; index > 0; k++) {
        const std::uint32_t next = t.base.quotient(index);
        r += t.weight[k] * t.digits[index - next * t.base.d];
        index = next;
    }
    return static_cast<double>(r);
}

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
    if (dimension == 0)
        return inverseBase2(index);
    if (dimension < 6)
        return inverseSmall(index, kTables.small[dimension]);
    if (dimension < kTableDimensions)
        return inverseLarge(index, kTables.large[dimension]);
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
