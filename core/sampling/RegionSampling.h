#pragma once
// RegionSampling: the sampling context of one image region, built on the stack of the image
// sampler's renderRegion and destroyed before it returns (also when an exception leaves it).
// It holds the region's context pool with its random state, the one shading context through
// which every camera sample of the region is traced, and, in the GI bucket mode, the region's
// own irradiance map. Before each camera sample the sampler prepares the context (seeds, QMC
// offset, weights) and traces it through trace().
//
// Determinism: with qmc_lockToPixels on, a sample's seeds and QMC offset depend only on its
// image position, sample index and count, so a region renders the same on any thread and
// however the image is cut. Otherwise the region's random state starts from the tick count.
//
// Belongs to one region thread; nothing is locked.

#include <cstdint>
#include <functional>
#include <memory>

#include "common/ConsoleRef.h"
#include "core/render/RayServer.h"
#include "host/core/Color.h"

class Orvo;
class RayContext;
class IrradianceMapBuilder;
struct OVRegionData;
struct SampleResult;

// The irradiance map of one region in the GI bucket mode (gi_irradmap_mode 5): computed for the
// region's rectangle before its first sample, read by the region's shading through the pool,
// and cleared after its last sample. Made per region by the global-illumination code.
class RegionIrradianceBuilder {
public:
    virtual ~RegionIrradianceBuilder() = default;
    // The builder that the region's context pool names.
    virtual IrradianceMapBuilder* builder() = 0;
    virtual void setRegion(Orvo& core, int x0, int y0, int x1, int y1) = 0;
    virtual void computeRegion() = 0;
    virtual void clear() = 0;
};

using RegionIrradianceFactory = std::function<std::unique_ptr<RegionIrradianceBuilder>()>;

// What decides whether two neighbouring samples differ enough to sample between them.
struct EdgeTest {
    enum Flag : int { kOutline = 1, kMtlID = 2, kNormal = 4, kZValue = 8 };

    float colourLimit = 0; // threshold squared
    float normalLimit = 0; // 1 - 2 * aaNormal_threshold
    float zLimit = 0;
    int flags = 0;

    // From the settings, with the sampler's colour threshold.
    static EdgeTest fromSettings(const struct OrvoParams& p, float threshold);

    // a and b carry the G-buffer values; ca, ta, cb, tb the colours and transparencies to
    // compare; g the squared distance between the two samples, in pixels.
    bool differ(const SampleResult& a, const Color& ca, const Color& ta, const SampleResult& b,
                const Color& cb, const Color& tb, float g) const;
};

class RegionSampling {
public:
    static constexpr int kBucketMode = 5;

    // Sets up the pool, the context and the random state for the region; in bucket mode
    // (when a factory is given) computes the region's irradiance map.
    RegionSampling(Orvo& core, const OVRegionData& region,
                   const RegionIrradianceFactory& bucketFactory);
    // The sampling of a thread that traces samples of another thread's region: its own pool,
    // context and random state, without a bucket-mode map.
    explicit RegionSampling(Orvo& core);
    ~RegionSampling();
    RegionSampling(const RegionSampling&) = delete;
    RegionSampling& operator=(const RegionSampling&) = delete;

    // Prepares the context for sample k of n of the pixel (or vertex) at seed position (x, y):
    // the integer form for pixels, the float form for mesh vertices.
    void prepare(int x, int y, int k, int n);
    void prepare(float x, float y, int k, int n);
    // Whether every sample depends only on its position, index and count, not on what the
    // pool traced before it, so that other threads may trace some of the region's samples:
    // with samples locked to pixels, outside the GI bucket mode.
    bool shareable() const { return lockToPixels_ && !bucket_; }
    // One step of the pool's generator.
    double nextRandom();
    // Traces the prepared context for the image position (x, y).
    void trace(float x, float y, SampleResult& out);

    Orvo& core;
    ConsoleRef console;
    RayServer pool;
    RayContext* context = nullptr;

private:
    // The QMC offset and random states of a pixel-locked seed index h.
    void prepareLocked(std::int64_t h, int k, int n);
    void preparePath(int k, int n);

    bool lockToPixels_;
    std::int64_t seedStride_; // the larger image side: column * stride + row is unique
    // The QMC offset of the last pixel-locked seed index.
    bool lockedOffsetValid_ = false;
    std::int64_t lockedSeed_ = 0;
    std::int32_t lockedOffset_ = 0;
    std::unique_ptr<RegionIrradianceBuilder> bucket_;
};
