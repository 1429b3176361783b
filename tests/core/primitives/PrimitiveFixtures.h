/*
 * Supplies two kinds of primitive set for a tree to be built over, and the triangle test that
 * gives the expected answers. A set hands out its elements by address through rewind and next,
 * bounds or cuts them on request, and answers a ray for the element at the end of the path. A hit
 * travels back through the TreeHit that the ray points to, which also holds the nearest distance
 * so far. TriangleSet and the brute-force search share hitTriangle, so a difference between them
 * comes from the tree and not from the arithmetic. Elements point back to their set, so a set must
 * stay in place while a tree uses it.
 */
#pragma once
// Fixtures of the primitive-tree tests: a primitive set of triangles that exist over a time
// interval (with the brute-force answer of the same triangle test), and a set whose one element
// stands for a whole inner tree moved by an offset, as an instanced object's primitive does.

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/primitives/PrimitiveSet.h"
#include "core/primitives/SDTree2.h"
#include "core/primitives/TreeRay.h"
#include "core/render/SurfaceHit.h"

namespace primtest {

struct TimedTriangle {
    // Must stay the first member: TriangleSet::tri casts a pointer to this header back to the
    // whole triangle.
    PrimitiveElement header;
    Point3 a, b, c;
    float t0 = 0.0f, t1 = 1.0f;
};

// The triangle test, edges inclusive, lo <= t <= hi and t < best; time inside [t0, t1].
inline bool hitTriangle(const TimedTriangle& f, const Point3& o, const Point3& d, float time,
                        double lo, double hi, double best, double& t, double& u, double& v) {
    // Both ends count: with [0.2, 0.6], times 0.2 and 0.6 can hit and 0.61 cannot.
    if (time < f.t0 || time > f.t1)
        return false;
    // Edges are taken in double before any product, so the float coordinates lose nothing to early
    // rounding.
    const double e1[3] = {double(f.b.x) - f.a.x, double(f.b.y) - f.a.y, double(f.b.z) - f.a.z};
    const double e2[3] = {double(f.c.x) - f.a.x, double(f.c.y) - f.a.y, double(f.c.z) - f.a.z};
    const double dd[3] = {d.x, d.y, d.z};
    const double p[3] = {dd[1] * e2[2] - dd[2] * e2[1], dd[2] * e2[0] - dd[0] * e2[2],
                         dd[0] * e2[1] - dd[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // A ray parallel to the plane, or a triangle without area, gives a determinant near zero. Only
    // its size is tested, not its sign, so both sides of a triangle can be hit.
    if (std::fabs(det) < 1e-18)
        return false;
    const double w[3] = {double(o.x) - f.a.x, double(o.y) - f.a.y, double(o.z) - f.a.z};
    u = (w[0] * p[0] + w[1] * p[1] + w[2] * p[2]) / det;
    if (u < 0.0 || u > 1.0)
        return false;
    const double q[3] = {w[1] * e1[2] - w[2] * e1[1], w[2] * e1[0] - w[0] * e1[2],
                         w[0] * e1[1] - w[1] * e1[0]};
    v = (dd[0] * q[0] + dd[1] * q[1] + dd[2] * q[2]) / det;
    if (v < 0.0 || u + v > 1.0)
        return false;
    // t counts in lengths of d, which need not be a unit vector. The outputs may already be
    // written when the answer is false, so callers read them only after true.
    t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    return t >= lo && t <= hi && t < best;
}

// Triangles, each an element existing over its own time interval.
class TriangleSet final : public PrimitiveSet {
public:
    explicit TriangleSet(std::vector<TimedTriangle> tris) : tris_(std::move(tris)) {
        for (std::size_t i = 0; i < tris_.size(); i++) {
            // Runs over the member, as the parameter has been moved from. The vector is never
            // resized afterwards, which keeps the element addresses valid.
            tris_[i].header.data = static_cast<int>(i);
            tris_[i].header.owner = this;
        }
    }
    int count() override { return static_cast<int>(tris_.size()); }
    void rewind() override { cursor_ = 0; }
    PrimitiveElement* next() override {
        return cursor_ < tris_.size() ? &tris_[cursor_++].header : nullptr;
    }
    int kind() const override { return kPrimitiveKindDisplaced; }
    PrimitiveBounds& getBounds(PrimitiveBounds& out, const PrimitiveElement* e) const override {
        const TimedTriangle& f = tri(e);
        out = PrimitiveBounds{};
        out.box.addPoint(f.a);
        out.box.addPoint(f.b);
        out.box.addPoint(f.c);
        out.timeStart = f.t0;
        out.timeEnd = f.t1;
        return out;
    }
    void splitBounds(const PrimitiveElement* e, int axis, float position, PrimitiveBounds& below,
                     PrimitiveBounds& above) const override {
        const TimedTriangle& f = tri(e);
        // Only the boxes are set here; the time ranges stay as the caller left them. A triangle
        // wholly on one side leaves the other box empty.
        below.box.setEmpty();
        above.box.setEmpty();
        const Point3 p[3] = {f.a, f.b, f.c};
        for (int i = 0; i < 3; i++) {
            const Point3& a = p[i];
            const Point3& b = p[(i + 1) % 3];
            const float d0 = a[axis] - position, d1 = b[axis] - position;
            // A vertex exactly on the plane goes into both boxes.
            if (d0 <= 0)
                below.box.addPoint(a);
            if (d0 >= 0)
                above.box.addPoint(a);
            // An edge lying in the plane would divide by zero; it can be skipped because its two
            // ends are already in both boxes.
            if (d0 * d1 <= 0 && std::fabs(d1 - d0) > 1e-12f) {
                // For a = 1, b = 3 and a split at 2, d0 = -1 and d1 = 1, so the factor is -0.5 and
                // x = 1 + 2 * 0.5 = 2.
                Point3 x = a - (b - a) * (d0 / (d1 - d0));
                // Removes the rounding of the interpolation, so the two boxes meet exactly at the
                // split.
                x[axis] = position;
                below.box.addPoint(x);
                above.box.addPoint(x);
            }
        }
    }
    bool intersect(PrimitivePath& path, TreeRay& ray) const override {
        const TimedTriangle& f = tri(path.last());
        // Compared by address, so the skipped element is also recognised when the ray arrives
        // through an instance.
        if (&f == ray.skip)
            return false;
        double t, u, v;
        TreeHit& h = *ray.hit;
        if (!hitTriangle(f, ray.originPoint(), ray.directionPoint(), ray.time, ray.tmin,
                         std::min(ray.tmax, h.t), h.t, t, u, v))
            return false;
        h.t = t;
        // Weights of a, b and c in that order; they sum to 1.
        h.barycentrics = Point3(float(1 - u - v), float(u), float(v));
        h.element = &f;
        h.path = path;
        return true;
    }
    int fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& o, const Point3& d,
                       float, int) const override {
        out.element = hit.element;
        out.distance = static_cast<float>(hit.t);
        // d must be the direction the hit was found with, since the distance counts in its
        // lengths.
        out.point = o + d * out.distance;
        return 0;
    }
    RenderObject* renderObject() const override { return nullptr; }

    const std::vector<TimedTriangle>& triangles() const { return tris_; }

private:
    static const TimedTriangle& tri(const PrimitiveElement* e) {
        return *reinterpret_cast<const TimedTriangle*>(e);
    }
    std::vector<TimedTriangle> tris_;
    std::size_t cursor_ = 0;
};

// One element: an inner tree seen moved by `offset` (rays move by -offset into it). With
// wholeRay it asks the inner tree over the whole query, as the instanced primitives do, and
// says so (asksWholeRay); asked() counts its intersect calls.
class OffsetTreeSet final : public PrimitiveSet {
public:
    // Keeps a reference: the inner tree must outlive this set and be built before its box is asked
    // for.
    OffsetTreeSet(const SDTree2& inner, const Point3& offset, bool wholeRay = false)
        : inner_(inner), offset_(offset) {
        element_.owner = this;
        asksWholeRay_ = wholeRay;
    }
    int asked() const { return asked_; }
    int count() override { return 1; }
    void rewind() override { handedOut_ = false; }
    PrimitiveElement* next() override {
        if (handedOut_)
            return nullptr;
        handedOut_ = true;
        return &element_;
    }
    int kind() const override { return kPrimitiveKindInstanced; }
    PrimitiveBounds& getBounds(PrimitiveBounds& out, const PrimitiveElement*) const override {
        out = PrimitiveBounds{};
        const Box& b = inner_.box();
        // Two opposite corners are enough, as a shift keeps the box aligned with the axes.
        out.box.addPoint(Point3(b.min[0], b.min[1], b.min[2]) + offset_);
        out.box.addPoint(Point3(b.max[0], b.max[1], b.max[2]) + offset_);
        out.timeStart = 0.0f;
        out.timeEnd = 1.0f;
        return out;
    }
    void splitBounds(const PrimitiveElement* e, int axis, float position, PrimitiveBounds& below,
                     PrimitiveBounds& above) const override {
        getBounds(below, e);
        getBounds(above, e);
        // Only the three space axes cut the box; for a higher axis both sides keep the whole of
        // it.
        if (axis < 3) {
            below.box.max[axis] = position;
            above.box.min[axis] = position;
        }
    }
    bool intersect(PrimitivePath& path, TreeRay& ray) const override {
        asked_++;
        TreeHit inner;
        // An element asked once per query must answer for the full range at that one call, not
        // just for the part of the ray inside the current leaf.
        const double from = asksWholeRay() ? ray.initialTmin : ray.tmin;
        const double limit = std::min(asksWholeRay() ? ray.initialTmax : ray.tmax, ray.hit->t);
        // A shift leaves the direction alone, so inner distances hold outside unchanged: origin z
        // = -1 with offset 2 becomes -3, and a triangle at z = 0 is hit at t = 3 in both. The
        // separate `inner` keeps the caller's hit untouched on a miss.
        if (!inner_.intersectRay(ray.originPoint() - offset_, ray.directionPoint(), from,
                                 limit, ray.time, inner, 0, ray.skip, path))
            return false;
        // Strictly nearer, so on a tie the earlier hit stays.
        if (!(inner.t < ray.hit->t))
            return false;
        *ray.hit = inner;
        return true;
    }
    int fillSurfaceHit(const TreeHit&, SurfaceHit&, const Point3&, const Point3&, float,
                       int) const override {
        return 0;
    }
    RenderObject* renderObject() const override { return nullptr; }

private:
    const SDTree2& inner_;
    Point3 offset_;
    PrimitiveElement element_;
    bool handedOut_ = false;
    // Mutable because intersect is const.
    mutable int asked_ = 0; // single-threaded tests only
};

} // namespace primtest
