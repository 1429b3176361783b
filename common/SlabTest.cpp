#include "common/SlabTest.h"

namespace {

// One implementation serves both precisions; Ray::tmin's type is the record's precision.
template <int A, class Ray> int zeroTest(const Box& box, Ray& ray)
{
    const float o = ray.origin[A];
    return box.min[A] <= o && o <= box.max[A] ? 1 : 0;
}

template <class Ray> constexpr double kTolerance = 0;
template <> constexpr double kTolerance<SlabRay> = double(SLAB_TOLERANCE);
template <> constexpr double kTolerance<SlabRayD> = SLAB_TOLERANCE_D;

// Clips the interval to [near, far] and answers whether it is still (almost) non-empty.
template <class Ray> int clip(Ray& ray, double nearT, double farT)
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

template <int A, class Ray> int clipPositive(const Box& box, Ray& ray)
{
    const double o = ray.origin[A];
    const double r = ray.inverseDirection[A];
    return clip(ray, r * (double(box.min[A]) - o), r * (double(box.max[A]) - o));
}

template <int A, class Ray> int clipNegative(const Box& box, Ray& ray)
{
    const double o = ray.origin[A];
    const double r = ray.inverseDirection[A];
    return clip(ray, r * (double(box.max[A]) - o), r * (double(box.min[A]) - o));
}

} // namespace

int slabZeroX(const Box& b, SlabRay& r) { return zeroTest<0>(b, r); }
int slabZeroY(const Box& b, SlabRay& r) { return zeroTest<1>(b, r); }
int slabZeroZ(const Box& b, SlabRay& r) { return zeroTest<2>(b, r); }
int slabClipXPos(const Box& b, SlabRay& r) { return clipPositive<0>(b, r); }
int slabClipYPos(const Box& b, SlabRay& r) { return clipPositive<1>(b, r); }
int slabClipZPos(const Box& b, SlabRay& r) { return clipPositive<2>(b, r); }
int slabClipXNeg(const Box& b, SlabRay& r) { return clipNegative<0>(b, r); }
int slabClipYNeg(const Box& b, SlabRay& r) { return clipNegative<1>(b, r); }
int slabClipZNeg(const Box& b, SlabRay& r) { return clipNegative<2>(b, r); }

int slabZeroXD(const Box& b, SlabRayD& r) { return zeroTest<0>(b, r); }
int slabZeroYD(const Box& b, SlabRayD& r) { return zeroTest<1>(b, r); }
int slabZeroZD(const Box& b, SlabRayD& r) { return zeroTest<2>(b, r); }
int slabClipXPosD(const Box& b, SlabRayD& r) { return clipPositive<0>(b, r); }
int slabClipYPosD(const Box& b, SlabRayD& r) { return clipPositive<1>(b, r); }
int slabClipZPosD(const Box& b, SlabRayD& r) { return clipPositive<2>(b, r); }
int slabClipXNegD(const Box& b, SlabRayD& r) { return clipNegative<0>(b, r); }
int slabClipYNegD(const Box& b, SlabRayD& r) { return clipNegative<1>(b, r); }
int slabClipZNegD(const Box& b, SlabRayD& r) { return clipNegative<2>(b, r); }

const SlabFunc SlabTest[3][3] = {
    {slabZeroX, slabClipXPos, slabClipXNeg},
    {slabZeroY, slabClipYPos, slabClipYNeg},
    {slabZeroZ, slabClipZPos, slabClipZNeg},
};

const SlabFuncD SlabTestD[3][3] = {
    {slabZeroXD, slabClipXPosD, slabClipXNegD},
    {slabZeroYD, slabClipYPosD, slabClipYNegD},
    {slabZeroZD, slabClipZPosD, slabClipZNegD},
};
