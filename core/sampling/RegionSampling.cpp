/*
 * Seeds and traces the camera samples of one thread, and holds the test that compares neighbouring
 * pixels. The constructor takes one context from the pool, and every sample reuses it: prepare
 * resets its random state, QMC offset and weights, then trace sends it through the scene. With
 * pixel locking the seeds are worked out from position, index and count; otherwise the offset is
 * drawn from the pool's running generator, so it depends on the draws before it.
 */
#include "core/sampling/RegionSampling.h"

#include <algorithm>
#include <cmath>

#include "common/records/OVRegionData.h"
#include "common/qmc/Random.h"
#include "core/render/GIManager.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/sampling/SampleResult.h"
#include "core/render/SceneTracer.h"
#include "platform/Clock.h"

namespace {

float lengthSquared(const Color& c) {
    return c.r * c.r + c.g * c.g + c.b * c.b;
}

// Maps 0 <= u < 1 to 0 .. 65535; 0.25 gives 16384.
std::int32_t qmcOffsetOf(double u) {
    return static_cast<std::int32_t>(std::floor(65536.0 * u));
}

} // namespace

EdgeTest EdgeTest::fromSettings(const OrvoParams& p, float threshold) {
    EdgeTest t;
    // Squared because differ compares squared colour lengths.
    t.colourLimit = threshold * threshold;
    // A setting of 0.1 gives a limit of 0.8, so a larger setting tolerates a larger angle.
    t.normalLimit = 1.0f - 2.0f * p.aaNormal_threshold;
    t.zLimit = p.aaZValue_threshold;
    t.flags = (p.aaOutline ? kOutline : 0) | (p.aaMtlID ? kMtlID : 0) | (p.aaNormal ? kNormal : 0) |
              (p.aaZValue ? kZValue : 0);
    return t;
}

bool EdgeTest::differ(const SampleResult& a, const Color& ca, const Color& ta,
                      const SampleResult& b, const Color& cb, const Color& tb, float g) const {
    if ((flags & kOutline) && a.hitObject != b.hitObject)
        return true;
    if ((flags & kMtlID) && a.mtlID != b.mtlID)
        return true;
    // The negated >= makes a NaN count as a difference, which a plain < would not.
    if ((flags & kNormal) && !(a.normal % b.normal >= normalLimit))
        return true;
    if ((flags & kZValue) && std::fabs(b.z - a.z) > zLimit)
        return true;
    // The factor g makes diagonal neighbours more sensitive. With a limit of 0.01, a squared
    // difference of 0.006 passes side by side (g = 1) but not diagonally (0.012).
    if (g * lengthSquared(ca - cb) > colourLimit)
        return true;
    return g * lengthSquared(ta - tb) > colourLimit;
}

RegionSampling::RegionSampling(Orvo& c) : core(c), console(c.console()) {
    const OrvoParams& p = core.params();
    const FrameData& f = core.frame();
    lockToPixels_ = p.qmc_lockToPixels != 0;
    // Column times the larger image side plus row never repeats for two pixels of the image,
    // also when the image is taller than wide; 64 bits leave room for any image size.
    seedStride_ = std::max<std::int64_t>({f.imageWidth, f.imageHeight, 1});

    pool.core = &core;
    pool.irradianceBuilder = core.gi().irradianceBuilder();
    context = pool.allocContext();
    context->ray.contextKind = kContextImageSampler;

    // The millisecond tick count, read as the signed 32-bit value it is, then stirred.
    pool.randomState = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::int32_t>(platform::tickCount())));
    // This start matters only without pixel locking, as prepareLocked overwrites the state for
    // each sample.
    for (int i = 0; i < 4; i++)
        ::nextRandom(pool.randomState);
}

RegionSampling::RegionSampling(Orvo& c, const OVRegionData& region,
                               const RegionIrradianceFactory& bucketFactory)
    : RegionSampling(c) {
    // The delegated constructor has finished by now, so if the map's computation throws, the
    // destructor still runs and frees the context.
    if (core.params().gi_irradmap_mode == kBucketMode && bucketFactory)
        bucket_ = bucketFactory();
    if (bucket_) {
        // Replaces the shared builder set by the other constructor, so the region's shading reads
        // its own map.
        pool.irradianceBuilder = bucket_->builder();
        bucket_->setRegion(core, region.x0, region.y0, region.x1, region.y1);
        bucket_->computeRegion();
    }
}

RegionSampling::~RegionSampling() {
    if (bucket_)
        bucket_->clear();
    pool.freeContext(context);
}

double RegionSampling::nextRandom() {
    return ::nextRandom(pool.randomState);
}

void RegionSampling::prepare(int x, int y, int k, int n) {
    // In a 640 x 480 image the stride is 640, so pixel (2, 5) has seed index 1285.
    if (lockToPixels_)
        prepareLocked(static_cast<std::int64_t>(x) * seedStride_ + y, k, n);
    else
        context->ray.qmc.qmcOffset = qmcOffsetOf(nextRandom());
    preparePath(k, n);
}

void RegionSampling::prepare(float x, float y, int k, int n) {
    // The sum is floored after scaling, so fractions of x count: (2.5, 5) with stride 640 gives
    // 1605. It is computed in double, since float would lose low digits of large indices.
    if (lockToPixels_)
        prepareLocked(
            static_cast<std::int64_t>(std::floor(static_cast<double>(x) * seedStride_ + y)), k, n);
    else
        context->ray.qmc.qmcOffset = qmcOffsetOf(nextRandom());
    preparePath(k, n);
}

void RegionSampling::prepareLocked(std::int64_t h, int k, int n) {
    // The offset depends on the seed index alone, and the samples of a pixel come one after
    // the other: it is worked out once per pixel.
    if (!lockedOffsetValid_ || lockedSeed_ != h) {
        // A local copy is stepped, so the pool's own state is not involved.
        std::uint64_t s = static_cast<std::uint64_t>(h);
        double u = 0;
        for (int i = 0; i < 5; i++)
            u = ::nextRandom(s);
        lockedSeed_ = h;
        lockedOffset_ = qmcOffsetOf(u);
        lockedOffsetValid_ = true;
    }
    context->ray.qmc.qmcOffset = lockedOffset_;
    // k + n * h, wrapping like the 64-bit state it becomes.
    pool.randomState =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(k)) +
        static_cast<std::uint64_t>(static_cast<std::int64_t>(n)) * static_cast<std::uint64_t>(h);
    // With n = 4, seed index 10 starts its samples from 40 .. 43 and index 11 from 44. The steps
    // move such adjacent states on before they are used.
    for (int i = 0; i < 4; i++)
        ::nextRandom(pool.randomState);
}

void RegionSampling::preparePath(int k, int n) {
    QMCState& q = context->ray.qmc;
    q.qmcSampleIndex = k;
    q.qmcSampleCount = n;
    // A caller that spends a dimension on the sample position, as with rand on, has to raise this
    // after prepare.
    q.qmcDimension = 0;
    q.pathWeight = Color(1, 1, 1);
    q.rayWeight = Color(1, 1, 1);
    q.windowOffset = Color(0, 0, 0);
    context->ray.timeStart = 0.0f;
    context->ray.timeEnd = 1.0f;
}

void RegionSampling::trace(float x, float y, SampleResult& out) {
    // Uses the context as prepare left it, so each sample needs its own prepare call first.
    core.traceScreenRay(x, y, *context, out);
}
