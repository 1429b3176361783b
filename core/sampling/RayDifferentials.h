#pragma once
// RayDifferentials: how a camera ray changes from one image pixel to the next, as the camera
// sampler computes it: the derivatives of the ray origin and of the unit ray direction with
// respect to image x and image y (pixels), world space. Shading contexts carry them in their
// ray record and transfer them to the hit point, so that texture lookups can be filtered over
// a pixel's footprint. A value type.

#include "host/core/Point.h"

struct RayDifferentials {
    Point3 dOdx, dOdy; // origin
    Point3 dDdx, dDdy; // unit direction
};
