#pragma once
// The area filter: every sample within the size (a radius, default 0.75) weighs 1. 1-D,
// variable size.

#include "host/filter/FilterKernel.h"

inline constexpr Class_ID AREA_FILTER_CLASS_ID{0x10A00001, 0x4B1E0001};

class AreaFilter : public SizedFilterKernel {
public:
    AreaFilter() : SizedFilterKernel(0.75) {}
    Class_ID ClassID() override { return AREA_FILTER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Area"; }
    double KernelFn(double r, double y = 0.0) override;
    bool HasNegativeLobes() override { return false; }
    const char* GetDefaultComment() override;
    RefTargetHandle Clone(RemapDir& remap) override;
};
