/*
 * Checks how a pixel filter is turned into precomputed tap lists. The filter's support fixes a tap
 * radius R, and build() then stores, for each cell of an n by n subdivided pixel, the weights of
 * (2R+1) squared taps, plus an optional list summed over the cells. Small filters defined here
 * make the expected weights easy to compute by hand, and a host kernel is reached through an
 * adaptor.
 */
#include "core/sampling/PixelFilterTable.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/sampling/PixelFilter.h"
#include "host/filter/ConeFilter.h"

namespace {

TEST(PixelFilter, TapRadiusCoversTheSupport) {
    struct Case {
        float support;
        int radius;
    };
    // A support of k + 0.5 gives radius k (1.5 gives 1); the other small non-negative supports
    // give their whole part plus one (1.0 gives 2, 0.2 gives 1). Negative and NaN supports end at
    // 0, and 1e9 is capped at kMaxTapRadius.
    for (Case c : {Case{0.5f, 0}, Case{1.0f, 2}, Case{1.5f, 1}, Case{0.2f, 1}, Case{2.5f, 2},
                   Case{2.0f, 3}, Case{0.0f, 1}, Case{-1.0f, 0},
                   Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{1e9f, kMaxTapRadius}})
        EXPECT_EQ(tapRadius(c.support), c.radius) << "support " << c.support;
}

TEST(PixelFilter, BoxIsOneInsideAndOnItsBoundary) {
    BoxFilter box;
    EXPECT_EQ(box.weight(0.5f, -0.5f), 1.0f);
    EXPECT_EQ(box.weight(0.0f, 0.0f), 1.0f);
    EXPECT_EQ(box.weight(0.51f, 0.0f), 0.0f);
    EXPECT_EQ(box.weight(0.0f, -0.51f), 0.0f);
}

// A kernel whose sizes differ per axis and that records what it is asked.
class RecordingKernel : public ConeFilter {
public:
    void GetKernelSz(double& x, double& y) override {
        x = 1.25;
        y = 0.75;
    }
    double KernelFn(double r, double y) override {
        lastR = r;
        lastY = y;
        return 0.5;
    }
    double lastR = 0, lastY = 0;
};

TEST(PixelFilter, KernelAdaptorPassesDistanceAndVerticalOffset) {
    RecordingKernel kernel;
    // The arguments are read back from `kernel` below, so the adaptor has to call this very
    // object, not a copy. Offset (3, -4) gives r = sqrt(9 + 16) = 5, while y keeps its sign.
    FilterKernelAdaptor filter(kernel);
    EXPECT_EQ(filter.support(), 1.25f);
    EXPECT_EQ(filter.weight(3, -4), 0.5f);
    EXPECT_DOUBLE_EQ(kernel.lastR, 5.0);
    EXPECT_DOUBLE_EQ(kernel.lastY, -4.0);
}

// Weights that tell every offset apart, with a support of 1.
class PlaneFilter : public PixelFilter {
public:
    float support() const override { return 1.0f; }
    float weight(float x, float y) const override { return 100 + x + 10 * y; }
};

TEST(FilterTable, ListsHoldTheWeightsOfEveryCellAndTap) {
    PlaneFilter f;
    FilterTable t;
    t.build(f, 2, true);
    ASSERT_EQ(t.R, 2);
    ASSERT_EQ(t.tapCount, 25);
    ASSERT_EQ(t.positions, 4);
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            // With 2 subdivisions the cell centres lie at -0.25 and 0.25 from the pixel centre.
            // Cell 0,0 with tap -2,-2 asks for weight(1.75, 1.75) = 100 + 1.75 + 17.5 = 119.25.
            const float u = (j + 0.5f) / 2 - 0.5f, v = (i + 0.5f) / 2 - 0.5f;
            const auto list = t.list(i * 2 + j);
            int k = 0;
            for (int dy = -2; dy <= 2; dy++) {
                for (int dx = -2; dx <= 2; dx++, k++) {
                    EXPECT_EQ(list[k].dx, dx);
                    EXPECT_EQ(list[k].dy, dy);
                    EXPECT_FLOAT_EQ(list[k].weight, f.weight(u - dx, v - dy))
                        << "cell " << i << "," << j << " tap " << dx << "," << dy;
                }
            }
        }
    }
    ASSERT_TRUE(t.hasSummed());
    for (int k = 0; k < 25; k++) {
        // The cell offsets cancel over the four cells, so for tap -2,-2 the sum is 4 * (100 + 2 +
        // 20) = 488.
        float sum = 0;
        for (int p = 0; p < 4; p++)
            sum += t.list(p)[k].weight;
        EXPECT_FLOAT_EQ(t.summed()[k].weight, sum);
    }
}

TEST(FilterTable, BoxFilterReachesOnlyItsOwnPixel) {
    BoxFilter box;
    FilterTable t;
    t.build(box, 3, false);
    EXPECT_EQ(t.R, 0);
    EXPECT_EQ(t.tapCount, 1);
    EXPECT_FALSE(t.hasSummed());
    // The cell centres are at -1/3, 0 and 1/3, all within the box's half width of 0.5, so the
    // single tap weighs 1 in every cell.
    for (int p = 0; p < 9; p++) {
        EXPECT_EQ(t.list(p)[0].dx, 0);
        EXPECT_EQ(t.list(p)[0].weight, 1.0f);
    }
}

TEST(FilterTable, RefusesSubdivisionsOutOfRange) {
    BoxFilter box;
    FilterTable t;
    EXPECT_THROW(t.build(box, 0, false), std::invalid_argument);
    EXPECT_THROW(t.build(box, -3, false), std::invalid_argument);
}

} // namespace
