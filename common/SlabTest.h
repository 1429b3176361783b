#pragma once
// Ray/box slab tests of the raycast accelerators. Before a ray enters a node's box it is clipped
// against the box's slab on each axis where the box is tighter than its cell. Per axis there is a
// clip for a positive direction, a clip for a negative direction and a containment test for a
// zero direction; an accelerator picks them from a 3x3 table by axis and the ray's direction
// class on that axis, applies them in the order x, y, z and stops at the first miss.
//
// The clips only ever raise tmin and lower tmax, and accept while tmin <= tmax * tolerance, so a
// ray whose clipped interval is empty by a hair still passes. The products are formed in double
// precision; the new limits are stored in the record's precision.
//
// Two families: SlabRay with a single-precision interval (tolerance 1.00001) and SlabRayD with
// a double-precision interval (tolerance 1 + 2^-20). Pure functions; the records belong to the
// calling traversal.

#include "common/Box.h"

#include <cstdint>
#include <type_traits>

// Direction class of a ray on one axis.
enum DirClass : std::int32_t { kDirZero = 0, kDirPositive = 1, kDirNegative = 2 };

constexpr float SLAB_TOLERANCE = 1.00001f;
constexpr double SLAB_TOLERANCE_D = 1.0 + 0x1p-20;

// The fields of a ray record that the single-precision slab tests read and write.
struct SlabRay {
    float origin[3];
    // 1 / direction per axis, or 1e18 on an axis whose class is zero.
    float inverseDirection[3];
    float tmin, tmax;
    std::int32_t dirClass[3];
};

// The double-precision twin: origin in floats, inverse direction and interval in doubles.
struct SlabRayD {
    float origin[3];
    double inverseDirection[3];
    double tmin, tmax;
    std::int32_t dirClass[3];
};

using SlabFunc = int (*)(const Box& box, SlabRay& ray);
using SlabFuncD = int (*)(const Box& box, SlabRayD& ray);

int slabZeroX(const Box& box, SlabRay& ray);
int slabZeroY(const Box& box, SlabRay& ray);
int slabZeroZ(const Box& box, SlabRay& ray);
int slabClipXPos(const Box& box, SlabRay& ray);
int slabClipYPos(const Box& box, SlabRay& ray);
int slabClipZPos(const Box& box, SlabRay& ray);
int slabClipXNeg(const Box& box, SlabRay& ray);
int slabClipYNeg(const Box& box, SlabRay& ray);
int slabClipZNeg(const Box& box, SlabRay& ray);

int slabZeroXD(const Box& box, SlabRayD& ray);
int slabZeroYD(const Box& box, SlabRayD& ray);
int slabZeroZD(const Box& box, SlabRayD& ray);
int slabClipXPosD(const Box& box, SlabRayD& ray);
int slabClipYPosD(const Box& box, SlabRayD& ray);
int slabClipZPosD(const Box& box, SlabRayD& ray);
int slabClipXNegD(const Box& box, SlabRayD& ray);
int slabClipYNegD(const Box& box, SlabRayD& ray);
int slabClipZNegD(const Box& box, SlabRayD& ray);

// SlabTest[axis][dirClass].
extern const SlabFunc SlabTest[3][3];
extern const SlabFuncD SlabTestD[3][3];

// The operations of both tables, for traversals that call them inline:
// slabTestOnAxis<axis>(class, box, ray) computes exactly what Table[axis][class](box, ray) does.
namespace slab {

// The tolerance of the record's precision (records derived from SlabRay or SlabRayD too).
template <class Ray>
constexpr double kTolerance =
    std::is_same_v<decltype(Ray::tmin), float> ? double(SLAB_TOLERANCE) : SLAB_TOLERANCE_D;

template <int A, class Ray> inline int zeroTest(const Box& box, Ray& ray)
{
    const float o = ray.origin[A];
    return box.min[A] <= o && o <= box.max[A] ? 1 : 0;
}

// Clips the interval to [near, far] and answers whether it is still (almost) non-empty.
template <class Ray> inline int clip(Ray& ray, double nearT, double farT)
{
    using Real = decltype(ray.tmin);
    double tmin = ray.tmin;
    double tmax = ray.tmax;
    if (!(tmin >= nearT)) {
        tmin = nearT;
        ray.tmin = static_cast<Real>(nearT);
    }
    if (tmax > farT) {
        tmax = farT;
        ray.tmax = static_cast<Real>(farT);
    }
    return tmin <= tmax * kTolerance<Ray> ? 1 : 0;
}

template <int A, class Ray> inline int clipPositive(const Box& box, Ray& ray)
{
    const double o = ray.origin[A];
    const double r = ray.inverseDirection[A];
    return clip(ray, r * (double(box.min[A]) - o), r * (double(box.max[A]) - o));
}

template <int A, class Ray> inline int clipNegative(const Box& box, Ray& ray)
{
    const double o = ray.origin[A];
    const double r = ray.inverseDirection[A];
    return clip(ray, r * (double(box.max[A]) - o), r * (double(box.min[A]) - o));
}

template <int A, class Ray> inline int slabTestOnAxis(int dirClass, const Box& box, Ray& ray)
{
    switch (dirClass) {
    case kDirPositive:
        return clipPositive<A>(box, ray);
    case kDirNegative:
        return clipNegative<A>(box, ray);
    default:
        return zeroTest<A>(box, ray);
    }
}

} // namespace slab
