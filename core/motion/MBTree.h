#pragma once
// MBTree: the raycast accelerator of analytic motion blur. Every face is one triangle of a render
// instance in world space, moving linearly between the instance's time sample and the next
// (MovingFace, here called MBTreeFace). The tree is a space-time kd-tree (SpaceTimeTree, no
// frame velocities): a ray is tested against a node only while its time interval overlaps the
// node's.
//
// A query is either at one moment (t0 = t1: the nearest hit at that time, in the hit list's
// root segment) or over a time interval (t0 < t1: the hit list becomes the partition of the
// interval into segments, each with the nearest face seen during it, MotionHitList).
//
// Lifecycle (MovingFaceTree): faces are added (addFace, any thread) between clear and build;
// build runs on one thread; afterwards the tree is read-only and shared by all render threads
// until the next clear. Each query writes only the caller's hit list.

#include "core/motion/MovingFace.h"
#include "core/motion/MovingFaceTree.h"
#include "core/motion/SpaceTimeTree.h"
#include "host/core/Point.h"

class MotionHitList;

// The ray of one motion-blur query.
struct MBTreeRay {
    SpaceTimeRay ray;          // origin, unit direction, inverses and classes
    float t0 = 0.0f, t1 = 0.0f; // the query's time interval
    bool atTime = false;       // t0 = t1: the nearest hit at that moment
    double initialMin = 0.0, initialMax = 0.0; // distance interval along the unit direction
    MotionHitList* hits = nullptr;
    const MBTreeFace* skip = nullptr;
};

class MBTree : public MovingFaceTree {
public:
    // Faces need a normal of 1e-6 at one of their times (addFace drops the others); the figure
    // of "MBTree takes" counts 116-byte faces, 56-byte nodes and 4-byte leaf entries, whole
    // blocks with their 20-byte headers.
    MBTree();
    ~MBTree();

    // Resets the hit list for [t0, t1] and queries origin + t direction, tmin <= t <= tmax.
    // t0 = t1: 1 when a face was hit; the root segment holds it, both its distances along the
    // given direction. t0 < t1: always 0; the segments hold what is seen, distances along the
    // unit direction. A zero or non-finite direction sees nothing.
    int intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                     float t0, float t1, MotionHitList& hits,
                     const MBTreeFace* skip = nullptr) const;

    // The face at time t as seen along the ray: the nearest hit at that time within the
    // ray's leaf interval [lo, hi] and below the root segment's distance goes into the root.
    static int intersectFaceAtTime(const MBTreeRay& ray, const MBTreeFace& face, double t,
                                   double lo, double hi);
    // The sub-intervals of the ray's time interval during which the ray passes through the
    // face, inserted into the hit list; answers 0.
    static int intersectFaceOverInterval(const MBTreeRay& ray, const MBTreeFace& face,
                                         float t0, float t1);
};

// The distance along the unit direction d from o to the face's plane at time t; `fallback`
// when the direction runs parallel to that plane.
double motionFaceDistance(const MBTreeFace& face, const double o[3], const double d[3], double t,
                          double fallback);
