#pragma once
// The single-precision prefilter of the raycast trees' leaf kernels, eight faces at a time: the
// lane types, the turning of a lane comparison into eight bits, and the decision which lanes
// the exact face test would certainly reject.
//
// A kernel computes per lane, in single precision, what the exact test computes in double:
// dn = n . d, num = n . (A - o), and the weights' numerators x (of u = x / dn) and y (of
// v = -y / dn), with bounds E_dn, E_num, E_x and E_y on how far each lies from the exact value.
// certainlyMissed answers the lanes whose face the exact test rejects whatever the rounding:
// once |dn| > E_dn the sign s of the exact dn is known and |dn| lies in D -+ E_dn (D = |dn|);
// u, v and t = num / dn are then compared through their signed numerators X = s x, Y = s y,
// N = s num against D, with a further `round` of the magnitudes in every comparison for the
// rounding of the comparison itself and of the exact test's divisions. A lane whose values are
// not finite is never rejected. The exact test accepts u >= 0, u <= 1, v >= 0, u + v <= 1 and
// lo <= t <= hi; the kernel passes the float just below lo and just above hi.
//
// Pure inline functions over values on the caller's stack; the AVX2 mask is inlined into
// kernels compiled for AVX2.

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVO_LANES_X86 1
#include <immintrin.h>
#else
#define ORVO_LANES_X86 0
#endif

namespace lanes {

constexpr int kLanes = 8;

using V8 = float __attribute__((vector_size(32), may_alias));
using I8 = std::int32_t __attribute__((vector_size(32), may_alias));

// Mask::bits turns a lane comparison into eight bits; kFusedMultiplyAdd says whether kernels
// compiled for that mask may fuse a multiply and an add.
struct GenericMask {
    static constexpr bool kFusedMultiplyAdd = false;
    static unsigned bits(const I8& keep) {
        unsigned bits = 0;
        for (int k = 0; k < kLanes; k++)
            bits |= static_cast<unsigned>(keep[k] & 1) << k;
        return bits;
    }
};

#if ORVO_LANES_X86
struct SseMask {
    static constexpr bool kFusedMultiplyAdd = false;
    static unsigned bits(const I8& keep) {
        __m128 half[2];
        std::memcpy(half, &keep, sizeof half);
        return static_cast<unsigned>(_mm_movemask_ps(half[0]) | (_mm_movemask_ps(half[1]) << 4));
    }
};

struct AvxMask {
    static constexpr bool kFusedMultiplyAdd = true;
    [[gnu::target("avx2")]] static unsigned bits(const I8& keep) {
        return static_cast<unsigned>(_mm256_movemask_ps((__m256)keep));
    }
};

// Whether the processor runs the AVX2 kernels (which are also compiled for FMA).
inline const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

// What a kernel hands the decision for one group of lanes.
struct LaneValues {
    V8 dn, num, x, y;     // the single-precision values
    V8 eDn, eNum, eX, eY; // their error bounds
};

// The lanes (all bits set) whose u or v the exact test certainly finds out of range, whatever
// t, given that each lane's numerator is finite: the first half of certainlyMissed, which a
// kernel may run alone to pass over a group. `sure` gets the lanes whose values decide at all.
[[gnu::always_inline]] inline void certainlyOutside(const V8& dn, const V8& x, const V8& y,
                                                    const V8& eDn, const V8& eX, const V8& eY,
                                                    float round, I8& outside, I8& sure) {
    const V8 zero = {};
    const I8 absMask = I8{} + 0x7fffffff;
    const V8 finiteMax = zero + std::numeric_limits<float>::max();
    const I8 sign = (I8)dn & (I8{} + static_cast<std::int32_t>(0x80000000u));
    const V8 d = (V8)((I8)dn & absMask);
    const V8 bx = (V8)((I8)x ^ sign), by = (V8)((I8)y ^ sign);
    const V8 abx = (V8)((I8)bx & absMask), aby = (V8)((I8)by & absMask);
    sure = (d > eDn) & (d <= finiteMax) & (abx <= finiteMax) & (aby <= finiteMax);
    outside = sure & ((bx + eX < zero) | (bx - d > eX + eDn + round * (abx + d)) |
                      (by - eY > zero) |
                      ((bx - by) - d > eX + eY + eDn + round * (abx + aby + d)));
}

[[gnu::always_inline]] inline void certainlyOutside(const V8& dn, const V8& x, const V8& y,
                                                    const V8& eDn, const V8& eX, const V8& eY,
                                                    float round, I8& outside) {
    I8 sure;
    certainlyOutside(dn, x, y, eDn, eX, eY, round, outside, sure);
}

// The lanes (all bits set) whose face the exact test certainly rejects, for the interval
// [lo, hi] given as floats at or beyond its ends; `round` is the relative rounding margin.
[[gnu::always_inline]] inline void certainlyMissed(const LaneValues& l, float lo, float hi,
                                                   float round, I8& missed) {
    const V8 zero = {};
    const I8 absMask = I8{} + 0x7fffffff;
    const V8 finiteMax = zero + std::numeric_limits<float>::max();
    const V8 lov = zero + lo, hiv = zero + hi;
    const V8 absLo = (V8)((I8)lov & absMask), absHi = (V8)((I8)hiv & absMask);
    const I8 sign = (I8)l.dn & (I8{} + static_cast<std::int32_t>(0x80000000u));
    const V8 d = (V8)((I8)l.dn & absMask);
    const V8 bn = (V8)((I8)l.num ^ sign);
    const V8 abn = (V8)((I8)bn & absMask);
    I8 outside, sure;
    certainlyOutside(l.dn, l.x, l.y, l.eDn, l.eX, l.eY, round, outside, sure);
    const I8 finiteNum = abn <= finiteMax;
    const I8 tBelow = lov * d - bn > l.eNum + absLo * l.eDn + round * (absLo * d + abn);
    const I8 tAbove = bn - hiv * d > l.eNum + absHi * l.eDn + round * (absHi * d + abn);
    missed = finiteNum & (outside | (sure & (tBelow | tAbove)));
}

} // namespace lanes
