#include "core/geometry/SDTree.h"

#include "common/FloatSteps.h"
#include "core/geometry/LaneFaceTest.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Direction components this close to zero count as zero; their inverse is +-kHugeInverse.
constexpr double kZeroDirection = 1e-12;
constexpr double kHugeInverse = 1e18;
// A node's clipped interval is empty only when tmax * (1 + 2^-20) < tmin.
constexpr double kClipAccept = 1.0000009536743164;
// A leaf tests its faces over its clipped interval widened by these (single-precision) factors.
constexpr double kWidenLow = static_cast<double>(0.9999f);
constexpr double kWidenHigh = static_cast<double>(1.0001f);
// |normal . direction| below this: the ray runs parallel to the face.
constexpr double kParallel = 1e-12;

// Room for one entry per level of the deepest tree the settings allow, with margin.
constexpr int kStackSize = 2 * (SDTree::kMaxLevelsLimit + 2) + 5;

// Widening that moves a bound away from the interval whatever its sign.
double widenLow(double t) {
    return t >= 0.0 ? t * kWidenLow : t * kWidenHigh;
}
double widenHigh(double t) {
    return t >= 0.0 ? t * kWidenHigh : t * kWidenLow;
}

// The ray as the traversal holds it: in double precision for the traversal and the exact face
// test, and as the single-precision values it came with for the prefilter of the faces.
struct TraceRay {
    double origin[3];
    double direction[3];
    float originF[3];
    float directionF[3];
    float absDirectionF[3];
    float directionNorm1F; // |dx| + |dy| + |dz|
    const SDTreeFace* skip;
};

// The exact face test: the ray meets the face's plane at t = (n . (A - o)) / (n . d), inside
// the triangle when the barycentric weights u (of B) and v (of C) are in range. Edges count as
// inside. Returns true, and updates best, on a hit nearer than best inside (lo, hi).
//
// Never inlined: the leaf kernels run with fused multiply-add available, and this double
// arithmetic must round exactly as written whichever kernel calls it.
[[gnu::noinline]] bool intersectLane(const SDLeafGroup& g, int k, const TraceRay& ray, double lo,
                                     double hi, double& best, float& bu, float& bv) {
    const double* d = ray.direction;
    // e1 ^ e2 in single precision, as the face's normal was made.
    const double nx = g.e1y[k] * g.e2z[k] - g.e1z[k] * g.e2y[k];
    const double ny = g.e1z[k] * g.e2x[k] - g.e1x[k] * g.e2z[k];
    const double nz = g.e1x[k] * g.e2y[k] - g.e1y[k] * g.e2x[k];
    const double dn = nx * d[0] + ny * d[1] + nz * d[2];
    if (dn > -kParallel && dn < kParallel)
        return false;
    const double wx = g.ax[k] - ray.origin[0];
    const double wy = g.ay[k] - ray.origin[1];
    const double wz = g.az[k] - ray.origin[2];
    const double t = (nx * wx + ny * wy + nz * wz) / dn;
    if (!(t > lo && t < hi && t < best))
        return false;
    // c = w ^ d
    const double cx = wy * d[2] - wz * d[1];
    const double cy = wz * d[0] - wx * d[2];
    const double cz = wx * d[1] - wy * d[0];
    const double u = (g.e2x[k] * cx + g.e2y[k] * cy + g.e2z[k] * cz) / dn;
    if (u < 0.0 || u > 1.0)
        return false;
    const double v = -(g.e1x[k] * cx + g.e1y[k] * cy + g.e1z[k] * cz) / dn;
    if (v < 0.0 || u + v > 1.0)
        return false;
    best = t;
    bu = static_cast<float>(u);
    bv = static_cast<float>(v);
    return true;
}

// The leaf kernel. Eight faces at a time, a single-precision prefilter rejects the faces that
// the exact test would certainly reject; the others (usually none, or the one hit) go through
// the exact test in the leaf's order, so the answer is the one the exact test alone gives.
//
// Why the rejections are certain. All inputs are floats, so the double arithmetic of the
// exact test is within a few 2^-53 of the true values, and the single-precision values below
// are within bounds that the kernel computes alongside them (written E, each at least 16 units
// of 2^-24 of the sum of the magnitudes that enter the value, where the rounding itself costs
// at most about 6, plus a floor for underflow):
//   dn = n . d        |error| <= E_dn  = 16u sum |n_i| |d_i|
//   num = n . (A - o)  |error| <= E_num = 16u sum |n_i| |w_i|
//   x = e2 . c, y = e1 . c with c = w ^ d, |c_i| <= max|w_i| * sum|d_i| =: M
//                     |error| <= E_x = 16u |e2|_1 M, E_y = 16u |e1|_1 M
// Once |dn| > E_dn the sign s of the exact dn is known and |dn| lies in D -+ E_dn (D = |dn|);
// the exact u = x / dn, v = -y / dn and t = num / dn are then compared through their signed
// numerators X = s x, Y = s y, N = s num against D, with a further 16u of the magnitudes in
// every comparison for the rounding of the comparison itself and of the exact test's own
// divisions (lanes::certainlyMissed). A lane whose values are not finite is never rejected.
using lanes::I8;
using lanes::V8;

// A float at or below (above) x, one step beyond the float nearest to x (which is at most half
// a step away), so that nothing hangs on the coin toss of which side of x that float lies.
// Beyond the float range the answer is an infinity.
inline float floatAtOrBelow(double x) {
    constexpr double kMax = std::numeric_limits<float>::max();
    return floatStepDown(static_cast<float>(std::clamp(x, -kMax, kMax)));
}
inline float floatAtOrAbove(double x) {
    constexpr double kMax = std::numeric_limits<float>::max();
    return floatStepUp(static_cast<float>(std::clamp(x, -kMax, kMax)));
}

// One coordinate of e1 ^ e2: the difference of the products a b and c d, each rounded first
// also where the kernel runs with fused multiply-add, so that the lanes' normals are the faces'
// normals to the bit, which the error bounds below take as exact.
template <class Mask>
[[gnu::always_inline]] inline void crossCoordinate(const V8& a, const V8& b, const V8& c,
                                                   const V8& d, V8& out) {
#if defined(__clang__)
#pragma clang fp contract(off)
    static_cast<void>(Mask::kFusedMultiplyAdd); // nothing is fused against the pragma
    out = a * b - c * d;
#else
    V8 p = a * b, q = c * d;
    if constexpr (Mask::kFusedMultiplyAdd)
        __asm__("" : "+x"(p), "+x"(q));
    out = p - q;
#endif
}

template <class Mask>
[[gnu::always_inline]] inline bool
testLeaf(const SDLeafGroup* groups, const SDTreeFace* const* faces, int count, const TraceRay& ray,
         double lo, double hi, double& best, float& bu, float& bv, const SDTreeFace*& bestFace) {
    constexpr float kRound = 16.0f / 16777216.0f; // 16 units of 2^-24
    constexpr float kFloor = 1e-44f;              // underflow of a product, with margin
    constexpr float kMagnitudeFloor = 1e-37f;
    const V8 zero = {};
    const I8 absMask = I8{} + 0x7fffffff;

    const V8 ox = zero + ray.originF[0], oy = zero + ray.originF[1], oz = zero + ray.originF[2];
    const V8 dx = zero + ray.directionF[0], dy = zero + ray.directionF[1],
             dz = zero + ray.directionF[2];
    const V8 adx = zero + ray.absDirectionF[0], ady = zero + ray.absDirectionF[1],
             adz = zero + ray.absDirectionF[2];
    const V8 dNorm1 = zero + ray.directionNorm1F;

    float loF = floatAtOrBelow(lo);
    float hbF = floatAtOrAbove(std::min(hi, best));
    bool found = false;

    const SDLeafGroup* group = groups;
    for (int first = 0; first < count; first += SDLeafGroup::kLanes, group++) {
        const SDLeafGroup& g = *group;
        const V8 wx = *reinterpret_cast<const V8*>(g.ax) - ox;
        const V8 wy = *reinterpret_cast<const V8*>(g.ay) - oy;
        const V8 wz = *reinterpret_cast<const V8*>(g.az) - oz;
        const V8 e1x = *reinterpret_cast<const V8*>(g.e1x);
        const V8 e1y = *reinterpret_cast<const V8*>(g.e1y);
        const V8 e1z = *reinterpret_cast<const V8*>(g.e1z);
        const V8 e2x = *reinterpret_cast<const V8*>(g.e2x);
        const V8 e2y = *reinterpret_cast<const V8*>(g.e2y);
        const V8 e2z = *reinterpret_cast<const V8*>(g.e2z);
        V8 nx, ny, nz;
        crossCoordinate<Mask>(e1y, e2z, e1z, e2y, nx);
        crossCoordinate<Mask>(e1z, e2x, e1x, e2z, ny);
        crossCoordinate<Mask>(e1x, e2y, e1y, e2x, nz);
        const V8 dn = nx * dx + ny * dy + nz * dz;
        const V8 cx = wy * dz - wz * dy;
        const V8 cy = wz * dx - wx * dz;
        const V8 cz = wx * dy - wy * dx;
        const V8 x = e2x * cx + e2y * cy + e2z * cz;
        const V8 y = e1x * cx + e1y * cy + e1z * cz;

        // Error bounds.
        const V8 anx = (V8)((I8)nx & absMask), any = (V8)((I8)ny & absMask),
                 anz = (V8)((I8)nz & absMask);
        const V8 awx = (V8)((I8)wx & absMask), awy = (V8)((I8)wy & absMask),
                 awz = (V8)((I8)wz & absMask);
        const V8 eDn = kRound * (anx * adx + any * ady + anz * adz) + kFloor;
        const V8 wxy = awx > awy ? awx : awy;
        const V8 wMax = wxy > awz ? wxy : awz;
        const V8 m = kRound * (wMax * dNorm1 + kMagnitudeFloor);
        const V8 e1Norm =
            (V8)((I8)e1x & absMask) + (V8)((I8)e1y & absMask) + (V8)((I8)e1z & absMask);
        const V8 e2Norm =
            (V8)((I8)e2x & absMask) + (V8)((I8)e2y & absMask) + (V8)((I8)e2z & absMask);
        const V8 eX = e2Norm * m + kFloor;
        const V8 eY = e1Norm * m + kFloor;

        // Most groups have no lane whose u and v are not certainly out of range: those skip
        // the test of t.
        unsigned laneMask = 0xffu;
        if (count - first < SDLeafGroup::kLanes)
            laneMask = (1u << (count - first)) - 1u;
        I8 outside;
        lanes::certainlyOutside(dn, x, y, eDn, eX, eY, kRound, outside);
        if (!(~Mask::bits(outside) & laneMask))
            continue;

        const V8 num = nx * wx + ny * wy + nz * wz;
        const V8 eNum = kRound * (anx * awx + any * awy + anz * awz) + kFloor;
        I8 missed;
        lanes::certainlyMissed({dn, num, x, y, eDn, eNum, eX, eY}, loF, hbF, kRound, missed);
        unsigned bits = ~Mask::bits(missed) & laneMask;

        // The exact test for the lanes kept, in order.
        while (bits) {
            const int k = __builtin_ctz(bits);
            bits &= bits - 1;
            const SDTreeFace* face = faces[first + k];
            if (face != ray.skip && intersectLane(g, k, ray, lo, hi, best, bu, bv)) {
                bestFace = face;
                found = true;
                hbF = floatAtOrAbove(std::min(hi, best));
            }
        }
    }
    return found;
}

// The kernels a processor can run: eight lanes in one AVX2 register where the processor has
// it, in two SSE registers on any x86-64, in plain code elsewhere.
#if ORVO_LANES_X86
[[gnu::target("avx2,fma")]] bool testLeafAvx2(const SDLeafGroup* groups,
                                              const SDTreeFace* const* faces, int count,
                                              const TraceRay& ray, double lo, double hi,
                                              double& best, float& bu, float& bv,
                                              const SDTreeFace*& bestFace) {
    return testLeaf<lanes::AvxMask>(groups, faces, count, ray, lo, hi, best, bu, bv, bestFace);
}

bool testLeafSse(const SDLeafGroup* groups, const SDTreeFace* const* faces, int count,
                 const TraceRay& ray, double lo, double hi, double& best, float& bu, float& bv,
                 const SDTreeFace*& bestFace) {
    return testLeaf<lanes::SseMask>(groups, faces, count, ray, lo, hi, best, bu, bv, bestFace);
}

#endif

inline bool testLeafFaces(const SDLeafGroup* groups, const SDTreeFace* const* faces, int count,
                          const TraceRay& ray, double lo, double hi, double& best, float& bu,
                          float& bv, const SDTreeFace*& bestFace) {
#if ORVO_LANES_X86
    if (lanes::kHasAvx2)
        return testLeafAvx2(groups, faces, count, ray, lo, hi, best, bu, bv, bestFace);
    return testLeafSse(groups, faces, count, ray, lo, hi, best, bu, bv, bestFace);
#else
    return testLeaf<lanes::GenericMask>(groups, faces, count, ray, lo, hi, best, bu, bv, bestFace);
#endif
}

} // namespace

bool SDTree::intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                          const SDTreeFace* skip, SDTreeHit& hit) const {
    if (nodeCount_ == 0 || !(tmin <= tmax))
        return false;
    // A ray that does not move along some axis is tested against whole boxes on that axis,
    // which needs each node's cell; so does a tree whose root is not tighter than its cell on
    // every side (see traverse).
    const bool zeroAxis = !(std::fabs(direction.x) >= kZeroDirection) ||
                          !(std::fabs(direction.y) >= kZeroDirection) ||
                          !(std::fabs(direction.z) >= kZeroDirection);
    if (zeroAxis || !rootTighterEverywhere_)
        return traverse<true>(origin, direction, tmin, tmax, skip, hit);
    return traverse<false>(origin, direction, tmin, tmax, skip, hit);
}

// The traversal, front to back. Before a node is entered, the ray's interval is clipped against
// the sides of its box that are tighter than its cell. On an axis the ray moves along only
// those can cut the interval: the others are the cell's, planes the interval was clipped at
// higher up by the same arithmetic (split planes through the choice of children, tighter sides
// of ancestors by their clipping, and the root's cell sides do not exist when the root is
// tighter everywhere).
//
// With kTrackCells the traversal also carries each node's cell, so that it knows the node's
// whole box: on an axis the ray does not move along the origin must lie inside the box's slab
// (clipping it with the huge inverse would empty the interval when the origin lies exactly in
// one of the box's planes), and when the root is not tighter than its cell on some side, both
// sides of an axis are clipped wherever one is tighter.
template <bool kTrackCells>
bool SDTree::traverse(const Point3& origin, const Point3& direction, double tmin, double tmax,
                      const SDTreeFace* skip, SDTreeHit& hit) const {
    TraceRay ray;
    ray.skip = skip;
    double inverse[3];
    int dirClass[3]; // 0 positive, 1 zero or negative
    // Where a node with every side keeps the coordinates of axis a's near and far side among
    // its six (the low sides of x to z, then the high ones).
    int nearValue[3], farValue[3];
    bool zeroAxis[3];
    std::uint32_t nearSides = 0; // the side bits of the sides that raise tmin
    // The origin and the inverse direction by the bit number of a side bit (16-18 the low
    // sides of x-z, 20-22 the high ones), so that a side clips without finding its axis.
    double sideOrigin[23], sideInverse[23];
#pragma GCC unroll 3
    for (int a = 0; a < 3; a++) {
        const double d = direction[a];
        ray.origin[a] = origin[a];
        ray.direction[a] = d;
        ray.originF[a] = origin[a];
        ray.directionF[a] = direction[a];
        ray.absDirectionF[a] = std::fabs(direction[a]);
        zeroAxis[a] = !(std::fabs(d) >= kZeroDirection);
        // Without kTrackCells the ray moves along every axis (see intersectRay).
        if constexpr (kTrackCells)
            inverse[a] = !zeroAxis[a] ? 1.0 / d : d > 0.0 ? kHugeInverse : -kHugeInverse;
        else
            inverse[a] = 1.0 / d;
        dirClass[a] = d > 0.0 ? 0 : 1;
        nearValue[a] = dirClass[a] == 0 ? a : 3 + a;
        farValue[a] = dirClass[a] == 0 ? 3 + a : a;
        nearSides |= dirClass[a] == 0 ? sideMinBit(a) : sideMaxBit(a);
    }
    if constexpr (!kTrackCells) {
        for (int a = 0; a < 3; a++) {
            sideOrigin[16 + a] = sideOrigin[20 + a] = ray.origin[a];
            sideInverse[16 + a] = sideInverse[20 + a] = inverse[a];
        }
    }
    ray.directionNorm1F = ray.absDirectionF[0] + ray.absDirectionF[1] + ray.absDirectionF[2];
    const double initialMin = tmin;
    const double initialMax = tmax;

    double best = 1e30;
    const SDTreeFace* bestFace = nullptr;
    float bestU = 0.0f, bestV = 0.0f;

    struct Entry {
        const SDTreeNode* node;
        double tmin, tmax;
    };
    struct CellEntry : Entry {
        Box cell;
    };
    using StackEntry = std::conditional_t<kTrackCells, CellEntry, Entry>;
    StackEntry stack[kStackSize];
    StackEntry* top = stack; // the next free entry
    Box cell; // with kTrackCells: the current node's cell (the root's is the inverted box)

    const SDTreeNode* nodes = nodes_.get();
    const SDTreeNode* empty = nodes + nodeCount_;
    const float* sideValues = sideValues_.get();
    const SDTreeNode* current = nodes;
    for (;;) {
        const SDTreeNode& node = *current;
        const bool leaf = node.isLeaf();
        // The side below is at hand in the next node; ask early for the one above, and for the
        // one above the next node, which is the grandchild on the way down below and then
        // above (for a leaf the same field gives a line near the nodes, which costs less than
        // telling the two apart here).
        __builtin_prefetch(nodes + node.above);
        __builtin_prefetch(nodes + current[1].above);
        bool visit = true;
        Box box; // with kTrackCells: the node's box

        if constexpr (kTrackCells) {
            box = cell;
            const std::uint32_t sides = node.flags & kSideBits;
            const float* values = node.sideCount() == 1 ? &node.side : sideValues + node.firstSide;
            for (std::uint32_t rest = sides; rest; rest &= rest - 1) {
                const int bit = __builtin_ctz(rest) - 16;
                (bit & 4 ? box.max : box.min)[bit & 3] = *values++;
            }
            for (int a = 0; a < 3; a++) {
                if (!(sides & (sideMinBit(a) | sideMaxBit(a))))
                    continue;
                if (zeroAxis[a]) {
                    if (ray.origin[a] < box.min[a] || ray.origin[a] > box.max[a]) {
                        visit = false;
                        break;
                    }
                    continue;
                }
                const double nearPlane = dirClass[a] == 0 ? box.min[a] : box.max[a];
                const double farPlane = dirClass[a] == 0 ? box.max[a] : box.min[a];
                const double nearT = (nearPlane - ray.origin[a]) * inverse[a];
                const double farT = (farPlane - ray.origin[a]) * inverse[a];
                if (!(tmin >= nearT))
                    tmin = nearT;
                if (tmax > farT)
                    tmax = farT;
                if (tmax * kClipAccept < tmin) {
                    visit = false;
                    break;
                }
            }
        } else if (std::uint32_t sides = node.flags & kSideBits) {
            // The side field read once, as the float of the one side that most nodes have; a
            // node with more takes the index of its first from the same bits.
            const float side = node.side;
            auto clipSide = [&](unsigned bit, float value) { // the side bit's number
                const double t = (double(value) - sideOrigin[bit]) * sideInverse[bit];
                if (nearSides >> bit & 1)
                    tmin = t > tmin ? t : tmin;
                else
                    tmax = t < tmax ? t : tmax;
            };
            const std::uint32_t rest = sides & (sides - 1);
            if (!rest) {
                // One side (most nodes): whether it raises tmin is its bit among nearSides.
                const unsigned bit = static_cast<unsigned>(__builtin_ctz(sides));
                const double t = (double(side) - sideOrigin[bit]) * sideInverse[bit];
                if (sides & nearSides)
                    tmin = t > tmin ? t : tmin;
                else
                    tmax = t < tmax ? t : tmax;
            } else if (sides == kSideBits) {
                // Every side (the root, and the empty node): the near and the far side of
                // each axis without asking which is which. The sides' order does not matter,
                // as each clip takes a maximum or a minimum.
                const float* values = sideValues + std::bit_cast<std::uint32_t>(side);
#pragma GCC unroll 3
                for (int a = 0; a < 3; a++) {
                    const double nearT =
                        (double(values[nearValue[a]]) - ray.origin[a]) * inverse[a];
                    const double farT = (double(values[farValue[a]]) - ray.origin[a]) * inverse[a];
                    tmin = nearT > tmin ? nearT : tmin;
                    tmax = farT < tmax ? farT : tmax;
                }
            } else {
                // Two sides (most nodes with more than one) without a loop; more are rare.
                const float* values = sideValues + std::bit_cast<std::uint32_t>(side);
                clipSide(static_cast<unsigned>(__builtin_ctz(sides)), values[0]);
                clipSide(static_cast<unsigned>(__builtin_ctz(rest)), values[1]);
                values += 2;
                for (sides = rest & (rest - 1); sides; sides &= sides - 1)
                    clipSide(static_cast<unsigned>(__builtin_ctz(sides)), *values++);
            }
            if (tmax * kClipAccept < tmin)
                visit = false;
        }

        if (visit) {
            if (leaf) {
                // Ask for the whole leaf at once rather than line by line. A leaf has at least
                // one group, and a group (288 bytes at a multiple of 32) spans five lines; the
                // face pointers of a group fill one line.
                const SDLeafGroup* groups = leafGroups_.get() + node.firstGroup;
                const char* bytes = reinterpret_cast<const char*>(groups);
                const SDTreeFace* const* entries =
                    leafFaces_.get() + std::size_t{node.firstGroup} * SDLeafGroup::kLanes;
                const char* entryBytes = reinterpret_cast<const char*>(entries);
                static_assert(sizeof(SDLeafGroup) == 288 && alignof(SDLeafGroup) == 32);
                static_assert(sizeof(SDTreeFace*) * SDLeafGroup::kLanes == 64);
                for (int line = 0; line < 5; line++)
                    __builtin_prefetch(bytes + 64 * line);
                __builtin_prefetch(entryBytes);
                const unsigned groupCount =
                    (static_cast<unsigned>(node.faceCount) + SDLeafGroup::kLanes - 1) /
                    SDLeafGroup::kLanes;
                if (groupCount > 1) {
                    // Two groups (576 bytes) span at most ten lines; any further ones up to the
                    // line of the last byte.
                    for (int line = 5; line < 10; line++)
                        __builtin_prefetch(bytes + 64 * line);
                    __builtin_prefetch(entryBytes + 64);
                    if (groupCount > 2) {
                        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(bytes);
                        const std::uintptr_t last = first + groupCount * sizeof(SDLeafGroup) - 1;
                        for (std::uintptr_t line = first + 10 * 64; line < last + 64; line += 64)
                            __builtin_prefetch(reinterpret_cast<const void*>(line));
                        for (unsigned k = 2; k < groupCount; k++)
                            __builtin_prefetch(entryBytes + 64 * k);
                    }
                }
                const double lo = std::max(widenLow(tmin), initialMin);
                const double hi = std::min(widenHigh(tmax), initialMax);
                testLeafFaces(groups, entries, node.faceCount, ray, lo, hi, best, bestU, bestV,
                              bestFace);
                // Nodes come front to back: nothing later can be nearer than a hit inside
                // this node's interval.
                if (bestFace && tmax >= best)
                    break;
            } else {
                const int a = node.axis();
                const double t = (node.split - ray.origin[a]) * inverse[a];
                const SDTreeNode* below = node.flags & kNodeBelow ? current + 1 : empty;
                const SDTreeNode* above = nodes + node.above;
                const SDTreeNode* nearChild = dirClass[a] == 0 ? below : above;
                const SDTreeNode* farChild = dirClass[a] == 0 ? above : below;
                // The children's cells: the box cut at the split.
                Box nearCell, farCell;
                if constexpr (kTrackCells) {
                    nearCell = farCell = box;
                    (dirClass[a] == 0 ? nearCell.max : nearCell.min)[a] = node.split;
                    (dirClass[a] == 0 ? farCell.min : farCell.max)[a] = node.split;
                }
                // A missing child is the empty node, which is left at once.
                if (t >= tmax) {
                    current = nearChild;
                    if constexpr (kTrackCells)
                        cell = nearCell;
                } else if (t > tmin) {
                    if constexpr (kTrackCells)
                        *top++ = {{farChild, t, tmax}, farCell};
                    else
                        *top++ = {farChild, t, tmax};
                    tmax = t;
                    current = nearChild;
                    if constexpr (kTrackCells)
                        cell = nearCell;
                } else {
                    current = farChild;
                    if constexpr (kTrackCells)
                        cell = farCell;
                }
                continue;
            }
        }

        if (top == stack)
            break;
        --top;
        current = top->node;
        tmin = top->tmin;
        tmax = top->tmax;
        if constexpr (kTrackCells)
            cell = top->cell;
    }

    if (!bestFace)
        return false;
    hit.t = best;
    hit.face = bestFace;
    hit.u = bestU;
    hit.v = bestV;
    hit.w = 1.0f - bestU - bestV;
    return true;
}
