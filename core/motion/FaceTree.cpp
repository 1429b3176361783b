#include "core/motion/FaceTree.h"

#include <algorithm>
#include <cmath>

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

} // namespace

FaceTree::FaceTree() : MovingFaceTree(true, kMinNormal, kFaceRecordBytes, kNodeRecordBytes) {}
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
                // Ask for all the leaf's faces (two cache lines each) before testing the first.
                for (int i = 0; i < node->faceCount; i++) {
                    const char* bytes = reinterpret_cast<const char*>(node->faces[i]);
                    __builtin_prefetch(bytes);
                    __builtin_prefetch(bytes + sizeof(MovingFace) - 1);
                }
                for (int i = 0; i < node->faceCount; i++) {
                    const MovingFace* f = node->faces[i];
                    double ft, fu, fv;
                    if (f != skip &&
                        testFace(*f, ray.origin, ray.dir, t, leafLo, leafHi, best, ft, fu, fv)) {
                        best = ft;
                        bestFace = f;
                        bestU = fu;
                        bestV = fv;
                    }
                }
                for (int k = 0; k < 3; k++)
                    frame[k] = ray.origin[k];
                if (bestFace && hi >= best)
                    break;
            } else {
                const int a = node->axis();
                const double ts = (node->split - frame[a]) * ray.inverse[a];
                const SpaceTimeNode* nearChild;
                const SpaceTimeNode* farChild;
                if (ray.dirClass[a] == 2) {
                    nearChild = node->split <= frame[a] ? node->above : node->below;
                    farChild = nullptr;
                    node = nearChild;
                    if (node)
                        continue;
                } else {
                    nearChild = ray.dirClass[a] == 0 ? node->below : node->above;
                    farChild = ray.dirClass[a] == 0 ? node->above : node->below;
                    const SpaceTimeNode* next;
                    if (ts >= hi) {
                        next = nearChild;
                    } else if (ts > lo) {
                        if (farChild) {
                            __builtin_prefetch(farChild);
                            stack[top++] = {farChild, ts, hi, {frame[0], frame[1], frame[2]}};
                        }
                        hi = ts;
                        next = nearChild;
                    } else {
                        next = farChild;
                    }
                    if (next) {
                        node = next;
                        continue;
                    }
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
