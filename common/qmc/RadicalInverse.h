#pragma once
// The scrambled radical-inverse sequence that supplies every quasi-Monte-Carlo sample value.
// Dimension d is the radical inverse in the d-th prime base, with each digit mapped through a
// fixed permutation of its base (the "halving" permutation: 0, then the middle, then the quarter
// points, ...), which breaks up the correlation between dimensions of large bases.
// Pure functions over constant tables; any thread may call them.

#include <cstdint>

// Number of dimensions with a base of their own (the first 5000 primes).
constexpr std::uint32_t kQMCDimensionCount = 5000;

// The radical inverse of `index` in dimension `dimension`, in [0, 1). Dimensions past the
// prime table reuse it cyclically (dimension modulo kQMCDimensionCount), so a very deep path
// still gets well-distributed values instead of reading past the table.
double radicalInverse(std::uint32_t index, std::uint32_t dimension);

// The prime base of a dimension below kQMCDimensionCount.
std::int32_t qmcPrime(std::uint32_t dimension);

// The digit permutation of base b applied to digit x (0 <= x < b).
std::uint32_t permuteDigit(std::uint32_t x, std::uint32_t base);
