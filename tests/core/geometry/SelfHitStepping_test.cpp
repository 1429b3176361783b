#include "core/geometry/SelfHitStepping.h"

#include <gtest/gtest.h>

#include "core/geometry/SDTree.h"

namespace {

// The ray leaves the floor face at the origin towards +x, slightly upwards; a wall stands at
// x = `wallX` and a far wall at x = 1.
struct Scene {
    explicit Scene(float wallX) {
        floor = tree.addFace(0, nullptr, {-1, -1, 0}, {0, 1, 0}, {-1, 1, 0});
        wall = tree.addFace(1, nullptr, {wallX, -1, -1}, {wallX, 1, -1}, {wallX, 0, 1});
        farWall = tree.addFace(2, nullptr, {1, -1, -1}, {1, 1, -1}, {1, 0, 1});
        tree.build(nullptr);
    }

    const SDTreeFace* trace(double& tMin, const Point3* leaving, int* queries = nullptr) {
        SDTreeHit hit;
        const Point3 origin(0, 0, 0);
        const bool found = stepPastSelfHits(
            tMin, direction, leaving, 1e-6, [&](double t, Point3& point) {
                if (queries)
                    ++*queries;
                if (!tree.intersectRay(origin, direction, t, 1e18, floor, hit))
                    return false;
                point = hit.point();
                return true;
            });
        return found ? hit.face : nullptr;
    }

    SDTree tree;
    const SDTreeFace* floor;
    const SDTreeFace* wall;
    const SDTreeFace* farWall;
    Point3 direction{1, 0, 0.1f};
};

TEST(SelfHitStepping, HitAtTheLeavingPointIsSteppedOver) {
    Scene scene(1e-4f); // the wall is hit 1e-4 from the start: a self-hit
    const Point3 leaving(0, 0, 0);
    double tMin = 0.0;
    int queries = 0;
    EXPECT_EQ(scene.trace(tMin, &leaving, &queries), scene.farWall);
    EXPECT_GT(tMin, 1e-4 / 1.0) << "the start moved past the wall";
    // Doubling steps from 1e-6 pass 1e-4 after seven steps, not a hundred.
    EXPECT_EQ(queries, 8);
}

TEST(SelfHitStepping, HitsAwayFromTheStartOrWithoutALeavingPointStand) {
    const Point3 leaving(0, 0, 0);
    {
        Scene scene(0.01f); // 1e-4 squared distance: farther than the threshold
        double tMin = 0.0;
        EXPECT_EQ(scene.trace(tMin, &leaving), scene.wall);
        EXPECT_EQ(tMin, 0.0);
    }
    {
        Scene scene(1e-4f); // a primary ray has nothing to step away from
        double tMin = 0.0;
        EXPECT_EQ(scene.trace(tMin, nullptr), scene.wall);
        EXPECT_EQ(tMin, 0.0);
    }
}

TEST(SelfHitStepping, EndsForQueriesThatAlwaysHitTheStart) {
    const Point3 leaving(1, 2, 3);
    const struct {
        const char* name;
        Point3 direction;
        int queries;
    } cases[] = {
        {"unit direction", {0, 0, 1}, 1 + kMaxSelfHitSteps},
        {"no length", {0, 0, 0}, 1},
        {"not a number", {std::numeric_limits<float>::quiet_NaN(), 0, 0}, 1},
    };
    for (const auto& c : cases) {
        int queries = 0;
        double tMin = 0.0;
        EXPECT_TRUE(stepPastSelfHits(tMin, c.direction, &leaving, 1e-12,
                                     [&](double, Point3& p) {
                                         ++queries;
                                         p = leaving;
                                         return true;
                                     }))
            << c.name;
        EXPECT_EQ(queries, c.queries) << c.name;
    }
}

} // namespace
