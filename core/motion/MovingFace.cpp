/*
 * Converts a triangle's start and end vertices into a first vertex, two edges and their changes,
 * with every check ahead of the first write so a rejected face stays untouched.
 */
#include "core/motion/MovingFace.h"

#include <cmath>

bool MovingFace::set(std::int32_t index, FaceOwner* faceOwner, const Point3 start[3],
                     const Point3 end[3], float startTime, float endTime, float minNormal) {
    for (int k = 0; k < 3; k++)
        if (!start[k].isFinite() || !end[k].isFinite())
            return false;
    if (!std::isfinite(startTime) || !std::isfinite(endTime) || endTime < startTime)
        return false;
    const float n0 = ((start[1] - start[0]) ^ (start[2] - start[0])).Length();
    const float n1 = ((end[1] - end[0]) ^ (end[2] - end[0])).Length();
    // Negated comparisons make a NaN length count as too short.
    if (!(n0 >= minNormal) && !(n1 >= minNormal))
        return false;
    owner = faceOwner;
    faceIndex = index;
    a = start[0];
    e1 = start[1] - start[0];
    e2 = start[2] - start[0];
    da = end[0] - start[0];
    de1 = (end[1] - end[0]) - e1;
    de2 = (end[2] - end[0]) - e2;
    t0 = startTime;
    t1 = endTime;
    const double span = static_cast<double>(endTime) - startTime;
    // Times 0.25 and 0.75 give 2; equal times give 0, which holds the face at its start triangle.
    scale = std::fabs(span) > 1e-12 ? static_cast<float>(1.0 / span) : 0.0f;
    return true;
}
