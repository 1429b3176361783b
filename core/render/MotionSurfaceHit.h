#pragma once
// The SurfaceHit of a ray on a moving face at one time, for the motion-blur tracers: from a
// hit of the face tree (sampled motion blur) and from a face that the motion-blur tree saw
// along a ray (analytic motion blur; the hit is computed here, on the face's plane at that
// time). World space; the face's triangle at the time is copied into the hit.

#include "core/motion/MovingFace.h"
#include "host/core/Point.h"

struct FaceTreeHit;
struct SurfaceHit;

void makeMovingSurfaceHit(const FaceTreeHit& h, SurfaceHit& s, float time);
// origin and direction: the ray (direction of any length, distances in its units). A ray
// parallel to the face gets barycentrics (0, 0, 0), the face's first vertex as its point and
// the distance of that vertex along the ray.
void makeMotionSurfaceHit(const Point3& origin, const Point3& direction, const MBTreeFace& face,
                          SurfaceHit& s, float time);
