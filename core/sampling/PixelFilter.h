#pragma once
// PixelFilter: the weight that a sample at an offset (in pixels) from a pixel's centre gives to
// that pixel. Image samplers ask it only while they build their filter tables at the start of a
// sequence, never per sample. BoxFilter is the filter of renders without antialiasing filter;
// FilterKernelAdaptor reads one of the host's filter kernels. Both only observe.

class FilterKernel;

class PixelFilter {
public:
    virtual ~PixelFilter() = default;
    // The filter radius in pixels.
    virtual float support() const = 0;
    // The weight at offset (x, y) from the pixel centre.
    virtual float weight(float x, float y) const = 0;
};

// 1 inside the pixel (boundary included), 0 outside.
class BoxFilter : public PixelFilter {
public:
    static constexpr float kHalfSize = 0.5f;
    float support() const override { return kHalfSize; }
    float weight(float x, float y) const override;
};

// The host kernel: the larger of its two sizes as support; weight(x, y) = kernel(|(x, y)|, y).
class FilterKernelAdaptor : public PixelFilter {
public:
    explicit FilterKernelAdaptor(FilterKernel& kernel) : kernel_(kernel) {}
    float support() const override;
    float weight(float x, float y) const override;

private:
    FilterKernel& kernel_;
};

// The largest tap radius a filter table accepts; a kernel claiming more (or a support that is
// not a finite non-negative number) is cut to it.
constexpr int kMaxTapRadius = 32;

// Tap radius in whole pixels that covers a filter support c: floor(c + 1), one less when that
// equals c + 0.5 exactly (so the box filter, c = 0.5, reaches only its own pixel).
int tapRadius(float support);
