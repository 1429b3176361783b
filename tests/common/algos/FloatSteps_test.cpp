#include "common/FloatSteps.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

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

} // namespace
