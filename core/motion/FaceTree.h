#pragma once
// FaceTree: the raycast accelerator for triangles that move linearly between two times, traced
// at one time per ray: sampled motion blur (the core's tree of moving faces, in world space
// with the frame's relative times 0 to 1) and the per-object trees of instanced moving objects
// (object space, times 0 and 1). A space-time kd-tree (SpaceTimeTree) whose nodes re-estimate a
// frame velocity every fifth level, so that faces that move together keep small boxes. Its
// leaves also keep their faces side by side in lanes (FaceLanes): a query tests a leaf's faces
// eight at a time in single precision with error bounds, and the exact test in double precision
// decides only the faces that pretest cannot rule out, so the answers are the exact test's.
//
// Lifecycle (MovingFaceTree): faces are added (addFace, any thread), then build runs on one
// thread; afterwards the tree is read-only and any number of threads may call intersectRay
// until the next clear or build. build may run again over the same faces.

#include "core/motion/MovingFace.h"
#include "core/motion/MovingFaceTree.h"
#include "core/motion/SpaceTimeTree.h"
#include "host/core/Point.h"

// The nearest hit of a query: t along the caller's direction, u and v the weights of the second
// and third vertex, w = 1 - u - v.
struct FaceTreeHit {
    const MovingFace* face = nullptr;
    double t = 1e30;
    float w = 0.0f, u = 0.0f, v = 0.0f;
};

class FaceTree : public MovingFaceTree {
public:
    // Faces need a normal of 1e-12 at one of their times; memory is counted with 92-byte faces,
    // 72-byte nodes and 4-byte leaf entries.
    FaceTree();
    ~FaceTree();

    // The nearest face hit by origin + t direction, tmin <= t <= tmax, at `time`, never
    // `skip`. The hit's t is along the given direction. flags are kept for the caller's
    // bookkeeping and not read.
    bool intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                      float time, FaceTreeHit& hit, int flags = 0,
                      const MovingFace* skip = nullptr) const;

    // The face test at one time: hit when the ray (unit direction) meets the face's triangle
    // at that time with lo <= t <= hi and t < best.
    static bool intersectFace(const MovingFace& face, const double origin[3], const double dir[3],
                              double time, double lo, double hi, double best, double& t,
                              double& u, double& v);
};
