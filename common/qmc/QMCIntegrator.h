#pragma once
// The one adaptive quasi-Monte-Carlo loop behind every sampled integral of the renderer (depth of
// field, glossy reflection and refraction, area lights and shadows, GI hemispheres), and its
// one-dimensional form for motion-blur time.
//
// The loop runs on two contexts: the parent, at whose hit the integral is taken, and a child that
// the caller derives and that is reused for every sample. The parent's place among the samples of
// its own loop (qmcSampleIndex k of qmcSampleCount n) selects the share [k*N/n, (k+1)*N/n) of this
// loop's N samples, so nested integrals split their samples across the outer samples instead of
// multiplying them. The sample count is scaled down by the path's importance
// (getAdaptiveSampleCount), and the loop stops early once the estimate has converged.
//
// The integrator holds only the sampling settings, read once per sequence; it is immutable while
// rendering and any number of threads may use it at once. The contexts are passed twice: as the
// opaque shading contexts that the callbacks receive, and as the QMC state that the loop reads
// (the parent's) and writes (the child's).

#include "common/qmc/QMCState.h"

#include <cstdint>

class RayContext;
class SampleCallback;
class TimeSampleCallback;

class QMCIntegrator {
public:
    // A callback that rejects every point would keep the loop drawing forever; past this many
    // rejected points per sample of the loop's share (and at least this many in all), the loop
    // ends with the samples it has.
    static constexpr std::int32_t kInvalidSamplesPerSample = 32;

    // The share [start, end) of a loop's sample indices that belongs to the parent's sample k of n.
    struct SampleRange {
        std::int32_t start;
        std::int32_t end;
    };

    explicit QMCIntegrator(const QMCSettings& settings = {}) : settings_(settings) {}

    const QMCSettings& settings() const { return settings_; }

    // Scales the requested sample count by the path's importance. Returns false when no sample
    // is to be taken at all; otherwise count is the adapted count, and weight and offset are the
    // width and start of the window of first sample values that count.
    bool getAdaptiveSampleCount(const QMCState& parent, const QMCState& child, std::int32_t& count,
                                float& weight, float& offset) const;

    // Runs the two-dimensional loop with up to `count` samples; the callback's sample2D is called
    // per sample and the results stay in the callback.
    void integrate(RayContext* parent, const QMCState& parentState, RayContext* child,
                   QMCState& childState, std::int32_t count, SampleCallback& callback,
                   std::int32_t seed) const;

    // The same loop with six values per sample (dimensions d .. d+5, the first one windowed),
    // handed to the callback's sample6D.
    void integrate6(RayContext* parent, const QMCState& parentState, RayContext* child,
                    QMCState& childState, std::int32_t count, SampleCallback& callback,
                    std::int32_t seed) const;

    // The time-sampling loop over the window [t0, t1]: each sample calls the accumulator's step
    // at a time inside the window.
    void integrateTime(RayContext* parent, const QMCState& parentState, RayContext* child,
                       QMCState& childState, std::int32_t count, TimeSampleCallback& accumulator,
                       std::int32_t seed, float t0, float t1) const;

    // The share of sample k of n in a loop of `count` samples. Over k = 0 .. n-1 the shares cover
    // 0 .. count-1 exactly once. A parent count below 1 counts as one enclosing sample.
    static SampleRange sampleRange(std::int32_t k, std::int32_t n, std::int32_t count);

private:
    // What both loops derive before their first sample: the adapted count, the sampling window
    // and the parent's share of the indices.
    struct LoopSetup {
        std::int32_t count = 0;
        float weight = 0;
        float offset = 0;
        SampleRange range{0, 0};
    };
    // False when the integral takes no sample at all.
    bool setUp(const QMCState& parentState, const QMCState& childState, std::int32_t requested,
               LoopSetup& loop) const;

    // The sampling loop shared by integrate and integrate6; draw(colour, sequence index,
    // first dimension, windowed first value, valid) takes one sample.
    template <class Draw>
    void runLoop(const QMCState& parentState, QMCState& childState, std::int32_t requested,
                 SampleCallback& callback, std::int32_t seed, Draw&& draw) const;

    QMCSettings settings_;
};
