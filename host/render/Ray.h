#pragma once
// A ray and one intersection of it, as the render-global context's intersection queries
// pass them. Value types.

#include "host/core/Point.h"

class RenderInstance;

struct Ray {
    Point3 p;    // origin
    Point3 dir;  // direction, not necessarily unit length
};

// One intersection: parameter t along the ray, whether the ray leaves the surface there,
// and the face, barycentric coordinates, point and normal (world space and camera space).
struct ISect {
    float t = 0.0f;
    bool exit = false;
    bool backFace = false;
    RenderInstance* inst = nullptr;
    int fnum = 0;
    Point3 bc;
    Point3 p, pc;
    Point3 n, nc;
};
