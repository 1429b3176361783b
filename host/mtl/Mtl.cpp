/*
 * Supplies the answers of a material that overrides nothing (black, zero, no displacement, wire
 * size 1) and joins its sub-maps and sub-materials into one numbered list.
 */
#include "host/mtl/Mtl.h"

#include "host/mtl/Texmap.h"

Color Mtl::GetAmbient(int, BOOL) { return {0, 0, 0}; }
Color Mtl::GetDiffuse(int, BOOL) { return {0, 0, 0}; }
Color Mtl::GetSpecular(int, BOOL) { return {0, 0, 0}; }
Color Mtl::GetSelfIllumColor(int, BOOL) { return {0, 0, 0}; }
float Mtl::GetShininess(int, BOOL) { return 0.0f; }
float Mtl::GetShinStr(int, BOOL) { return 0.0f; }
float Mtl::GetXParency(int, BOOL) { return 0.0f; }
float Mtl::GetSelfIllum(int, BOOL) { return 0.0f; }
float Mtl::WireSize(int, BOOL) { return 1.0f; }

float Mtl::EvalDisplacement(ShadeContext&) { return 0.0f; }
Interval Mtl::DisplacementValidity(TimeValue) { return FOREVER; }

// Sub-maps come first: with 12 map slots, index 3 is map 3 and index 12 is sub-material 0.
MtlBase* Mtl::GetSubMtlBase(int i) {
    int nMaps = NumSubTexmaps();
    if (i < nMaps)
        return GetSubTexmap(i);
    return GetSubMtl(i - nMaps);
}
