#pragma once
// The Catmull-Rom cubic: a sharpening 1-D kernel of size 2 with negative lobes; the
// Mitchell-Netravali cubic with B = 0, C = 0.5.

#include "host/filter/FilterKernel.h"

inline constexpr Class_ID CATMULLROM_FILTER_CLASS_ID{0x10A00003, 0x4B1E0003};

class CatmullRomFilter : public FilterKernel {
public:
    Class_ID ClassID() override { return CATMULLROM_FILTER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Catmull-Rom"; }
    double KernelFn(double r, double y = 0.0) override;
    void GetKernelSz(double& x, double& y) override { x = y = 2.0; }
    bool Is2DKernel() override { return false; }
    bool IsVariableSz() override { return false; }
    bool HasNegativeLobes() override { return true; }
    const char* GetDefaultComment() override;
    RefTargetHandle Clone(RemapDir& remap) override;
};
