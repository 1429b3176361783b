#pragma once
// Planar geometry over points already projected into a tangent plane: the convex hull by
// QuickHull (indices in counter-clockwise order, starting at the rightmost point), the signed
// area of a polygon given by point indices, and the area of one point's Voronoi cell clipped
// to the hull of the set. Sums and products are formed in double precision; sign tests
// compare with exactly 0. Points on a hull edge and repeated points are not hull vertices.
//
// The photon-map estimate divides by the hull's area; the least-squares irradiance fit weighs
// each sample by its cell. Free functions without state: any number of threads call them.
// Their scratch lives in a per-thread buffer grown on demand, so no call allocates once the
// buffer is large enough.

#include <cstdint>

struct PlanarPoint {
    float x;
    float y;
    float z; // not read
};

// Writes the hull into hullIndices (room for count entries) and its length into hullCount.
// With fewer than two points the hull is the points given (none or the one).
void convexHull2D(const PlanarPoint* points, int count, std::int32_t* hullIndices,
                  int& hullCount);

// Signed area of the polygon indices[0 .. n-1] (positive counter-clockwise); 0 when n < 3.
double polygonArea2D(const PlanarPoint* points, const std::int32_t* indices, int n);

// Area of the Voronoi cell of point self among the count points, clipped to the hull
// (hullCount entries from convexHull2D of the same points); never negative.
double voronoiCell2D(int self, const PlanarPoint* points, int count,
                     const std::int32_t* hullIndices, int hullCount);
