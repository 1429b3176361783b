/*
 * Provides an inclusive integer pixel rectangle and a floating-point box in space. The spatial box
 * starts inverted, so the first point added becomes both its corners, and later points and boxes
 * only widen it. Transforming gathers the moved corners into a fresh box through the same growth
 * operator.
 */
#pragma once
// Axis-aligned boxes of the host. An empty box has min > max; including a point grows it.

#include <algorithm>

#include "host/core/Matrix3.h"

struct Box2 {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive pixel rectangle
    constexpr Box2() = default;
    constexpr Box2(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    constexpr bool IsEmpty() const { return left > right || top > bottom; }
    // Both edges count, so left 10 and right 19 give 10, and the default 0 and -1 give 0.
    constexpr int w() const { return right - left + 1; }
    constexpr int h() const { return bottom - top + 1; }
    constexpr bool operator==(const Box2& b) const {
        return left == b.left && top == b.top && right == b.right && bottom == b.bottom;
    }
};

struct Box3 {
    Point3 pmin{1e30f, 1e30f, 1e30f};
    Point3 pmax{-1e30f, -1e30f, -1e30f};
    Box3() = default;
    Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
    void Init() { *this = Box3(); }
    bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
    Point3 Min() const { return pmin; }
    Point3 Max() const { return pmax; }
    Point3 Center() const { return (pmin + pmax) * 0.5f; }
    Point3 Width() const { return IsEmpty() ? Point3(0, 0, 0) : pmax - pmin; }
    Box3& operator+=(const Point3& p) {
        pmin = {std::min(pmin.x, p.x), std::min(pmin.y, p.y), std::min(pmin.z, p.z)};
        pmax = {std::max(pmax.x, p.x), std::max(pmax.y, p.y), std::max(pmax.z, p.z)};
        return *this;
    }
    Box3& operator+=(const Box3& b) {
        // Adding the corners of a default empty box would stretch this one to 1e30 on both sides.
        if (!b.IsEmpty()) {
            *this += b.pmin;
            *this += b.pmax;
        }
        return *this;
    }
    bool Contains(const Point3& p) const {
        return p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y &&
               p.z >= pmin.z && p.z <= pmax.z;
    }
    void EnlargeBy(float s) {
        // Without this test an inverted box could turn solid: min 1 and max 0 grown by 1 become 0
        // and 1.
        if (IsEmpty())
            return;
        pmin -= Point3(s, s, s);
        pmax += Point3(s, s, s);
    }
    // Corner i: bit 0 picks x, bit 1 y, bit 2 z from max.
    Point3 operator[](int i) const {
        return {(i & 1) ? pmax.x : pmin.x, (i & 2) ? pmax.y : pmin.y, (i & 4) ? pmax.z : pmin.z};
    }
    // The box of the eight transformed corners.
    Box3 operator*(const Matrix3& m) const {
        Box3 r;
        if (IsEmpty())
            return r;
        // A rotation can make any corner the extreme one, so moving only pmin and pmax would not
        // bound the result.
        for (int i = 0; i < 8; i++)
            r += m.PointTransform((*this)[i]);
        return r;
    }
};
