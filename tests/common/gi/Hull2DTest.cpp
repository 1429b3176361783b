/*
 * Checks convex hulls, polygon areas and Voronoi cell areas on planar point sets, all with z = 0.
 * A hull is a list of indices into the caller's points, so the area and cell functions need the
 * same point array that the hull was built from. The cells are bounded by the hull, which is why
 * their areas can be summed and compared with its area.
 */
#include "common/gi/Hull2D.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<std::int32_t> hullOf(const std::vector<PlanarPoint>& pts) {
    std::vector<std::int32_t> hull(pts.size() + 2);
    // Starting at -1 makes a count that was never set fail loudly: the resize below would throw
    // instead of returning a plausible hull.
    int n = -1;
    convexHull2D(pts.data(), static_cast<int>(pts.size()), hull.data(), n);
    hull.resize(static_cast<size_t>(n));
    return hull;
}

TEST(ConvexHull2D, EightPointsGiveTheCounterClockwiseHullFromTheRightmost) {
    const std::vector<PlanarPoint> pts = {{0, 0, 0},      {1, 0, 0},   {1, 1, 0},
                                          {0, 1, 0},      {0.5f, 0.5f, 0}, {0.2f, 0.8f, 0},
                                          {0.5f, 1.2f, 0}, {0.5f, -0.3f, 0}};
    const auto hull = hullOf(pts);
    EXPECT_EQ(hull, (std::vector<std::int32_t>{1, 2, 6, 3, 0, 7}));
    // The unit square gives 1, the peak at index 6 adds 0.5 * 0.2 = 0.1 and the one at index 7
    // adds 0.5 * 0.3 = 0.15.
    EXPECT_NEAR(polygonArea2D(pts.data(), hull.data(), static_cast<int>(hull.size())), 1.25,
                1e-6);
}

TEST(ConvexHull2D, DegenerateSets) {
    // Collinear, not vertical: the two ends, rightmost first; no area.
    const std::vector<PlanarPoint> line = {{0, 0, 0}, {1, 1, 0}, {3, 3, 0}, {2, 2, 0}, {-1, -1, 0}};
    const auto h = hullOf(line);
    EXPECT_EQ(h, (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(polygonArea2D(line.data(), h.data(), 2), 0.0);
    // Every cell of a two-entry hull is empty.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(voronoiCell2D(i, line.data(), 5, h.data(), 2), 0.0);
    // All with the same x: index 0 twice.
    const std::vector<PlanarPoint> column = {{2, 0, 0}, {2, 1, 0}, {2, -3, 0}};
    EXPECT_EQ(hullOf(column), (std::vector<std::int32_t>{0, 0}));
    // Points on edges and repeated vertices are left out.
    const std::vector<PlanarPoint> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
                                             {1, 0, 0}, {2, 2, 0}, {0, 1, 0}, {1, 1, 0}};
    // Indices 4 and 6 lie on edges, 5 repeats corner 2 and 7 is inside.
    EXPECT_EQ(hullOf(square), (std::vector<std::int32_t>{1, 2, 3, 0}));
    // Fewer than two points: the hull is the points given.
    const std::vector<PlanarPoint> one = {{5, 5, 0}};
    EXPECT_EQ(hullOf(one), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(hullOf({}).empty());
}

TEST(VoronoiCell2D, CellsOfRandomSetsSumToTheHullArea) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {3, 5, 12, 40}) {
        std::vector<PlanarPoint> pts;
        for (int i = 0; i < n; i++)
            pts.push_back({u(rng), u(rng), 0});
        const auto hull = hullOf(pts);
        ASSERT_GE(hull.size(), 3u);
        const double area = polygonArea2D(pts.data(), hull.data(), static_cast<int>(hull.size()));
        EXPECT_GT(area, 0.0);
        double sum = 0;
        // Interior points count too: leaving out their cells would leave holes in the sum.
        for (int i = 0; i < n; i++) {
            const double c =
                voronoiCell2D(i, pts.data(), n, hull.data(), static_cast<int>(hull.size()));
            EXPECT_GE(c, 0.0);
            sum += c;
        }
        EXPECT_NEAR(sum, area, 1e-4 * area) << n;
    }
}

TEST(VoronoiCell2D, TwoPointsSplitTheirSegmentIntoEmptyCells) {
    const std::vector<PlanarPoint> pts = {{0, 0, 0}, {2, 0, 0}};
    const auto hull = hullOf(pts);
    EXPECT_EQ(voronoiCell2D(0, pts.data(), 2, hull.data(), 2), 0.0);
    // A unit square's corner owns a quarter of it.
    const std::vector<PlanarPoint> sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The bisectors towards the two adjacent corners are x = 0.5 and y = 0.5, which leaves corner
    // 2 a 0.5 by 0.5 piece.
    const auto h = hullOf(sq);
    EXPECT_NEAR(voronoiCell2D(2, sq.data(), 4, h.data(), 4), 0.25, 1e-6);
}

} // namespace
