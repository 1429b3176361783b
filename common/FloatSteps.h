#pragma once
// The neighbouring floats of a float, as std::nextafter towards minus or plus infinity answers
// them, without its library call: the bounds of the raycast trees round outwards with these on
// every build record and every leaf a ray visits.

#include <bit>
#include <cstdint>
#include <limits>

// The largest float below f (the largest finite one below plus infinity); f not NaN and not
// minus infinity.
inline float floatStepDown(float f) {
    if (f == 0.0f)
        return -std::bit_cast<float>(std::uint32_t{1});
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits - 1u : bits + 1u);
}

// The smallest float above f (the lowest finite one above minus infinity); f not NaN and not
// plus infinity.
inline float floatStepUp(float f) {
    if (f == 0.0f)
        return std::bit_cast<float>(std::uint32_t{1});
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits + 1u : bits - 1u);
}

// The bits of the float one step down and one step up from a finite float's bits: a positive
// one's bits minus (plus) 1, a negative one's plus (minus) 1, either zero to the float of the
// other sign next to it.
inline std::uint32_t floatBitsDown(std::uint32_t bits) {
    return (bits << 1) == 0 ? 0x80000001u : bits + 1u - ((~bits >> 31) << 1);
}

inline std::uint32_t floatBitsUp(std::uint32_t bits) {
    return (bits << 1) == 0 ? 1u : bits - 1u + ((~bits >> 31) << 1);
}

// The largest float not above x, and the smallest not below (infinities beyond the range).
// The step to the neighbouring float is taken without a branch: whether it is needed is a coin
// toss for the values the raycast trees round.
inline float floatBelow(double x) {
    if (x >= std::numeric_limits<float>::max())
        return std::numeric_limits<float>::max();
    if (x <= -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    const float f = static_cast<float>(x);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(static_cast<double>(f) > x ? floatBitsDown(bits) : bits);
}

inline float floatAbove(double x) {
    if (x > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (x <= -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::max();
    const float f = static_cast<float>(x);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(static_cast<double>(f) < x ? floatBitsUp(bits) : bits);
}

// The largest float not above and the smallest not below the exact sum a + e of two floats,
// with float arithmetic and without a branch: the float sum and its rounding error (exact
// while the sum is finite) tell on which side of the sum the exact value lies. False when the
// float sum is not finite; lo and hi are then of no use.
inline bool floatBoundsOfSum(float a, float e, float& lo, float& hi) {
    const float f = a + e;
    const float aBack = f - e;
    const float eBack = f - aBack;
    const float error = (a - aBack) + (e - eBack);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    lo = std::bit_cast<float>(error < 0.0f ? floatBitsDown(bits) : bits);
    hi = std::bit_cast<float>(error > 0.0f ? floatBitsUp(bits) : bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}
