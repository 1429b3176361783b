#include "core/motion/MBTree.h"

#include <algorithm>
#include <cmath>

#include "core/render/MotionHitList.h"

namespace {

constexpr std::size_t kFaceRecordBytes = 116;
constexpr std::size_t kNodeRecordBytes = 56;
constexpr float kMinNormal = 1e-6f;
constexpr double kEdgeLow = -1e-6;
constexpr double kEdgeHigh = 1.00000095;
constexpr double kParallel = 1e-12;
constexpr float kLeafLow = 0.9999f;
constexpr float kLeafHigh = 1.0001f;

// a s^2 + b s + c as the ray's view of one barycentric condition.
struct Quadratic {
    double a = 0, b = 0, c = 0;
    double at(double s) const { return (a * s + b) * s + c; }
};

// Roots of q in [lo, hi], at most two.
int roots(const Quadratic& q, double lo, double hi, double out[2]) {
    const double scale = std::max({std::fabs(q.a), std::fabs(q.b), std::fabs(q.c)});
    if (!(scale > 0.0))
        return 0;
    int n = 0;
    auto keep = [&](double r) {
        if (r >= lo && r <= hi)
            out[n++] = r;
    };
    if (std::fabs(q.a) > 1e-12 * scale) {
        const double disc = q.b * q.b - 4.0 * q.a * q.c;
        if (disc < 0.0)
            return 0;
        const double root = std::sqrt(disc);
        const double k = -0.5 * (q.b + (q.b >= 0.0 ? root : -root));
        if (k != 0.0) {
            keep(k / q.a);
            keep(q.c / k);
        } else {
            keep(0.0);
        }
    } else if (std::fabs(q.b) > 1e-12 * scale) {
        keep(-q.c / q.b);
    }
    return n;
}

// The three functions of the interval test, in s: N1 = e2(s) . q(s), N2 = -e1(s) . q(s) and
// D = (e1(s) ^ e2(s)) . d, with q(s) = (A(s) - o) ^ d; the barycentric weights are N1 / D and
// N2 / D.
struct Barycentrics {
    Quadratic n1, n2, det;
};

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Barycentrics barycentrics(const MBTreeFace& f, const double o[3], const double d[3]) {
    double w0[3], da[3], e1[3], e2[3], de1[3], de2[3];
    for (int k = 0; k < 3; k++) {
        w0[k] = static_cast<double>(f.a[k]) - o[k];
        da[k] = f.da[k];
        e1[k] = f.e1[k];
        e2[k] = f.e2[k];
        de1[k] = f.de1[k];
        de2[k] = f.de2[k];
    }
    double q0[3], q1[3];
    cross(w0, d, q0);
    cross(da, d, q1);
    Barycentrics b;
    b.n1 = {dot(de2, q1), dot(e2, q1) + dot(de2, q0), dot(e2, q0)};
    b.n2 = {-dot(de1, q1), -(dot(e1, q1) + dot(de1, q0)), -dot(e1, q0)};
    double c00[3], c01[3], c10[3], c11[3];
    cross(e1, e2, c00);
    cross(e1, de2, c01);
    cross(de1, e2, c10);
    cross(de1, de2, c11);
    b.det = {dot(c11, d), dot(c01, d) + dot(c10, d), dot(c00, d)};
    return b;
}

// Whether the ray passes through the triangle at s; a determinant below 1e-12 counts as not.
bool passesThrough(const Barycentrics& b, double s) {
    const double det = b.det.at(s);
    if (!(std::fabs(det) >= kParallel))
        return false;
    const double u = b.n1.at(s) / det, v = b.n2.at(s) / det;
    return u >= 0.0 && u <= 1.0 && v >= 0.0 && u + v <= 1.0;
}

// Inserts the face over the parts of [ta, tb] where its distance lies strictly inside the
// ray's distance interval. A face that crosses the ray's start or end during the stretch is
// cut there (found by bisection), so that what is inserted matches what the ray sees at every
// time of the stretch.
void insertInsideInterval(const MBTreeRay& ray, const MBTreeFace& face, float ta, float tb) {
    const double* o = ray.ray.origin;
    const double* d = ray.ray.dir;
    auto distance = [&](double t) { return motionFaceDistance(face, o, d, t, -1e30); };
    auto inside = [&](double x) { return x > ray.initialMin && x < ray.initialMax; };
    // The end of the inside part that starts at `from` and runs towards `to`.
    auto boundary = [&](double from, double to) {
        double in = from, out = to;
        for (int i = 0; i < 40; i++) {
            const double m = (in + out) * 0.5;
            (inside(distance(m)) ? in : out) = m;
        }
        return in;
    };
    auto insert = [&](double a, double b) {
        const float fa = static_cast<float>(a), fb = static_cast<float>(b);
        if (fb > fa)
            ray.hits->insert(o, d, &face, fa, fb, static_cast<float>(distance(fa)),
                             static_cast<float>(distance(fb)));
    };
    const double da = distance(ta), db = distance(tb);
    const bool inA = inside(da), inB = inside(db);
    if (inA && inB) {
        ray.hits->insert(o, d, &face, ta, tb, static_cast<float>(da), static_cast<float>(db));
    } else if (inA) {
        insert(ta, boundary(ta, tb));
    } else if (inB) {
        insert(boundary(tb, ta), tb);
    } else {
        // Outside at both ends: inside at most in the middle (the ray's start and end are
        // crossed at most once each way over a short stretch).
        const double m = (static_cast<double>(ta) + tb) * 0.5;
        if (inside(distance(m)))
            insert(boundary(m, ta), boundary(m, tb));
    }
}

} // namespace

double motionFaceDistance(const MBTreeFace& face, const double o[3], const double d[3], double t,
                          double fallback) {
    FaceAtTime f;
    faceAtTime(face, t, f);
    const double det = dot(f.n, d);
    if (!(std::fabs(det) >= kParallel))
        return fallback;
    const double w[3] = {f.a[0] - o[0], f.a[1] - o[1], f.a[2] - o[2]};
    return dot(f.n, w) / det;
}

MBTree::MBTree()
    : MovingFaceTree(false, false, kMinNormal, kFaceRecordBytes, kNodeRecordBytes) {}
MBTree::~MBTree() = default;

int MBTree::intersectFaceAtTime(const MBTreeRay& ray, const MBTreeFace& face, double t, double lo,
                                double hi) {
    if (t > face.t1 || t < face.t0)
        return 0;
    FaceAtTime f;
    faceAtTime(face, t, f);
    double dist, u, v;
    if (!planeHit(f, ray.ray.origin, ray.ray.dir, dist, u, v))
        return 0;
    if (!(dist >= lo && dist <= hi))
        return 0;
    TimeSegment& root = ray.hits->rootSegment;
    if (root.startDistance < dist || !insideTriangle(u, v))
        return 0;
    root.startDistance = root.endDistance = static_cast<float>(dist);
    root.face = &face;
    return 1;
}

int MBTree::intersectFaceOverInterval(const MBTreeRay& ray, const MBTreeFace& face, float t0,
                                      float t1) {
    // 1. The part of the query interval where the face exists.
    const double lo = std::max<double>(t0, face.t0);
    const double hi = std::min<double>(t1, face.t1);
    if (!(hi > lo) || !(face.scale > 0.0f))
        return 0;
    const double inv = face.scale;
    const double slo = (lo - face.t0) * inv, shi = (hi - face.t0) * inv;
    const double* o = ray.ray.origin;
    const double* d = ray.ray.dir;
    const Barycentrics b = barycentrics(face, o, d);

    // 2. Critical times: where the ray crosses one of the triangle's edges.
    double crit[8];
    int n = 0;
    crit[n++] = slo;
    double r[2];
    auto addRoots = [&](const Quadratic& q, int edge) {
        const int k = roots(q, slo, shi, r);
        for (int i = 0; i < k && n < 7; i++) {
            const double det = b.det.at(r[i]);
            if (!(std::fabs(det) >= kParallel))
                continue;
            double along;
            if (edge == 0)
                along = b.n2.at(r[i]) / det;
            else if (edge == 1)
                along = b.n1.at(r[i]) / det;
            else
                along = (b.n1.at(r[i]) - b.n2.at(r[i]) + det) / (2.0 * det);
            if (along >= kEdgeLow && along <= kEdgeHigh)
                crit[n++] = r[i];
        }
    };
    addRoots(b.n1, 0);
    addRoots(b.n2, 1);
    addRoots({b.n1.a + b.n2.a - b.det.a, b.n1.b + b.n2.b - b.det.b, b.n1.c + b.n2.c - b.det.c},
             2);
    for (int i = 2; i < n; i++) // insertion sort; crit[0] stays first
        for (int j = i; j > 1 && crit[j] < crit[j - 1]; j--)
            std::swap(crit[j], crit[j - 1]);
    crit[n++] = shi;

    // 3. Every stretch between neighbours through which the ray passes at its middle.
    for (int i = 0; i + 1 < n; i++) {
        const double sa = crit[i], sb = crit[i + 1];
        const double ta = face.t0 + sa / inv, tb = face.t0 + sb / inv;
        if (tb - ta < 1e-12 || !passesThrough(b, (sa + sb) * 0.5))
            continue;
        const float fa = static_cast<float>(std::max(lo, ta));
        const float fb = static_cast<float>(std::min(hi, tb));
        if (!(fb > fa))
            continue;
        insertInsideInterval(ray, face, fa, fb);
    }
    return 0;
}

int MBTree::intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                         float t0, float t1, MotionHitList& hits, const MBTreeFace* skip) const {
    hits.reset(t0, t1);
    const SpaceTimeNode* node = tree_.root();
    if (!node || !(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1))
        return 0;
    MBTreeRay ray;
    double length;
    if (!ray.ray.set(origin, direction, length))
        return 0;
    ray.t0 = t0;
    ray.t1 = t1;
    ray.atTime = t0 == t1;
    ray.initialMin = tmin * length;
    ray.initialMax = tmax * length;
    ray.hits = &hits;
    ray.skip = skip;
    if (!(ray.initialMin <= ray.initialMax))
        return 0;

    struct Entry {
        const SpaceTimeNode* node;
        double tmin, tmax;
        float t0, t1;
    };
    Entry stack[SpaceTimeTree::kStackSize];
    int top = 0;
    double lo = ray.initialMin, hi = ray.initialMax;
    float q0 = t0, q1 = t1;
    int result = 0;

    for (;;) {
        bool visit = node != nullptr;
        // Time culling: a moment sees nodes whose range holds it, ends included; an interval
        // [q0, q1) those that overlap it.
        if (visit) {
            const float start = node->box.tmin, end = node->box.tmax;
            if (ray.atTime ? (q0 < start || q0 > end) : (q1 < start || end <= q0)) {
                visit = false;
            } else if (!ray.atTime) {
                q0 = std::max(q0, start);
                q1 = std::min(q1, end);
                visit = q0 <= q1;
            }
        }
        if (visit)
            visit = clipToNode(*node, ray.ray, ray.ray.origin, lo, hi);
        if (visit) {
            if (node->isLeaf()) {
                const double leafLo = std::max(ray.initialMin, lo * static_cast<double>(kLeafLow));
                const double leafHi = std::min(ray.initialMax, hi * static_cast<double>(kLeafHigh));
                for (int i = 0; i < node->faceCount; i++) {
                    const MBTreeFace* f = node->faces[i];
                    if (f == skip)
                        continue;
                    if (ray.atTime)
                        result |= intersectFaceAtTime(ray, *f, q0, leafLo, leafHi);
                    else
                        intersectFaceOverInterval(ray, *f, q0, q1);
                }
                if (result)
                    break;
            } else {
                const SpaceTimeStep step = stepThrough(*node, ray.ray, ray.ray.origin, lo, hi);
                if (step.pushed)
                    stack[top++] = {step.pushed, step.pushedMin, step.pushedMax, q0, q1};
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
        q0 = stack[top].t0;
        q1 = stack[top].t1;
    }

    if (result && ray.atTime) {
        hits.rootSegment.startDistance = static_cast<float>(hits.rootSegment.startDistance / length);
        hits.rootSegment.endDistance = hits.rootSegment.startDistance;
    }
    return result;
}
