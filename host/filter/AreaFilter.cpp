/*
 * Weighs samples 1 up to and including the size, else 0: by default, -0.75 counts and 0.8 doesn't.
 */
#include "host/filter/AreaFilter.h"

#include <cmath>

double AreaFilter::KernelFn(double r, double) { return std::fabs(r) <= size_ ? 1.0 : 0.0; }

const char* AreaFilter::GetDefaultComment() {
    return "Every sample within the filter size counts equally.";
}

RefTargetHandle AreaFilter::Clone(RemapDir& remap) { return CloneAs<AreaFilter>(remap); }
