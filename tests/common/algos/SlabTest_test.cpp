/*
 * Checks how bounding boxes grow and how a ray's interval [tmin, tmax] is clipped against one pair
 * of box planes at a time. The clip functions sit in tables indexed by axis and then by direction
 * class, one table for single and one for double precision. A shared list of cases runs through
 * both tables on all three axes, and a final test passes one ray through the three axes in turn.
 */
#include "common/SlabTest.h"

#include <gtest/gtest.h>

namespace {

TEST(Box, EmptyBoxTakesItsFirstPoint)
{
    Box box;
    box.addPoint({5, -2, 3});
    box.setEmpty();
    for (int a = 0; a < 3; a++) {
        // The bounds are inverted, min above max, so the first point added replaces both.
        EXPECT_EQ(box.min[a], 1e20f);
        EXPECT_EQ(box.max[a], -1e20f);
    }
    box.addPoint({1, -2, 3});
    for (int a = 0; a < 3; a++)
        EXPECT_EQ(box.min[a], box.max[a]);
    EXPECT_EQ(box.min[1], -2.0f);
    box.addPoint({-1, 0, 7});
    EXPECT_EQ(box.min[0], -1.0f);
    EXPECT_EQ(box.max[0], 1.0f);
    EXPECT_EQ(box.max[2], 7.0f);

    Box other;
    other.addPoint({0, -9, 0});
    other.addPoint({0, 0, 0});
    Box grown = box;
    grown.addBox(other);
    EXPECT_EQ(grown.min[1], -9.0f);
    EXPECT_EQ(grown.max[1], 0.0f);
    EXPECT_EQ(grown.max[2], 7.0f);
    Box unchanged = box;
    // Merging an empty box changes nothing, because its inverted bounds lose every comparison.
    unchanged.addBox(Box{});
    EXPECT_EQ(unchanged.min[0], box.min[0]);
    EXPECT_EQ(unchanged.max[2], box.max[2]);
}

// One ray against one slab, with separate hit results for the two precisions. The expected
// interval is checked on a miss as well, since the ray is clipped even then.
struct SlabCase {
    const char* name;
    int dirClass;
    float origin, direction;
    float boxMin, boxMax;
    double tmin, tmax;
    int hitSingle, hitDouble;
    double expectTmin, expectTmax;
};

const SlabCase kCases[] = {
    {"positive through", kDirPositive, -5, 1, -1, 1, 0, 100, 1, 1, 4, 6},
    {"negative through", kDirNegative, 5, -1, -1, 1, 0, 100, 1, 1, 4, 6},
    {"negative, slanted", kDirNegative, 8, -2, -1, 1, 0, 100, 1, 1, 3.5, 4.5},
    {"box behind the ray", kDirPositive, 5, 1, -1, 1, 0, 100, 0, 0, 0, -4},
    {"box holds the whole interval", kDirPositive, 0, 1, -10, 10, 1, 2, 1, 1, 1, 2},
    {"flat box crossed inside", kDirPositive, 0, 1, 2, 2, 0, 10, 1, 1, 2, 2},
    // Ends 5e-6 of tmax before the box: within 1.00001 but not within 1 + 2^-20.
    {"ends a hair before", kDirPositive, 0, 1, 10, 20, 0, 9.99995, 1, 0, 10, 9.99995},
    {"ends clearly before", kDirPositive, 0, 1, 10, 20, 0, 9.9998, 0, 0, 10, 9.9998},
    {"zero, origin on min", kDirZero, -1, 0, -1, 1, 0.5, 3, 1, 1, 0.5, 3},
    {"zero, origin on max", kDirZero, 1, 0, -1, 1, 0.5, 3, 1, 1, 0.5, 3},
    {"zero, origin inside", kDirZero, 0.25f, 0, -1, 1, 0.5, 3, 1, 1, 0.5, 3},
    {"zero, origin outside", kDirZero, 1.0001f, 0, -1, 1, 0.5, 3, 0, 0, 0.5, 3},
};

// Sets up the case on the given axis and gives the other two harmless values, then calls the
// single table entry for that axis and direction class.
template <class Ray, class Table>
void runCase(const SlabCase& c, int axis, const Table& table, int expectHit, double tolerance)
{
    Ray ray{};
    Box box;
    for (int a = 0; a < 3; a++) {
        ray.origin[a] = 0;
        ray.inverseDirection[a] = 1e18;
        ray.dirClass[a] = kDirZero;
        box.min[a] = -1;
        box.max[a] = 1;
    }
    ray.origin[axis] = c.origin;
    // A zero direction has no finite inverse, so a large number takes its place.
    ray.inverseDirection[axis] = c.dirClass == kDirZero ? 1e18 : 1.0 / c.direction;
    ray.dirClass[axis] = c.dirClass;
    box.min[axis] = c.boxMin;
    box.max[axis] = c.boxMax;
    ray.tmin = static_cast<decltype(ray.tmin)>(c.tmin);
    ray.tmax = static_cast<decltype(ray.tmax)>(c.tmax);

    const int hit = table[axis][ray.dirClass[axis]](box, ray);
    EXPECT_EQ(hit, expectHit) << c.name << ", axis " << axis;
    EXPECT_NEAR(ray.tmin, c.expectTmin, tolerance) << c.name << ", axis " << axis;
    EXPECT_NEAR(ray.tmax, c.expectTmax, tolerance) << c.name << ", axis " << axis;
}

TEST(SlabTest, SinglePrecisionTable)
{
    for (const SlabCase& c : kCases)
        for (int axis = 0; axis < 3; axis++)
            runCase<SlabRay>(c, axis, SlabTest, c.hitSingle, 1e-5);
}

TEST(SlabTest, DoublePrecisionTable)
{
    for (const SlabCase& c : kCases)
        for (int axis = 0; axis < 3; axis++)
            runCase<SlabRayD>(c, axis, SlabTestD, c.hitDouble, 1e-12);
}

TEST(SlabTest, ClipsNeverWidenTheInterval)
{
    // The box is crossed from 4 to 6 on the first axis, so the narrower interval 4.5 to 5.5 must
    // come through unchanged. The same ray goes through all three calls, so a change made by one
    // would carry into the next.
    SlabRay ray{{-5, 0, 0}, {1, 1e18f, 1e18f}, 4.5f, 5.5f, {kDirPositive, kDirZero, kDirZero}};
    Box box;
    box.addPoint({-1, -1, -1});
    box.addPoint({1, 1, 1});
    for (int axis = 0; axis < 3; axis++)
        ASSERT_EQ(SlabTest[axis][ray.dirClass[axis]](box, ray), 1) << "axis " << axis;
    EXPECT_EQ(ray.tmin, 4.5f);
    EXPECT_EQ(ray.tmax, 5.5f);
}

} // namespace
