/*
 * Evaluates a piecewise cubic in |x| and multiplies its values on both axes into a 2-D weight. The
 * parameters set through the index-based accessors feed each evaluation directly, so a change
 * takes effect at the next call.
 */
#include "host/filter/MitchellNetravaliFilter.h"

#include <algorithm>
#include <cmath>

double MitchellNetravaliCubic(double x, double B, double C) {
    x = std::fabs(x);
    // The two pieces meet at x = 1 with the value B / 6. With B = C = 1/3 the centre gives 8/9 and
    // x = 1 gives 1/18.
    if (x < 1.0)
        return ((12.0 - 9.0 * B - 6.0 * C) * x * x * x + (-18.0 + 12.0 * B + 6.0 * C) * x * x +
                (6.0 - 2.0 * B)) / 6.0;
    if (x < 2.0)
        return ((-B - 6.0 * C) * x * x * x + (6.0 * B + 30.0 * C) * x * x +
                (-12.0 * B - 48.0 * C) * x + (8.0 * B + 24.0 * C)) / 6.0;
    return 0.0;
}

double MitchellNetravaliFilter::KernelFn(double r, double y) {
    // Rounding can make the difference slightly negative when |y| equals r; the clamp keeps the
    // root from becoming NaN.
    double x = std::sqrt(std::max(r * r - y * y, 0.0));
    return MitchellNetravaliCubic(x, b_, c_) * MitchellNetravaliCubic(y, b_, c_);
}

// The outer piece of the cubic dips below zero for every C > 0.
bool MitchellNetravaliFilter::HasNegativeLobes() { return c_ > 0.0; }

const char* MitchellNetravaliFilter::GetDefaultComment() {
    return "Cubic filter of size 2: Blur softens, Ringing sharpens edges.";
}

const char* MitchellNetravaliFilter::GetFilterParamName(int i) {
    switch (i) {
    case 0: return "Blur";
    case 1: return "Ringing";
    default: return nullptr;
    }
}

double MitchellNetravaliFilter::GetFilterParam(int i) {
    switch (i) {
    case 0: return b_;
    case 1: return c_;
    default: return 0.0;
    }
}

bool MitchellNetravaliFilter::SetFilterParam(int i, double v) {
    // Refuses NaN as well, before the index is looked at.
    if (!(v >= 0.0 && v <= 1.0))
        return false;
    switch (i) {
    case 0: b_ = v; return true;
    case 1: c_ = v; return true;
    default: return false;
    }
}

RefTargetHandle MitchellNetravaliFilter::Clone(RemapDir& remap) { return CloneAs<MitchellNetravaliFilter>(remap); }
