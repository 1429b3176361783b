#pragma once
// An axis-aligned box of the raycast accelerators: six floats, min x, y, z then max x, y, z.
// The empty box is inverted (min +1e20, max -1e20), so that the first point added sets both ends.
// A value type.

#include "host/core/Point.h"

struct Box {
    static constexpr float kEmptyMin = 1e20f;
    static constexpr float kEmptyMax = -1e20f;

    float min[3] = {kEmptyMin, kEmptyMin, kEmptyMin};
    float max[3] = {kEmptyMax, kEmptyMax, kEmptyMax};

    void setEmpty()
    {
        for (int a = 0; a < 3; a++) {
            min[a] = kEmptyMin;
            max[a] = kEmptyMax;
        }
    }

    void addPoint(const Point3& p)
    {
        for (int a = 0; a < 3; a++) {
            if (p[a] < min[a])
                min[a] = p[a];
            if (p[a] > max[a])
                max[a] = p[a];
        }
    }

    // Each end is written whether it moves or not, which compiles to min and max instructions
    // rather than branches (the same values: a NaN never moves an end).
    void addBox(const Box& other)
    {
        for (int a = 0; a < 3; a++) {
            min[a] = other.min[a] < min[a] ? other.min[a] : min[a];
            max[a] = other.max[a] > max[a] ? other.max[a] : max[a];
        }
    }
};
static_assert(sizeof(Box) == 24);
