#pragma once
// The renderer's pseudo-random generator: a 64-bit linear congruential state whose every step is
// stirred with 32 bits of the sine of its high word. Each RayServer keeps one state per thread;
// image samplers, GI prepass jobs and the permutation cache draw from it.
// The state belongs to one thread; the function itself is pure.

#include <bit>
#include <cmath>
#include <cstdint>

// One generator step on `state`: returns a number in [0, 1) with 30 random bits.
inline double nextRandom(std::uint64_t& state)
{
    state = state * 0x12345671u + 0xFCB234D1u;
    const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(state >> 32));
    const double d = std::sin(static_cast<double>(high));
    // Bytes 1 to 4 of the double's little-endian image, read through its bit pattern.
    const auto bits = std::bit_cast<std::uint64_t>(d);
    state += static_cast<std::uint32_t>(bits >> 8);
    return static_cast<double>(static_cast<std::uint32_t>(state >> 32) >> 2) * 0x1p-30;
}

// The 30-bit integer behind the number of the last step: the value nextRandom returned times
// 2^30. Lets callers that scale the number to a range do it in exact integer arithmetic.
inline std::uint32_t randomBits(std::uint64_t state)
{
    return static_cast<std::uint32_t>(state >> 32) >> 2;
}
