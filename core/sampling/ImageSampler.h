#pragma once
// ImageSampler: turns one image region into antialiased pixels of every channel the region
// asks for. The core keeps one per render sequence: beginSequence creates it by the setting
// imageSampler_type and calls init, every renderRegion hands it a region (several region
// threads at once), endSequence calls clear and destroys it. After init a sampler is only
// read; each renderRegion call works on its own region record and its own shading contexts.

class Orvo;
class FilterKernel;
struct OVRegionData;

class ImageSampler {
public:
    virtual ~ImageSampler() = default;
    // Reads the sampler's settings from the core and builds its filter tables; the kernel may
    // be null (no filter object).
    virtual void init(Orvo& core, FilterKernel* kernel) = 0;
    // Renders the pixels x0 <= x < x1, y0 <= y < y1 into the region's channel buffers, which
    // are already sized.
    virtual void renderRegion(OVRegionData& region) = 0;
    // Lets a region thread that has no region of its own left trace part of a region that
    // another thread is rendering, as far as the sampler can share its work; false when no
    // region in progress has work left to share.
    virtual bool helpRegion() { return false; }
    // Frees what init built.
    virtual void clear() = 0;
};
