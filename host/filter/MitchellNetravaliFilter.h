#pragma once
// The cubic of Mitchell and Netravali, "Reconstruction Filters in Computer Graphics"
// (SIGGRAPH 1988), as the separable 2-D product k(x) k(y); size 2; parameters 0 "Blur" (B)
// and 1 "Ringing" (C), both in [0, 1], default 1/3.

#include "host/filter/FilterKernel.h"

inline constexpr Class_ID MITCHELL_FILTER_CLASS_ID{0x10A00004, 0x4B1E0004};

// The Mitchell-Netravali cubic at |x| with parameters B and C (zero from |x| = 2 on).
double MitchellNetravaliCubic(double x, double B, double C);

class MitchellNetravaliFilter : public FilterKernel {
public:
    Class_ID ClassID() override { return MITCHELL_FILTER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Mitchell-Netravali"; }
    double KernelFn(double r, double y = 0.0) override;
    void GetKernelSz(double& x, double& y) override { x = y = 2.0; }
    bool Is2DKernel() override { return true; }
    bool IsVariableSz() override { return false; }
    bool HasNegativeLobes() override;
    const char* GetDefaultComment() override;
    int GetNFilterParams() override { return 2; }
    const char* GetFilterParamName(int i) override;
    double GetFilterParam(int i) override;
    bool SetFilterParam(int i, double v) override;
    RefTargetHandle Clone(RemapDir& remap) override;

private:
    double b_ = 1.0 / 3.0, c_ = 1.0 / 3.0;
};
