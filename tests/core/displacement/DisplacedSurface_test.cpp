/*
 * Checks the surface functions of DisplacementGrid on small flat faces whose answers can be worked
 * out by hand. In the 2-D tests fill2D stores the heights and builds the tree before the grid is
 * queried; the 3-D test sets mapType and subdivisions itself and takes its heights from an
 * evaluator. The last test covers the free projection function and needs no grid.
 */
#include <gtest/gtest.h>

#include "tests/core/displacement/DisplacementFixtures.h"

namespace {

TEST(DisplacedSurface, HeightFollowsTheCellDiagonal) {
    DisplacementGrid g;
    fill2D(g, 4, [](int x, int y) { return float(x * x + 3 * y); });
    const float h00 = g.sample(1, 2), h10 = g.sample(2, 2), h01 = g.sample(1, 3);
    // The samples are h00 = 1 + 6 = 7, h10 = 4 + 6 = 10 and h01 = 1 + 9 = 10. The cell centre lies
    // on the h10-h01 diagonal, so it reads 10.
    EXPECT_FLOAT_EQ(g.height2D(1.5f, 2.5f), (h10 + h01) / 2);
    EXPECT_FLOAT_EQ(g.height2D(1.25f, 2.25f), 0.5f * h00 + 0.25f * h10 + 0.25f * h01);
    // Periodic: a whole tile further reads the same heights.
    EXPECT_FLOAT_EQ(g.height2D(5.25f, -1.75f), g.height2D(1.25f, 2.25f));
    g.mapType = 1;
    EXPECT_EQ(g.height2D(1.5f, 2.5f), 0.0f);
}

TEST(DisplacedSurface, GridPointWrapsAndMovesAlongTheNormal) {
    DisplacementGrid g;
    fill2D(g, 4, [](int x, int y) { return float(x + 10 * y); });
    DisplacedFace f = flatFace({0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0, 0, 0}, {8, 0, 0}, {0, 8, 0});
    // The position follows the unwrapped column 7, while the height comes from column 7 - 4 = 3,
    // which holds 3 + 10 = 13.
    const Point3 p = g.gridPoint2D(f, 4 + 3, 1);
    EXPECT_NEAR(p.x, 7.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
    EXPECT_NEAR(p.z, g.sample(3, 1), 1e-5f);
}

TEST(DisplacedSurface, RampGivesTheSlopeNormal) {
    // Heights rising by `slope` per texel in u: the normal leans back by that slope.
    FunctionEvaluator ev;
    const float slope = 0.5f, R = 16;
    ev.atUV = [&](float u, float) { return u * R; }; // one unit per texel, before the amount
    DisplacementGrid g;
    g.evaluator = &ev;
    g.amount = slope;
    // The stored heights are flat, so the tilt has to come from the evaluator times amount: 1 *
    // 0.5 per texel.
    fill2D(g, 16, [](int, int) { return 0.0f; });
    DisplacedFace f = flatFace({0, 0, 0}, {16, 0, 0}, {0, 16, 0}, {0, 0, 0}, {16, 0, 0},
                               {0, 16, 0});
    // Texel 5.3 keeps clear of the tile edge, where the wrapped ramp drops from almost 16 back to
    // 0.
    const Point3 n = g.gridNormal2D(f, 5.3f, 4.1f).Normalize();
    const Point3 want = Point3(-slope, 0, 1).Normalize();
    EXPECT_NEAR(n.x, want.x, 1e-3f);
    EXPECT_NEAR(n.y, want.y, 1e-3f);
    EXPECT_NEAR(n.z, want.z, 1e-3f);
}

TEST(DisplacedSurface, ThreeDPointWithoutEvaluatorIsTheBasePoint) {
    DisplacementGrid g;
    g.mapType = 1;
    g.setSubdivisions(4, 0);
    DisplacedFace f = flatFace({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {}, {}, {});
    const Point3 p = g.gridPoint3D(f, nullptr, 1, 2, 0);
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_FLOAT_EQ(p.z, 0.0f);

    FunctionEvaluator ev;
    ev.atPoint = [](const Point3& q) { return q.x; };
    g.evaluator = &ev;
    g.amount = 2;
    g.shift = 0.5f;
    // The map value is x = 1, so the height is 1 * 2 + 0.5 = 2.5.
    EXPECT_FLOAT_EQ(g.gridPoint3D(f, nullptr, 1, 2, 0).z, 2.5f);
}

TEST(DisplacedSurface, ProjectionKeepsLength) {
    const Point3 n(0, 0, 1);
    const Point3 flat = projectOntoPlaneKeepLength(Point3(3, 4, 0), n);
    EXPECT_EQ(flat.x, 3.0f);
    EXPECT_EQ(flat.y, 4.0f);
    EXPECT_EQ(flat.z, 0.0f);
    // The part in the plane is (3, 0, 0); it is stretched to the full length of (3, 0, 4), which
    // is 5.
    const Point3 tilted = projectOntoPlaneKeepLength(Point3(3, 0, 4), n);
    EXPECT_FLOAT_EQ(tilted.x, 5.0f);
    EXPECT_FLOAT_EQ(tilted.z, 0.0f);
    // Along the normal: no direction in the plane; kept, never NaN.
    const Point3 along = projectOntoPlaneKeepLength(Point3(0, 0, 2), n);
    EXPECT_EQ(along.z, 2.0f);
}

} // namespace
