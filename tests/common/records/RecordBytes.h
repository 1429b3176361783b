/*
 * Treats a byte span as little-endian 32-bit words, so offset 0 holds the lowest byte; the signed
 * and float readers reuse the same word bits.
 */
#pragma once
// Reading words out of a record's byte image in the tests.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

// Nothing checks the range: offset + 3 must lie inside the span. Widening before the shift keeps
// byte 3 out of the sign bit.
inline std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}
inline std::int32_t intAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int32_t>(wordAt(bytes, offset));
}
inline float floatAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::bit_cast<float>(wordAt(bytes, offset));
}
inline void putWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
