/*
 * Declares a one-dimensional filter kernel whose only state of its own is a radius, reported for
 * both axes by GetKernelSz.
 */
#pragma once
// The cone filter: a tent 1 - r / size (size a radius, default 1.0). 1-D, variable size.

#include "host/render/FilterKernel.h"

inline constexpr Class_ID CONE_FILTER_CLASS_ID{0x10A00002, 0x4B1E0002};

class ConeFilter : public FilterKernel {
public:
    Class_ID ClassID() override { return CONE_FILTER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Cone"; }
    double KernelFn(double r, double y = 0.0) override;
    void GetKernelSz(double& x, double& y) override { x = y = size_; }
    bool SetKernelSz(double x, double y = 0.0) override;
    bool Is2DKernel() override { return false; }
    bool IsVariableSz() override { return true; }
    // Within the radius the tent falls from 1 at the centre to 0 at the edge, so no weight there
    // is below zero.
    bool HasNegativeLobes() override { return false; }
    const char* GetDefaultComment() override;
    RefTargetHandle Clone(RemapDir& remap) override;

private:
    double size_ = 1.0;
};
