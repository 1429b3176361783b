/*
 * Evaluates the two pixel filters and turns a filter's support into the whole-pixel radius of a
 * table.
 */
#include "core/sampling/PixelFilter.h"

#include <algorithm>
#include <cmath>

#include "host/filter/FilterKernel.h"

float BoxFilter::weight(float x, float y) const {
    return std::fabs(x) > kHalfSize || std::fabs(y) > kHalfSize ? 0.0f : 1.0f;
}

float FilterKernelAdaptor::support() const {
    double x = 0, y = 0;
    kernel_.GetKernelSz(x, y);
    return static_cast<float>(std::max(x, y));
}

float FilterKernelAdaptor::weight(float x, float y) const {
    const double r = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    return static_cast<float>(kernel_.KernelFn(r, y));
}

int tapRadius(float support) {
    const double c = support;
    if (!(c >= 0)) // negative or NaN
        return 0;
    if (c > kMaxTapRadius)
        return kMaxTapRadius;
    // A support of 1.5 gives f = 2, which equals c + 0.5, so the radius is 1; a support of 2 gives
    // 3.
    const double f = std::floor(c + 1.0);
    return static_cast<int>(f == c + 0.5 ? f - 1.0 : f);
}
