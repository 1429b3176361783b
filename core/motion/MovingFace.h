#pragma once
// MovingFace: one triangle that moves linearly between a start time t0 and an end time t1, as
// the motion-blur accelerators store it: the first vertex and the two edges from it at t0, and
// how each of the three changes up to t1. At a time t the face is evaluated with
// s = (t - t0) * scale (scale = 1 / (t1 - t0), 0 for a face of a single moment):
// A(t) = a + s da, e1(t) = e1 + s de1, e2(t) = e2 + s de2. The face's plane at t is the plane
// of that triangle, normal e1(t) ^ e2(t); every distance of a moving face is measured to it.
//
// Both motion-blur trees keep their faces in this form (FaceTree for sampled motion blur,
// MBTree for the analytic kind, which calls it MBTreeFace). A face observes its FaceOwner. A
// value type; the trees' face pools own the stored ones.
//
// TimeBox: a Box followed by a time interval, the space-time bounds the trees are built from.

#include <cmath>
#include <cstdint>

#include "host/core/Point.h"

class FaceOwner;

struct MovingFace {
    FaceOwner* owner = nullptr;
    std::int32_t faceIndex = 0;
    Point3 a, e1, e2;    // at t0: first vertex, second minus first, third minus first
    Point3 da, de1, de2; // their changes from t0 to t1
    float t0 = 0.0f, t1 = 0.0f;
    float scale = 0.0f; // 1 / (t1 - t0) when |t1 - t0| > 1e-12, else 0

    // Fills the face from its triangles at both times. False, and the face unchanged, when a
    // vertex or a time is not finite, t1 < t0, or the normal (B - A) ^ (C - A) is shorter
    // than minNormal at both times.
    bool set(std::int32_t index, FaceOwner* faceOwner, const Point3 start[3],
             const Point3 end[3], float startTime, float endTime, float minNormal);
};
static_assert(sizeof(MovingFace) == 96);

using MBTreeFace = MovingFace;

// A moving face at one time in double precision: first vertex, edges and e1 ^ e2.
struct FaceAtTime {
    double a[3], e1[3], e2[3], n[3];
};

inline void faceAtTime(const MovingFace& f, double time, FaceAtTime& out) {
    const double s = (time - static_cast<double>(f.t0)) * static_cast<double>(f.scale);
    for (int k = 0; k < 3; k++) {
        out.a[k] = f.a[k] + s * f.da[k];
        out.e1[k] = f.e1[k] + s * f.de1[k];
        out.e2[k] = f.e2[k] + s * f.de2[k];
    }
    out.n[0] = out.e1[1] * out.e2[2] - out.e1[2] * out.e2[1];
    out.n[1] = out.e1[2] * out.e2[0] - out.e1[0] * out.e2[2];
    out.n[2] = out.e1[0] * out.e2[1] - out.e1[1] * out.e2[0];
}

// Distance along the direction d from o to the face's plane at a time, and the barycentric
// weights u (second vertex) and v (third) of that point. False when the direction runs within
// 1e-12 of the plane (|n . d| below it, n unnormalised).
inline bool planeHit(const FaceAtTime& f, const double o[3], const double d[3], double& t,
                     double& u, double& v) {
    const double det = f.n[0] * d[0] + f.n[1] * d[1] + f.n[2] * d[2];
    if (!(det <= -1e-12 || det >= 1e-12))
        return false;
    const double w[3] = {f.a[0] - o[0], f.a[1] - o[1], f.a[2] - o[2]};
    t = (f.n[0] * w[0] + f.n[1] * w[1] + f.n[2] * w[2]) / det;
    const double c[3] = {w[1] * d[2] - w[2] * d[1], w[2] * d[0] - w[0] * d[2],
                         w[0] * d[1] - w[1] * d[0]};
    u = (f.e2[0] * c[0] + f.e2[1] * c[1] + f.e2[2] * c[2]) / det;
    v = -(f.e1[0] * c[0] + f.e1[1] * c[1] + f.e1[2] * c[2]) / det;
    return true;
}

inline bool insideTriangle(double u, double v) {
    return u >= 0.0 && u <= 1.0 && v >= 0.0 && u + v <= 1.0;
}

struct TimeBox {
    static constexpr float kAll = 1e30f;
    float min[3] = {1e20f, 1e20f, 1e20f};
    float max[3] = {-1e20f, -1e20f, -1e20f};
    float tmin = 1e20f, tmax = -1e20f;

    static TimeBox all() {
        TimeBox b;
        for (int k = 0; k < 3; k++) {
            b.min[k] = -kAll;
            b.max[k] = kAll;
        }
        b.tmin = -kAll;
        b.tmax = kAll;
        return b;
    }
    bool timeEmpty() const { return !(tmin <= tmax); }
    void intersect(const TimeBox& o) {
        for (int k = 0; k < 3; k++) {
            min[k] = larger(min[k], o.min[k]);
            max[k] = smaller(max[k], o.max[k]);
        }
        tmin = larger(tmin, o.tmin);
        tmax = smaller(tmax, o.tmax);
    }
    void add(const TimeBox& o) {
        for (int k = 0; k < 3; k++) {
            min[k] = smaller(min[k], o.min[k]);
            max[k] = larger(max[k], o.max[k]);
        }
        tmin = smaller(tmin, o.tmin);
        tmax = larger(tmax, o.tmax);
    }

private:
    // fmax and fmin (a NaN gives way to the other number), inline: the builds call them for
    // every bound of every record.
    static float larger(float a, float b) { return b > a || a != a ? b : a; }
    static float smaller(float a, float b) { return b < a || a != a ? b : a; }
};
static_assert(sizeof(TimeBox) == 32);
