/*
 * Computes a tent clamped at zero: at size 2, an offset of -0.5 weighs 0.75 and one of 3 weighs 0.
 */
#include "host/filter/ConeFilter.h"

#include <algorithm>
#include <cmath>

double ConeFilter::KernelFn(double r, double) { return std::max(0.0, 1.0 - std::fabs(r) / size_); }

const char* ConeFilter::GetDefaultComment() {
    return "Weights fall off linearly from the pixel centre to the filter size.";
}

RefTargetHandle ConeFilter::Clone(RemapDir& remap) { return CloneAs<ConeFilter>(remap); }
