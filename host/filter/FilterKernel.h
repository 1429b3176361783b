#pragma once
// Pixel filter kernels: the weight a sample gets in a pixel by its offset from the pixel's
// centre. Renderers build their filter tables from a kernel once per render.
//
// Sizes are radii in pixels: a kernel is zero at every offset farther than its x size
// horizontally or y size vertically (a 1-D kernel has one size, reported for both axes).
// KernelFn(r, y) is evaluated at distance r from the centre, y being the vertical offset
// (|y| <= r); a 1-D kernel is radially symmetric and looks at r only, a 2-D kernel uses
// the horizontal offset sqrt(r^2 - y^2) and y.
//
// Kernels with a variable size accept SetKernelSz; parameters are numbered 0 ..
// GetNFilterParams() - 1. Setters refuse (answer false, keep the value) what is not finite
// or outside the documented range. Kernels are scene objects (superclass 0x10A0); they are
// set up on the host's thread and only read while a render runs.

#include "host/core/Animatable.h"

class FilterKernel : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return FILTER_KERNEL_CLASS_ID; }

    virtual double KernelFn(double r, double y = 0.0) = 0;
    virtual void GetKernelSz(double& x, double& y) = 0;
    // False for a fixed-size kernel and for a size that is not finite or outside
    // [kMinSize, kMaxSize]; y is ignored by 1-D kernels.
    virtual bool SetKernelSz(double x, double y = 0.0) { (void)x; (void)y; return false; }
    virtual bool Is2DKernel() = 0;
    virtual bool IsVariableSz() = 0;
    virtual bool HasNegativeLobes() = 0;
    // A line that tells the user what the kernel does.
    virtual const char* GetDefaultComment() = 0;

    virtual int GetNFilterParams() { return 0; }
    // Null for an index out of range.
    virtual const char* GetFilterParamName(int) { return nullptr; }
    // 0 for an index out of range.
    virtual double GetFilterParam(int) { return 0.0; }
    virtual bool SetFilterParam(int, double) { return false; }

    // Chunks: the sizes (variable-size kernels) and the parameters.
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    static constexpr double kMinSize = 0.01;
    static constexpr double kMaxSize = 20.0;

protected:
    // Copies size and parameters into a kernel of the same class.
    void CopyKernelSettings(FilterKernel& to);
    // A new T with this kernel's settings and base-class state.
    template <class T> RefTargetHandle CloneAs(RemapDir& remap) {
        auto* c = new T;
        CopyKernelSettings(*c);
        BaseClone(this, c, remap);
        return c;
    }
};

// A radially symmetric kernel whose one size the user sets.
class SizedFilterKernel : public FilterKernel {
public:
    explicit SizedFilterKernel(double size) : size_(size) {}
    void GetKernelSz(double& x, double& y) override { x = y = size_; }
    bool SetKernelSz(double x, double y = 0.0) override;
    bool Is2DKernel() override { return false; }
    bool IsVariableSz() override { return true; }

protected:
    double size_;
};
