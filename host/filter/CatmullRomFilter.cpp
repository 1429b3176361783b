/*
 * Evaluates the shared Mitchell-Netravali cubic with fixed parameters, giving 1 at the centre, 0
 * at r = 1 and -0.0625 at r = 1.5.
 */
#include "host/filter/CatmullRomFilter.h"

#include "host/filter/MitchellNetravaliFilter.h"

double CatmullRomFilter::KernelFn(double r, double) { return MitchellNetravaliCubic(r, 0.0, 0.5); }

const char* CatmullRomFilter::GetDefaultComment() {
    return "A sharpening cubic filter of size 2 with a little edge enhancement.";
}

RefTargetHandle CatmullRomFilter::Clone(RemapDir& remap) { return CloneAs<CatmullRomFilter>(remap); }
