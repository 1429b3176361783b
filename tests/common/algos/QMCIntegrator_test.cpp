/*
 * Checks how the integrator shares samples among nested loops, which sequence points it draws, and
 * when it stops. The tests set up a parent and a child state, run a loop with a callback that
 * records what it is given, and compare the record with values computed directly from
 * radicalInverse and sampleRange. The loops write to the child state as well as to the callback,
 * so most tests build fresh ones for each run. The two-value, time and six-value loops are covered
 * in turn.
 */
#include "common/qmc/QMCIntegrator.h"

#include "common/qmc/RadicalInverse.h"
#include "common/qmc/SampleCallback.h"
#include "common/qmc/TimeSampleCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Settings without early stop, so that a loop takes its whole share.
QMCSettings noEarlyStop()
{
    QMCSettings s;
    s.adaptiveThreshold = 0;
    s.adaptiveMinSamples = 0;
    return s;
}

// Records every sample; answers a fixed colour and, optionally, rejects points.
struct RecordingCallback : SampleCallback {
    // With a child state given, the callback also notes that state's sample index during each
    // call, which shows the share of the loop being run. The pointer is not owned and must outlive
    // the callback.
    explicit RecordingCallback(const QMCState* childState = nullptr) : child(childState) {}

    void sample2D(Color& out, RayContext*, RayContext*, float u, float v, int& valid) override
    {
        // Points are recorded before the rejection test, so us.size() counts attempts while count
        // holds only the accepted ones.
        us.push_back(u);
        vs.push_back(v);
        if (child)
            indices.push_back(child->qmcSampleIndex);
        // The default of -1 rejects nothing, 0.5 rejects the lower half of the unit interval and 2
        // rejects every point. valid is only ever cleared here, so the caller has to set it before
        // the call.
        if (rejectBelow > u) {
            valid = 0;
        } else {
            result += colour;
            count++;
        }
        out = colour;
    }
    void scaleResult(float f) override
    {
        scale = f;
        result *= f;
    }

    const QMCState* child;
    Color colour{0.25f, 0.5f, 1.0f};
    float rejectBelow = -1;
    std::vector<float> us, vs;
    std::vector<int> indices;
    Color result;
    int count = 0;
    // Stays 0 until scaleResult is called, so a test can tell an integral that was refused from
    // one that finished with factor 1.
    float scale = 0;
};

TEST(QMCIntegrator, AdaptiveSampleCount)
{
    struct Case {
        const char* name;
        float adaptToResult, amount;
        float pathWeight, rayWeight, windowOffset;
        std::int32_t parentCount, requested;
        bool ok;
        std::int32_t count;
        float weight, offset;
    };
    // The 12 of the second row is 16 * (1 - 0.5 * 0.5): half the path weight is missing and the
    // adaptive amount of 0.5 lets half of that loss count. In the rows that are refused, the last
    // three columns are not compared.
    const Case cases[] = {
        {"full path weight keeps the count", 1, 0.5f, 1, 1, 0, 1, 16, true, 16, 1, 0},
        {"half path weight scales it", 1, 0.5f, 0.5f, 1, 0, 1, 16, true, 12, 1, 0},
        {"no adaptation", 0, 0.5f, 0.1f, 1, 0, 1, 16, true, 16, 1, 0},
        {"weights above one count as one", 1, 0.5f, 3, 1, 0, 1, 16, true, 16, 1, 0},
        {"zero path weight takes nothing", 1, 0.5f, 0, 1, 0, 1, 16, false, 16, 0, 0},
        {"strong adaptation refuses", 2, 0.5f, 0.5f, 1, 0, 1, 16, false, 16, 0, 0},
        {"raised to the parent count, thinned by the ray weight", 1, 0.5f, 1, 0.25f, 0.5f, 4, 2,
         true, 4, 0.25f, 0.5f},
        {"window clamped to the unit interval", 1, 0.5f, 1, 3, -1, 4, 4, true, 4, 1, 0},
        {"window start clamped", 1, 0.5f, 1, 1, 2, 4, 4, true, 4, 1, 1},
    };
    for (const Case& c : cases) {
        QMCSettings settings;
        settings.adaptToResult = c.adaptToResult;
        settings.adaptiveAmount = c.amount;
        const QMCIntegrator qmc(settings);
        QMCState parent, child;
        parent.qmcSampleCount = c.parentCount;
        // All three channels get the same value, so the expected results do not depend on how a
        // colour is reduced to one number.
        child.pathWeight = {c.pathWeight, c.pathWeight, c.pathWeight};
        child.rayWeight = {c.rayWeight, c.rayWeight, c.rayWeight};
        child.windowOffset = {c.windowOffset, c.windowOffset, c.windowOffset};
        // The count goes in as the request and comes back adapted; w and s are outputs only, the
        // width and start of the window.
        std::int32_t count = c.requested;
        float w = 0, s = 0;
        EXPECT_EQ(qmc.getAdaptiveSampleCount(parent, child, count, w, s), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_FLOAT_EQ(w, c.weight) << c.name;
        EXPECT_FLOAT_EQ(s, c.offset) << c.name;
    }
}

TEST(QMCIntegrator, RangesSplitTheSamplesOfNestedLoops)
{
    // The bounds are k * 10 / 4 rounded down: 0, 2.5, 5, 7.5 and 10 become 0, 2, 5, 7 and 10, so
    // the shares differ by one at most.
    const std::int32_t expected[4][2] = {{0, 2}, {2, 5}, {5, 7}, {7, 10}};
    for (int k = 0; k < 4; k++) {
        const auto r = QMCIntegrator::sampleRange(k, 4, 10);
        EXPECT_EQ(r.start, expected[k][0]) << "k " << k;
        EXPECT_EQ(r.end, expected[k][1]) << "k " << k;
    }
    // Every index is covered exactly once over the parent's samples, also when the products
    // pass 32 bits.
    for (auto [n, count] : {std::pair{3, 7}, {7, 3}, {5, 5}, {64, 1000}, {50000, 60000}}) {
        // The last pair takes the product up to 3,000,000,000, above the largest signed 32-bit
        // value.
        std::int32_t next = 0;
        for (std::int32_t k = 0; k < n; k++) {
            const auto r = QMCIntegrator::sampleRange(k, n, count);
            ASSERT_EQ(r.start, next) << n << " x " << count;
            // An empty range is allowed: with 7 parent samples and 3 of its own, some parent
            // samples must get none.
            ASSERT_GE(r.end, r.start);
            next = r.end;
        }
        EXPECT_EQ(next, count) << n << " x " << count;
    }
    // A parent count of zero gives the whole range instead of dividing by zero.
    const auto none = QMCIntegrator::sampleRange(0, 0, 8);
    EXPECT_EQ(none.start, 0);
    EXPECT_EQ(none.end, 8);
}

TEST(QMCIntegrator, NestedLoopTakesOnlyTheParentsShare)
{
    const QMCIntegrator qmc(noEarlyStop());
    for (int k = 0; k < 4; k++) {
        QMCState parent, child;
        parent.qmcSampleIndex = k;
        parent.qmcSampleCount = 4;
        parent.qmcDimension = 3;
        child.qmcOffset = 1000;
        RecordingCallback cb(&child);
        qmc.integrate(nullptr, parent, nullptr, child, 10, cb, 7);
        const auto r = QMCIntegrator::sampleRange(k, 4, 10);
        std::vector<int> expected;
        for (int j = r.start; j < r.end; j++)
            expected.push_back(j);
        EXPECT_EQ(cb.indices, expected) << "k " << k;
        // The child keeps the full count of 10, not its share of two or three, because the
        // recorded indices also run over the full 0 to 9.
        EXPECT_EQ(child.qmcSampleCount, 10);
        // The sample values are the sequence at offset + seed + j in the parent's dimensions.
        for (std::size_t i = 0; i < cb.us.size(); i++) {
            // For k = 1 the share is 2, 3, 4, so the sequence indices are 1009, 1010 and 1011,
            // read in dimensions 3 and 4.
            const auto x = static_cast<std::uint32_t>(1000 + 7 + expected[i]);
            EXPECT_EQ(cb.us[i], float(radicalInverse(x, 3)));
            EXPECT_EQ(cb.vs[i], float(radicalInverse(x, 4)));
        }
        // Each parent sample carries a quarter of the path's weight.
        EXPECT_FLOAT_EQ(cb.sampleScale.r, 0.25f);
    }
}

TEST(QMCIntegrator, ConstantIntegrandGivesItsConstantAndStopsEarly)
{
    const QMCIntegrator qmc; // default settings: threshold 0.01, at least 5 samples
    QMCState parent, child;
    RecordingCallback cb;
    qmc.integrate(nullptr, parent, nullptr, child, 100, cb, 0);
    ASSERT_GT(cb.count, 0);
    const Color mean = cb.result / float(cb.count);
    // The channels are powers of two, so the sum of these few samples has no rounding error and
    // can be compared exactly.
    EXPECT_EQ(mean, cb.colour);
    EXPECT_EQ(cb.estimate.sum / float(cb.estimate.taken), cb.colour);
    // Minimum 5 samples (100 * 0.05 rounded, and the setting); the first test after it stops.
    EXPECT_EQ(cb.minSamples, 5);
    // The minimum has to be passed, not just reached, before the loop may stop: 5 becomes 6 here,
    // and 9 becomes 10 in the next test.
    EXPECT_EQ(cb.estimate.taken, 6);
    EXPECT_EQ(cb.scale, 1.0f);
}

TEST(QMCIntegrator, NoEarlyStopBeforeTheMinimum)
{
    QMCSettings settings;
    settings.adaptiveThreshold = 1e6f; // any sample would do
    // With the threshold out of the way, only the minimum can hold the loop back. The setting of 9
    // governs because it exceeds the 5 that the requested 100 samples would give.
    settings.adaptiveMinSamples = 9;
    const QMCIntegrator qmc(settings);
    QMCState parent, child;
    RecordingCallback cb;
    qmc.integrate(nullptr, parent, nullptr, child, 100, cb, 0);
    EXPECT_EQ(cb.estimate.taken, 10);
}

TEST(QMCIntegrator, WindowOfOneSamplePerParentSample)
{
    // Fewer samples asked than the parent has: one per parent sample, thinned to the window
    // [0.25, 0.75) of first values and scaled back by 1 / 0.5 at the end.
    const QMCIntegrator qmc(noEarlyStop());
    int inside = 0;
    for (int k = 0; k < 64; k++) {
        QMCState parent, child;
        parent.qmcSampleIndex = k;
        parent.qmcSampleCount = 64;
        child.rayWeight = {0.5f, 0.5f, 0.5f};
        child.windowOffset = {0.25f, 0.25f, 0.25f};
        child.pathWeight = {1, 1, 1};
        RecordingCallback cb;
        qmc.integrate(nullptr, parent, nullptr, child, 2, cb, 0);
        // Checked before the branch on purpose: the factor also applies to a parent sample whose
        // point fell outside the window and took nothing.
        EXPECT_EQ(cb.scale, 2.0f);
        EXPECT_EQ(child.pathWeight, Color(2, 2, 2));
        const double u = radicalInverse(static_cast<std::uint32_t>(k), 0);
        if (u >= 0.25 && u < 0.75) {
            ASSERT_EQ(cb.us.size(), 1u) << "k " << k;
            // The kept part of the window is stretched back over the unit interval, so a first
            // value of 0.5 arrives as (0.5 - 0.25) / 0.5 = 0.5 and 0.375 arrives as 0.25.
            EXPECT_FLOAT_EQ(cb.us[0], float((u - 0.25) / 0.5));
            inside++;
        } else {
            EXPECT_TRUE(cb.us.empty()) << "k " << k;
        }
    }
    EXPECT_EQ(inside, 32);
}

TEST(QMCIntegrator, RefusedIntegralLeavesTheCallbackAlone)
{
    const QMCIntegrator qmc;
    QMCState parent, child;
    child.pathWeight = {0, 0, 0};
    RecordingCallback cb;
    // A marker value: any accumulation or scaling by the refused integral would change it.
    cb.result = {7, 7, 7};
    qmc.integrate(nullptr, parent, nullptr, child, 16, cb, 0);
    EXPECT_TRUE(cb.us.empty());
    EXPECT_EQ(cb.result, Color(7, 7, 7));
    EXPECT_EQ(cb.scale, 0.0f);
}

TEST(QMCIntegrator, InvalidSamplesAreReplaced)
{
    const QMCIntegrator qmc(noEarlyStop());
    QMCState parent, child;
    RecordingCallback cb;
    cb.rejectBelow = 0.5f;
    qmc.integrate(nullptr, parent, nullptr, child, 16, cb, 0);
    // Rejected points do not use up the share; the loop draws further ones until 16 are accepted,
    // hence more than 16 attempts.
    EXPECT_EQ(cb.count, 16);
    EXPECT_GT(cb.us.size(), 16u);
}

TEST(QMCIntegrator, CallbackRejectingEverythingEnds)
{
    const QMCIntegrator qmc(noEarlyStop());
    QMCState parent, child;
    RecordingCallback cb;
    cb.rejectBelow = 2; // every point
    qmc.integrate(nullptr, parent, nullptr, child, 16, cb, 0);
    EXPECT_EQ(cb.count, 0);
    // The attempts must stay below 1700, a bound that grows with the 16 requested samples, or a
    // callback that accepts nothing would loop forever. The final scaling still takes place.
    EXPECT_LT(cb.us.size(), 100u * 17u);
    EXPECT_EQ(cb.scale, 1.0f);
}

TEST(QMCIntegrator, ParentWithoutSampleCount)
{
    // A parent whose sample count was never set counts as one enclosing sample.
    const QMCIntegrator qmc(noEarlyStop());
    QMCState parent, child;
    parent.qmcSampleCount = 0;
    RecordingCallback cb;
    qmc.integrate(nullptr, parent, nullptr, child, 8, cb, 0);
    EXPECT_EQ(cb.count, 8);
    EXPECT_EQ(cb.sampleScale, Color(1, 1, 1));
}

TEST(QMCIntegrator, SequenceIndexWrapsIn32Bits)
{
    const QMCIntegrator qmc(noEarlyStop());
    QMCState parent, child;
    // Offset and seed add up to 0xFFFFFFEF, which overflows a signed int, so the index has to be
    // formed in unsigned arithmetic. The four samples use 0xFFFFFFEF to 0xFFFFFFF2.
    child.qmcOffset = 0x7FFFFFF0;
    RecordingCallback cb;
    qmc.integrate(nullptr, parent, nullptr, child, 4, cb, 0x7FFFFFFF);
    ASSERT_EQ(cb.us.size(), 4u);
    for (std::uint32_t j = 0; j < 4; j++)
        EXPECT_EQ(cb.us[j], float(radicalInverse(0x7FFFFFF0u + 0x7FFFFFFFu + j, 0)));
}

// Answers the same colour at any time, so what varies between runs is only which times are asked
// for and how many.
struct RecordingTimeCallback : TimeSampleCallback {
    Color sampleAtTime(RayContext*, RayContext*, float time) override
    {
        times.push_back(time);
        return colour;
    }
    Color colour{0.5f, 0.5f, 0.5f};
    std::vector<float> times;
};

TEST(QMCIntegrator, TimeSamplesSpanTheWindow)
{
    const QMCIntegrator qmc;
    QMCState parent, child;
    parent.qmcDimension = 2;
    child.qmcOffset = 5;
    RecordingTimeCallback acc;
    acc.minSamples = 1000; // no early stop within 12 samples
    acc.threshold = 0.01f;
    qmc.integrateTime(nullptr, parent, nullptr, child, 12, acc, 100, 0.2f, 0.6f);
    ASSERT_EQ(acc.times.size(), 12u);
    EXPECT_EQ(acc.tracedSamples, 12);
    for (std::uint32_t j = 0; j < 12; j++) {
        const float u = float(radicalInverse(5 + 100 + j, 2));
        // The point blends the ends of the window: u = 0 gives 0.2, u = 0.5 gives 0.4, and values
        // near 1 approach 0.6.
        EXPECT_FLOAT_EQ(acc.times[j], (1 - u) * 0.2f + u * 0.6f);
        EXPECT_GE(acc.times[j], 0.2f);
        EXPECT_LE(acc.times[j], 0.6f);
    }
}

TEST(QMCIntegrator, TimeSamplingStopsOnceTheMinimumIsReached)
{
    const QMCIntegrator qmc;
    QMCState parent, child;
    RecordingTimeCallback acc;
    // The time loop takes its minimum from the callback, not from the settings, whose default of 5
    // would have allowed no stop at 3.
    acc.minSamples = 3;
    acc.threshold = 0.01f;
    qmc.integrateTime(nullptr, parent, nullptr, child, 50, acc, 0, 0, 1);
    // Unlike the two-value loop, this one stops as soon as the minimum is reached, so 3 stays 3
    // and the sum is 3 * 0.5.
    EXPECT_EQ(acc.times.size(), 3u);
    EXPECT_EQ(acc.estimate.sum, Color(1.5f, 1.5f, 1.5f));
}

TEST(QMCIntegrator, TimeSamplingWindowSkipsPointsOutside)
{
    const QMCIntegrator qmc;
    int taken = 0;
    for (int k = 0; k < 16; k++) {
        QMCState parent, child;
        parent.qmcSampleIndex = k;
        parent.qmcSampleCount = 16;
        child.rayWeight = {0.5f, 0.5f, 0.5f};
        RecordingTimeCallback acc;
        // One sample is asked for but the parent has 16, so the count is raised to one per parent
        // sample and thinned by the ray weight to the window from 0 to 0.5.
        qmc.integrateTime(nullptr, parent, nullptr, child, 1, acc, 0, 0, 1);
        EXPECT_EQ(child.pathWeight, Color(2, 2, 2));
        const double u = radicalInverse(static_cast<std::uint32_t>(k), 0);
        if (u < 0.5) {
            ASSERT_EQ(acc.times.size(), 1u);
            // The time interval is the unit interval, so the time equals the stretched point: u =
            // 0.25 gives time 0.5.
            EXPECT_FLOAT_EQ(acc.times[0], float(u / 0.5));
            taken++;
        } else {
            EXPECT_TRUE(acc.times.empty());
        }
    }
    EXPECT_EQ(taken, 8);
}

} // namespace

// The six-value loop: each sample's values are dimensions d .. d+5 of the same sequence index,
// the first one windowed like the two-value loop's, and rejected points are bounded alike.
TEST(QMCIntegrator, SixValueLoopDrawsSixDimensionsAndBoundsRejections)
{
    struct Six : SampleCallback {
        void sample6D(Color& out, RayContext*, RayContext*, const float v[6], int& valid) override
        {
            // The six values are copied because v is only a pointer to the caller's array.
            values.push_back(std::vector<float>(v, v + 6));
            if (rejectAll)
                valid = 0;
            out = Color(1, 1, 1);
        }
        bool rejectAll = false;
        std::vector<std::vector<float>> values;
    };
    const QMCIntegrator qmc(noEarlyStop());
    QMCState parent, child;
    parent.qmcDimension = 3;
    child.qmcOffset = 11;
    Six cb;
    qmc.integrate6(nullptr, parent, nullptr, child, 8, cb, 5);
    ASSERT_EQ(cb.values.size(), 8u);
    for (std::uint32_t j = 0; j < 8; j++)
        for (std::uint32_t k = 0; k < 6; k++)
            EXPECT_FLOAT_EQ(cb.values[j][k], float(radicalInverse(11 + 5 + j, 3 + k)))
                << "sample " << j << " value " << k;

    Six rejecting;
    rejecting.rejectAll = true;
    // A fresh child, since the first run has already written its sample state into the other one
    // and that one carries an offset.
    QMCState child2;
    qmc.integrate6(nullptr, parent, nullptr, child2, 16, rejecting, 0);
    EXPECT_GT(rejecting.values.size(), 16u);
    // The limit allows kInvalidSamplesPerSample attempts for each of the 16 samples and one more,
    // plus a single final attempt.
    EXPECT_LE(rejecting.values.size(),
              size_t(QMCIntegrator::kInvalidSamplesPerSample) * 17u + 1u);
}
