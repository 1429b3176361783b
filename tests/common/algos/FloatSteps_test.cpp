#include "common/FloatSteps.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

// Both steps answer what std::nextafter answers, bit for bit: at both zeros, the smallest
// subnormals, the normal range's ends, the largest float and the infinities it steps from,
// and random floats of every exponent.
TEST(FloatSteps, EqualNextafterToTheBit) {
    using L = std::numeric_limits<float>;
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 L::denorm_min(),
                                 -L::denorm_min(),
                                 L::min(),
                                 -L::min(),
                                 L::max(),
                                 -L::max(),
                                 1.0f,
                                 -1.0f,
                                 0.1f,
                                 -1e30f};
    std::mt19937 rng(5);
    for (int i = 0; i < 100000; i++) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (std::isfinite(f))
            values.push_back(f);
    }
    for (const float f : values) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(floatStepDown(f)),
                  std::bit_cast<std::uint32_t>(std::nextafter(f, -L::infinity())))
            << f;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(floatStepUp(f)),
                  std::bit_cast<std::uint32_t>(std::nextafter(f, L::infinity())))
            << f;
    }
    EXPECT_EQ(floatStepDown(L::infinity()), L::max());
    EXPECT_EQ(floatStepUp(-L::infinity()), -L::max());
}

// The bounds of a sum of two floats are the floats on either side of the exact sum, which the
// reference takes from the sum in double and that sum's own rounding error: for pairs of close
// and of far exponents, sums that cancel to zero or to a subnormal, and sums next to the
// largest float; a sum beyond the floats is refused.
TEST(FloatSteps, BoundsOfASumHoldTheExactSum) {
    using L = std::numeric_limits<float>;
    auto reference = [](float a, float e, float& lo, float& hi) {
        const double x = a, y = e;
        const double s = x + y;
        const double back = s - x;
        const double r = (x - (s - back)) + (y - back);
        lo = floatBelow(s);
        hi = floatAbove(s);
        if (static_cast<double>(lo) == s && r < 0.0)
            lo = std::nextafter(lo, -L::infinity());
        if (static_cast<double>(hi) == s && r > 0.0)
            hi = std::nextafter(hi, L::infinity());
    };
    std::mt19937 rng(11);
    auto randomFloat = [&rng] {
        for (;;) {
            const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
            if (std::isfinite(f))
                return f;
        }
    };
    std::vector<std::pair<float, float>> pairs = {{0.0f, 0.0f},          {-0.0f, -0.0f},
                                                  {0.0f, -0.0f},         {1.0f, -1.0f},
                                                  {L::max(), -L::max()}, {L::max(), L::denorm_min()},
                                                  {L::min(), -L::denorm_min()}};
    for (int i = 0; i < 200000; i++) {
        const float a = randomFloat();
        switch (i % 4) {
        case 0: // any exponents
            pairs.push_back({a, randomFloat()});
            break;
        case 1: // exponents within a few dozen steps
            pairs.push_back({a, std::ldexp(a, static_cast<int>(rng() % 61) - 30) *
                                    (rng() & 1 ? 1.0f : -1.0f) * (1.0f + 0x1p-20f * (rng() % 64))});
            break;
        case 2: // nearly cancelling
            pairs.push_back({a, -std::nextafter(a, (rng() & 1) ? L::infinity() : -L::infinity())});
            break;
        default: // a small edge from a vertex
            pairs.push_back({a, a * 0x1p-12f * static_cast<float>(static_cast<int>(rng() % 2001) - 1000)});
            break;
        }
    }
    for (const auto& [a, e] : pairs) {
        float lo, hi, expectLo, expectHi;
        if (!floatBoundsOfSum(a, e, lo, hi)) {
            EXPECT_FALSE(std::isfinite(a + e)) << a << " + " << e;
            continue;
        }
        reference(a, e, expectLo, expectHi);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(lo), std::bit_cast<std::uint32_t>(expectLo))
            << a << " + " << e;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(hi), std::bit_cast<std::uint32_t>(expectHi))
            << a << " + " << e;
    }
    float lo, hi;
    EXPECT_FALSE(floatBoundsOfSum(L::max(), L::max(), lo, hi));
}

} // namespace
