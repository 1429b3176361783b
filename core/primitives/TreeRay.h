#pragma once
// TreeRay and TreeHit: the ray and hit records of the primitive tree (SDTree2), handed to
// PrimitiveSet::intersect. The ray carries the double-precision slab fields (SlabRayD: origin,
// inverse direction, working interval, direction classes) that the traversal clips with
// SlabTestD, plus the direction, the ray time, the element it leaves from and the hit record
// being filled. Both live on the caller's stack for one query.

#include <cstdint>

#include "common/SlabTest.h"
#include "core/primitives/PrimitiveSet.h"
#include "host/core/Point.h"

// The nearest hit of a query.
struct TreeHit {
    PrimitivePath path;             // the elements entered, up to the hit element's
    double t = 1e30;                // hit distance; the traversal reads it as the best so far
    Point3 barycentrics;            // (1 - u - v, u, v)
    Point3 localData;               // what a displaced-face hit reports of its cell
    Point3 cellData;
    const void* element = nullptr;  // the face record hit, or a displaced hit's element id
};

struct TreeRay : SlabRayD {
    const void* skip = nullptr;     // the element (face record) the ray leaves from
    const void* skipCopy = nullptr; // the instanced copy's element it belongs to, if any
    float time = 0.0f;
    float direction[3] = {0, 0, 0};
    TreeHit* hit = nullptr;
    std::int32_t flags = 0;         // passed through; the tree does not read it
    double initialTmin = 0.0, initialTmax = 0.0;

    Point3 originPoint() const { return {origin[0], origin[1], origin[2]}; }
    Point3 directionPoint() const { return {direction[0], direction[1], direction[2]}; }
};
