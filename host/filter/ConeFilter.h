#pragma once
// The cone filter: a tent 1 - r / size (size a radius, default 1.0). 1-D, variable size.

#include "host/filter/FilterKernel.h"

inline constexpr Class_ID CONE_FILTER_CLASS_ID{0x10A00002, 0x4B1E0002};

class ConeFilter : public SizedFilterKernel {
public:
    ConeFilter() : SizedFilterKernel(1.0) {}
    Class_ID ClassID() override { return CONE_FILTER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Cone"; }
    double KernelFn(double r, double y = 0.0) override;
    bool HasNegativeLobes() override { return false; }
    const char* GetDefaultComment() override;
    RefTargetHandle Clone(RemapDir& remap) override;
};
