/*
 * Runs nested quasi-random sampling loops that adapt their length to the result. A loop first
 * shrinks the requested count by how much its path still matters, then takes the slice of sequence
 * indices belonging to the enclosing loop's current sample. Radical inverses of those indices
 * become sample coordinates for the callback, whose running estimate can end the loop early. The
 * child state carries index, count and path weight down to loops nested inside, so it is updated
 * before each callback.
 */
#include "common/qmc/QMCIntegrator.h"

#include "common/qmc/RadicalInverse.h"
#include "common/qmc/SampleCallback.h"
#include "common/qmc/TimeSampleCallback.h"
#include "host/core/Color.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// floor(x + 0.5) as a sample count, kept inside the 32-bit range (and at 0 for NaN).
std::int32_t roundCount(double x)
{
    if (!(x > 0))
        return 0;
    // The comparison comes before the cast because converting an out-of-range double to an integer
    // is undefined.
    const double r = std::floor(x + 0.5);
    return r >= double(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(r);
}

// The sequence index of a sample: offset + seed + j, wrapping as 32-bit numbers do.
std::uint32_t sequenceIndex(std::int32_t offset, std::int32_t seed, std::int64_t j)
{
    return static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(seed) +
           static_cast<std::uint32_t>(j);
}

// Rejected samples do not advance the loop's sample counter, so this limit is what ends a loop
// whose callback keeps rejecting.
std::int64_t invalidBudget(const QMCIntegrator::SampleRange& range)
{
    return std::int64_t(QMCIntegrator::kInvalidSamplesPerSample) *
           (std::int64_t(range.end) - range.start + 1);
}

} // namespace

// count is the requested number on entry and the adapted one on return; false leaves the outputs
// untouched. With adaptToResult 1, path intensity 0.5 and adaptiveAmount 0.2, the factor is 0.2 +
// 0.5 * 0.8 = 0.6, so 100 samples become 60.
bool QMCIntegrator::getAdaptiveSampleCount(const QMCState& parent, const QMCState& child,
                                           std::int32_t& count, float& weight,
                                           float& offset) const
{
    const float a = settings_.adaptToResult;
    const float r = settings_.adaptiveAmount;
    float o = 1.0f + a * (Intens(child.pathWeight) - 1.0f);
    // Written as a negation so that NaN is refused too.
    if (!(o > 0.0f))
        return false;
    o = std::min(o, 1.0f);
    count = roundCount(double(count) * double(r + o * (1.0f - r)));
    const std::int32_t n = parent.qmcSampleCount;
    if (count < n)
        count = n;
    if (count != n) {
        weight = 1.0f;
        offset = 0.0f;
    } else {
        // One child sample per sample of the enclosing loop: thin them by the ray weight instead.
        weight = clamp01(1.0f + a * (Intens(child.rayWeight) - 1.0f));
        offset = clamp01(a * Intens(child.windowOffset));
    }
    return true;
}

// Neighbouring ranges share their end points, so the parent's samples split the count without gaps
// or overlap. For n = 4 and count = 10 they are 0-2, 2-5, 5-7 and 7-10, ends excluded. Without an
// enclosing loop, the whole count is one range.
QMCIntegrator::SampleRange QMCIntegrator::sampleRange(std::int32_t k, std::int32_t n,
                                                      std::int32_t count)
{
    if (n < 1) {
        k = 0;
        n = 1;
    }
    // Products in 64 bits: k * count overflows 32 bits for large loops inside large loops.
    const std::int64_t first = std::int64_t(k) * count;
    return {static_cast<std::int32_t>(first / n), static_cast<std::int32_t>((first + count) / n)};
}

bool QMCIntegrator::setUp(const QMCState& parentState, const QMCState& childState,
                          std::int32_t requested, LoopSetup& loop) const
{
    loop.count = requested;
    // A zero weight is refused here because the loops divide by it.
    if (!getAdaptiveSampleCount(parentState, childState, loop.count, loop.weight, loop.offset) ||
        !(loop.weight > 0.0f))
        return false;
    loop.range = sampleRange(parentState.qmcSampleIndex, parentState.qmcSampleCount, loop.count);
    return true;
}

// Shared loop of the 2D and 6D integrators; draw supplies the remaining coordinates and calls the
// callback. If setup fails, the callback is left untouched.
template <class Draw>
void QMCIntegrator::runLoop(const QMCState& parentState, QMCState& childState,
                            std::int32_t requested, SampleCallback& callback, std::int32_t seed,
                            Draw&& draw) const
{
    LoopSetup loop;
    if (!setUp(parentState, childState, requested, loop))
        return;
    const std::int32_t count = loop.count;
    const float w = loop.weight, s = loop.offset;
    const SampleRange& range = loop.range;

    callback.estimate.begin(settings_.adaptiveThreshold);
    const float q = clamp01(Intens(childState.pathWeight));
    // The minimum derives from the requested count, not the adapted one: 100 requested, q = 0.5
    // and adaptiveAmount 0.8 give 10, unless adaptiveMinSamples is larger.
    callback.minSamples = std::max(
        roundCount(double(requested) * double(q) * double(1.0f - settings_.adaptiveAmount)),
        settings_.adaptiveMinSamples);

    const float n = float(std::max(parentState.qmcSampleCount, 1));
    // Taken before the division by w below, so the convergence test measures samples by their
    // share of the enclosing result without the thinning factor.
    callback.sampleScale = childState.pathWeight / n;
    childState.pathWeight /= w;

    const auto dimension = static_cast<std::uint32_t>(parentState.qmcDimension);
    const std::int64_t maxInvalid = invalidBudget(range);
    std::int64_t invalid = 0;
    // i counts used samples while j walks the sequence. A rejected sample advances j alone, so j
    // can run past range.end.
    for (std::int64_t i = range.start, j = range.start; i < range.end; j++) {
        childState.qmcSampleIndex = static_cast<std::int32_t>(j);
        childState.qmcSampleCount = count;
        const std::uint32_t x = sequenceIndex(childState.qmcOffset, seed, j);
        // Keeps points in the window from s to s + w and stretches them back to 0..1: with s = 0.5
        // and w = 0.25, 0.6 becomes 0.1 / 0.25 = 0.4.
        const double u = radicalInverse(x, dimension) - s;
        if (u < 0 || u >= w) {
            // Outside the sampling window: the point uses up its sample.
            i++;
            continue;
        }
        int valid = 1;
        Color c;
        draw(c, x, dimension, float(u / w), valid);
        callback.estimate.add(c * callback.sampleScale);
        if (callback.estimate.taken > callback.minSamples && callback.estimate.hasConverged())
            break;
        if (valid == 1)
            i++;
        else if (++invalid > maxInvalid)
            break;
    }
    // Makes up for the points dropped outside the window; also reached after an early stop.
    callback.scaleResult(1.0f / w);
}

void QMCIntegrator::integrate(RayContext* parent, const QMCState& parentState, RayContext* child,
                              QMCState& childState, std::int32_t requested,
                              SampleCallback& callback, std::int32_t seed) const
{
    runLoop(parentState, childState, requested, callback, seed,
            [&](Color& c, std::uint32_t x, std::uint32_t dimension, float u, int& valid) {
                // The same index in the next dimension pairs with u; the window applies to the
                // first coordinate alone.
                const float v = float(radicalInverse(x, dimension + 1));
                callback.sample2D(c, parent, child, u, v, valid);
            });
}

void QMCIntegrator::integrate6(RayContext* parent, const QMCState& parentState,
                               RayContext* child, QMCState& childState, std::int32_t requested,
                               SampleCallback& callback, std::int32_t seed) const
{
    runLoop(parentState, childState, requested, callback, seed,
            [&](Color& c, std::uint32_t x, std::uint32_t dimension, float u, int& valid) {
                float values[6] = {u, 0, 0, 0, 0, 0};
                for (std::uint32_t k = 1; k < 6; k++)
                    values[k] = float(radicalInverse(x, dimension + k));
                callback.sample6D(c, parent, child, values, valid);
            });
}

// Has its own loop because threshold and minimum come from the accumulator, samples cannot be
// rejected, and no final scaling is applied.
void QMCIntegrator::integrateTime(RayContext* parent, const QMCState& parentState,
                                  RayContext* child, QMCState& childState, std::int32_t requested,
                                  TimeSampleCallback& accumulator, std::int32_t seed, float t0,
                                  float t1) const
{
    LoopSetup loop;
    if (!setUp(parentState, childState, requested, loop))
        return;
    const std::int32_t count = loop.count;
    const float w = loop.weight, s = loop.offset;
    accumulator.estimate.begin(accumulator.threshold);
    childState.pathWeight /= w;

    const auto dimension = static_cast<std::uint32_t>(parentState.qmcDimension);
    for (std::int64_t j = loop.range.start; j < loop.range.end; j++) {
        childState.qmcSampleIndex = static_cast<std::int32_t>(j);
        childState.qmcSampleCount = count;
        const double u = radicalInverse(sequenceIndex(childState.qmcOffset, seed, j), dimension) - s;
        if (u < 0 || u >= w)
            continue;
        const float t = float(u / w);
        const Color c = accumulator.sampleAtTime(parent, child, (1.0f - t) * t0 + t * t1);
        accumulator.estimate.add(c);
        // Not reset here, unlike the estimate, so the count carries over between calls unless the
        // caller clears it.
        accumulator.tracedSamples++;
        if (accumulator.tracedSamples >= accumulator.minSamples &&
            accumulator.estimate.hasConverged())
            break;
    }
}
