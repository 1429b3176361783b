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
    // One float down: a positive one's bits minus 1, a negative one's plus 1, either zero to
    // the negative float next to it.
    const std::uint32_t down = (bits << 1) == 0 ? 0x80000001u : bits + 1u - ((~bits >> 31) << 1);
    return std::bit_cast<float>(static_cast<double>(f) > x ? down : bits);
}

inline float floatAbove(double x) {
    if (x > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (x <= -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::max();
    const float f = static_cast<float>(x);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    // One float up: a positive one's bits plus 1, a negative one's minus 1, either zero to the
    // positive float next to it.
    const std::uint32_t up = (bits << 1) == 0 ? 1u : bits - 1u + ((~bits >> 31) << 1);
    return std::bit_cast<float>(static_cast<double>(f) < x ? up : bits);
}
