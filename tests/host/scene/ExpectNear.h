#pragma once
// Comparisons of points and colours within a tolerance, for the scene tests.

#include <gtest/gtest.h>

#include "host/core/Color.h"
#include "host/core/Point.h"

inline void expectPoint(const Point3& p, const Point3& want, float tol = 1e-5f) {
    EXPECT_NEAR(p.x, want.x, tol);
    EXPECT_NEAR(p.y, want.y, tol);
    EXPECT_NEAR(p.z, want.z, tol);
}

inline void expectColor(const Color& c, const Color& want, float tol = 1e-5f) {
    EXPECT_NEAR(c.r, want.r, tol);
    EXPECT_NEAR(c.g, want.g, tol);
    EXPECT_NEAR(c.b, want.b, tol);
}
