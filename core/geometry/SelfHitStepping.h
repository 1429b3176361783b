#pragma once
// Stepping past self-intersections. A ray that leaves a surface can hit that same surface again
// right at its start (a neighbouring face, or the face itself in another accelerator). The
// tracers therefore look at where the hit lies: while it is within 1e-7 (squared distance) of
// the point the ray leaves from, the ray's start moves on by `step` along the unit direction,
// with the step doubling each time, and the query runs again.
//
// query(tMin, hitPoint) traces from tMin and answers whether it hit, writing the hit's point.
// Returns the answer of the last query; tMin is left where that query started. Without a point
// to leave from (a primary ray) the query runs once. The loop ends: tMin grows without bound
// (a ray whose direction has no length is not stepped), and after kMaxSelfHitSteps steps the
// last answer stands.

#include <cmath>

#include "host/core/Point.h"

constexpr float kSelfHitDistance2 = 1e-7f;
constexpr int kMaxSelfHitSteps = 128;

template <class Query>
bool stepPastSelfHits(double& tMin, const Point3& direction, const Point3* leavingPoint,
                      double step, Query&& query) {
    Point3 hitPoint;
    bool hit = query(tMin, hitPoint);
    if (!leavingPoint)
        return hit;
    const double length = direction.Length();
    if (!(length > 0.0) || !std::isfinite(length))
        return hit;
    for (int i = 0; hit && i < kMaxSelfHitSteps; i++) {
        if (!(LengthSquared(hitPoint - *leavingPoint) < kSelfHitDistance2))
            break;
        tMin += step / length;
        step *= 2.0;
        hit = query(tMin, hitPoint);
    }
    return hit;
}
