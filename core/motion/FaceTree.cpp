#include "core/motion/FaceTree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/FloatSteps.h"
#include "core/geometry/LaneFaceTest.h"

namespace {

constexpr std::size_t kFaceRecordBytes = 92;
constexpr std::size_t kNodeRecordBytes = 72;
constexpr float kMinNormal = 1e-12f;
constexpr double kWidenLow = static_cast<double>(0.9999f);
constexpr double kWidenHigh = static_cast<double>(1.0001f);

double widenLow(double t) {
    return t >= 0.0 ? t * kWidenLow : t * kWidenHigh;
}
double widenHigh(double t) {
    return t >= 0.0 ? t * kWidenHigh : t * kWidenLow;
}

// The face test of intersectFace, inline for the traversal. It computes what planeHit and
// insideTriangle do, the same numbers, but first gives up on a face whose weights, still
// multiplied by the determinant, lie plainly outside the triangle: that needs no division.
// The margins keep the early test wider than the exact one, so it only spares work.
inline bool testFace(const MovingFace& face, const double o[3], const double d[3], double time,
                     double lo, double hi, double best, double& t, double& u, double& v) {
    if (time < face.t0 || time > face.t1)
        return false;
    FaceAtTime f;
    faceAtTime(face, time, f);
    const double det = f.n[0] * d[0] + f.n[1] * d[1] + f.n[2] * d[2];
    const double size = std::fabs(det);
    if (!(size >= 1e-12))
        return false;
    const double w[3] = {f.a[0] - o[0], f.a[1] - o[1], f.a[2] - o[2]};
    const double c[3] = {w[1] * d[2] - w[2] * d[1], w[2] * d[0] - w[0] * d[2],
                         w[0] * d[1] - w[1] * d[0]};
    const double uDet = f.e2[0] * c[0] + f.e2[1] * c[1] + f.e2[2] * c[2];
    const double vDet = -(f.e1[0] * c[0] + f.e1[1] * c[1] + f.e1[2] * c[2]);
    // u = uDet / det >= 0 and <= 1, v = vDet / det >= 0, with room for the division's rounding.
    // One branch for the three (their outcome is hard to foresee).
    const double sign = std::copysign(1.0, det);
    const bool plausible = (sign * uDet >= -1e-300 * size) & (sign * uDet <= size * (1.0 + 1e-12)) &
                           (sign * vDet >= -1e-300 * size);
    if (!plausible)
        return false;
    u = uDet / det;
    v = vDet / det;
    if (!insideTriangle(u, v))
        return false;
    t = (f.n[0] * w[0] + f.n[1] * w[1] + f.n[2] * w[2]) / det;
    return t >= lo && t <= hi && t < best;
}

// The leaf kernel. Eight faces at a time (FaceLanes), a single-precision prefilter rejects the
// faces that the exact test (testFace) would certainly reject; the others (usually none, or the
// one hit) go through the exact test in the leaf's order, so the answer is the one the exact
// test alone gives.
//
// Why the rejections are certain. The face's time test is the exact one (floats compared as
// floats). The rest is testFace's arithmetic in single precision: s = (time - t0) scale, the
// first vertex and edges at s, n = e1 ^ e2, w = A - o and c = w ^ d with the ray's direction
// rounded to floats. Its inputs then differ from the exact ones by at most a few units of
// 2^-24 of their magnitudes (|a| + |s| |da| for the first vertex, |e| + |s| |de| for an edge,
// that plus |o| for w, |d| for the direction; 0 <= s <= 1 within roundings), and each value
// below from the exact one by at most about 19 units of the same sums of products of
// magnitudes. With the lanes' size bounds S_A, S_1 and S_2 of the first vertex and edges
// (FaceLanes), W = S_A + |o|_1 and the bounds E taking 48 units:
//   dn = n . d        E_dn  = 48u S_1 S_2 |d|_1
//   num = n . w       E_num = 48u S_1 S_2 W
//   x = e2 . c        E_x   = 48u S_2 W |d|_1     (c = w ^ d)
//   y = e1 . c        E_y   = 48u S_1 W |d|_1
// plus a floor for underflow; lanes::certainlyMissed decides from them, with a further 48u of
// the magnitudes in every comparison.
using lanes::I8;
using lanes::V8;

// The ray as the kernel reads it: the query's time and the origin and direction in floats.
struct LaneRay {
    float time;
    float origin[3], direction[3];
    float originNorm1, directionNorm1; // sum_k |origin_k|, sum_k |direction_k|
};

// The nearest hit of a leaf so far.
struct LeafBest {
    double t;
    const MovingFace* face;
    double u, v;
};

inline const V8& row(const float* r) { return *reinterpret_cast<const V8*>(r); }

template <class Mask>
[[gnu::always_inline]] inline void
testLanes(const FaceLanes* groups, const MovingFace* const* faces, int count, const LaneRay& lr,
          const SpaceTimeRay& ray, double time, double lo, double hi, const MovingFace* skip,
          LeafBest& best) {
    constexpr float kRound = 48.0f / 16777216.0f; // 48 units of 2^-24
    constexpr float kFloor = 1e-44f;              // underflow of a product, with margin
    constexpr float kMagnitudeFloor = 1e-37f;
    const V8 zero = {};
    const V8 tv = zero + lr.time;
    V8 o[3], d[3];
    for (int k = 0; k < 3; k++) {
        o[k] = zero + lr.origin[k];
        d[k] = zero + lr.direction[k];
    }
    const V8 oNorm1 = zero + lr.originNorm1;
    const V8 dNorm1 = zero + lr.directionNorm1;
    const float loF = floatBelow(lo);
    float hbF = floatAbove(std::min(hi, best.t));

    for (int first = 0; first < count; first += FaceLanes::kLanes) {
        const FaceLanes& g = groups[first / FaceLanes::kLanes];
        const V8 t0 = row(g.t0), t1 = row(g.t1);
        const I8 inTime = (tv >= t0) & (tv <= t1);
        const V8 sv = (tv - t0) * row(g.scale);

        // The face at the time.
        V8 e1[3], e2[3], w[3];
        for (int k = 0; k < 3; k++) {
            e1[k] = row(g.e1[k]) + sv * row(g.de1[k]);
            e2[k] = row(g.e2[k]) + sv * row(g.de2[k]);
            w[k] = (row(g.a[k]) + sv * row(g.da[k])) - o[k];
        }
        const V8 nx = e1[1] * e2[2] - e1[2] * e2[1];
        const V8 ny = e1[2] * e2[0] - e1[0] * e2[2];
        const V8 nz = e1[0] * e2[1] - e1[1] * e2[0];
        const V8 dn = nx * d[0] + ny * d[1] + nz * d[2];
        const V8 num = nx * w[0] + ny * w[1] + nz * w[2];
        const V8 cx = w[1] * d[2] - w[2] * d[1];
        const V8 cy = w[2] * d[0] - w[0] * d[2];
        const V8 cz = w[0] * d[1] - w[1] * d[0];
        const V8 x = e2[0] * cx + e2[1] * cy + e2[2] * cz;
        const V8 y = e1[0] * cx + e1[1] * cy + e1[2] * cz;

        // Error bounds.
        const V8 s1 = row(g.sizeE1), s2 = row(g.sizeE2);
        const V8 sizeW = row(g.sizeA) + oNorm1;
        const V8 s12 = kRound * (s1 * s2);
        const V8 eDn = s12 * dNorm1 + kFloor;
        const V8 eNum = s12 * sizeW + kFloor;
        const V8 m = kRound * (sizeW * dNorm1 + kMagnitudeFloor);
        const V8 eX = s2 * m + kFloor;
        const V8 eY = s1 * m + kFloor;

        I8 missed;
        lanes::certainlyMissed({dn, num, x, y, eDn, eNum, eX, eY}, loF, hbF, kRound, missed);
        const I8 keep = inTime & ~missed;

        unsigned bits = Mask::bits(keep);
        const int used = std::min(count - first, FaceLanes::kLanes);
        bits &= (1u << used) - 1u;

        // The exact test for the lanes kept, in order, on the lanes' copy of the face (the
        // same numbers as its record, which then need not be read).
        while (bits) {
            const int k = __builtin_ctz(bits);
            bits &= bits - 1;
            const MovingFace* f = faces[first + k];
            if (f == skip)
                continue;
            MovingFace copy;
            for (int c = 0; c < 3; c++) {
                copy.a[c] = g.a[c][k];
                copy.e1[c] = g.e1[c][k];
                copy.e2[c] = g.e2[c][k];
                copy.da[c] = g.da[c][k];
                copy.de1[c] = g.de1[c][k];
                copy.de2[c] = g.de2[c][k];
            }
            copy.t0 = g.t0[k];
            copy.t1 = g.t1[k];
            copy.scale = g.scale[k];
            double ft, fu, fv;
            if (testFace(copy, ray.origin, ray.dir, time, lo, hi, best.t, ft, fu, fv)) {
                best = {ft, f, fu, fv};
                hbF = floatAbove(std::min(hi, best.t));
            }
        }
    }
}

// The kernels a processor can run: eight lanes in one AVX2 register where the processor has
// it, in two SSE registers on any x86-64, in plain code elsewhere.
#if ORVO_LANES_X86
[[gnu::target("avx2,fma")]] void testLanesAvx2(const FaceLanes* groups,
                                               const MovingFace* const* faces, int count,
                                               const LaneRay& lr, const SpaceTimeRay& ray,
                                               double time, double lo, double hi,
                                               const MovingFace* skip, LeafBest& best) {
    testLanes<lanes::AvxMask>(groups, faces, count, lr, ray, time, lo, hi, skip, best);
}

void testLanesSse(const FaceLanes* groups, const MovingFace* const* faces, int count,
                  const LaneRay& lr, const SpaceTimeRay& ray, double time, double lo, double hi,
                  const MovingFace* skip, LeafBest& best) {
    testLanes<lanes::SseMask>(groups, faces, count, lr, ray, time, lo, hi, skip, best);
}

#endif

inline void testLeafFaces(const FaceLanes* groups, const MovingFace* const* faces, int count,
                          const LaneRay& lr, const SpaceTimeRay& ray, double time, double lo,
                          double hi, const MovingFace* skip, LeafBest& best) {
#if ORVO_LANES_X86
    if (lanes::kHasAvx2)
        return testLanesAvx2(groups, faces, count, lr, ray, time, lo, hi, skip, best);
    return testLanesSse(groups, faces, count, lr, ray, time, lo, hi, skip, best);
#else
    return testLanes<lanes::GenericMask>(groups, faces, count, lr, ray, time, lo, hi, skip, best);
#endif
}

} // namespace

FaceTree::FaceTree()
    : MovingFaceTree(true, true, kMinNormal, kFaceRecordBytes, kNodeRecordBytes) {}
FaceTree::~FaceTree() = default;

bool FaceTree::intersectFace(const MovingFace& face, const double origin[3], const double dir[3],
                             double time, double lo, double hi, double best, double& t, double& u,
                             double& v) {
    return testFace(face, origin, dir, time, lo, hi, best, t, u, v);
}

bool FaceTree::intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                            float time, FaceTreeHit& hit, int, const MovingFace* skip) const {
    const SpaceTimeNode* node = tree_.root();
    if (!node || !std::isfinite(time))
        return false;
    SpaceTimeRay ray;
    double length;
    if (!ray.set(origin, direction, length))
        return false;
    const double initialMin = tmin * length;
    const double initialMax = tmax * length;
    if (!(initialMin <= initialMax))
        return false;
    double lo = initialMin, hi = initialMax;
    LaneRay laneRay;
    laneRay.time = time;
    laneRay.originNorm1 = laneRay.directionNorm1 = 0.0f;
    for (int k = 0; k < 3; k++) {
        laneRay.origin[k] = static_cast<float>(ray.origin[k]);
        laneRay.direction[k] = static_cast<float>(ray.dir[k]);
        laneRay.originNorm1 += std::fabs(laneRay.origin[k]);
        laneRay.directionNorm1 += std::fabs(laneRay.direction[k]);
    }

    struct Entry {
        const SpaceTimeNode* node;
        double tmin, tmax;
        double frame[3];
    };
    Entry stack[SpaceTimeTree::kStackSize];
    int top = 0;

    double frame[3] = {ray.origin[0], ray.origin[1], ray.origin[2]};
    double best = 1e30;
    const MovingFace* bestFace = nullptr;
    double bestU = 0, bestV = 0;
    const double t = time;

    for (;;) {
        bool visit = node != nullptr;
        if (visit && node->isMoving())
            for (int k = 0; k < 3; k++)
                frame[k] = ray.origin[k] - t * node->velocity[k];
        if (visit && (t < node->box.tmin || t > node->box.tmax))
            visit = false;
        if (visit)
            visit = clipToNode(*node, ray, frame, lo, hi);
        if (visit) {
            if (node->isLeaf()) {
                const double leafLo = std::max(widenLow(lo), initialMin);
                const double leafHi = std::min(widenHigh(hi), initialMax);
                // Every leaf of the face tree keeps its faces in lanes too.
                LeafBest leafBest{best, bestFace, bestU, bestV};
                testLeafFaces(node->lanes, node->faces, node->faceCount, laneRay, ray, t, leafLo,
                              leafHi, skip, leafBest);
                best = leafBest.t;
                bestFace = leafBest.face;
                bestU = leafBest.u;
                bestV = leafBest.v;
                for (int k = 0; k < 3; k++)
                    frame[k] = ray.origin[k];
                if (bestFace && hi >= best)
                    break;
            } else {
                const SpaceTimeStep step = stepThrough(*node, ray, frame, lo, hi);
                if (step.pushed) {
                    __builtin_prefetch(step.pushed);
                    stack[top++] = {step.pushed, step.pushedMin, step.pushedMax,
                                    {frame[0], frame[1], frame[2]}};
                }
                if (step.next) {
                    node = step.next;
                    continue;
                }
            }
        }
        if (top == 0)
            break;
        --top;
        node = stack[top].node;
        lo = stack[top].tmin;
        hi = stack[top].tmax;
        for (int k = 0; k < 3; k++)
            frame[k] = stack[top].frame[k];
    }

    if (!bestFace)
        return false;
    hit.face = bestFace;
    hit.t = best / length;
    hit.u = static_cast<float>(bestU);
    hit.v = static_cast<float>(bestV);
    hit.w = 1.0f - hit.u - hit.v;
    return true;
}
