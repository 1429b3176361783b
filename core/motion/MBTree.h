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
// Lifecycle: faces are added (addFace, any thread) between clear and build; build runs on one
// thread; afterwards the tree is read-only and shared by all render threads until the next
// clear. Each query writes only the caller's hit list. The tree owns faces, nodes and leaf
// entries; a face observes its FaceOwner.

#include <cstddef>
#include <cstdint>

#include "common/BlockPool.h"
#include "common/Box.h"
#include "common/ConsoleRef.h"
#include "core/motion/MovingFace.h"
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

class MBTree {
public:
    MBTree();
    ~MBTree();
    MBTree(const MBTree&) = delete;
    MBTree& operator=(const MBTree&) = delete;

    // Build settings, set before every build.
    void setMaxLevels(int levels) { settings_.maxLevels = levels; }
    void setFaceLevelCoeff(float coeff) { settings_.faceLevelCoeff = coeff; }
    void setMinLeafSize(float size) { settings_.minLeafSize = size; }
    void setMultithreaded(int multithreaded) { settings_.multithreaded = multithreaded; }

    // Stores the owner's face faceIndex moving from `start` at tA to `end` at tB. Null, and
    // nothing stored, when a vertex or time is not finite, tB < tA, or both normals
    // (B - A) ^ (C - A) are shorter than 1e-6. Any thread.
    MBTreeFace* addFace(std::int32_t faceIndex, FaceOwner* owner, const Point3 start[3],
                        const Point3 end[3], float tA, float tB);

    void build(ConsoleRef console);
    // Frees faces, nodes and leaf entries; the tree answers no hit.
    void clear();

    // Resets the hit list for [t0, t1] and queries origin + t direction, tmin <= t <= tmax.
    // t0 = t1: 1 when a face was hit; the root segment holds it, both its distances along the
    // given direction. t0 < t1: always 0; the segments hold what is seen, distances along the
    // unit direction. A zero or non-finite direction sees nothing.
    int intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                     float t0, float t1, MotionHitList& hits,
                     const MBTreeFace* skip = nullptr) const;

    bool hasRoot() const { return tree_.root() != nullptr; }
    const Box& box() const { return tree_.box(); }
    const SpaceTimeNode* root() const { return tree_.root(); }
    int faceCount() const { return faces_.count(); }
    int maxDepth() const { return tree_.maxDepth(); }
    int nodeCount() const { return tree_.nodeCount(); }
    int leafEntryCount() const { return tree_.leafEntryCount(); }
    // The figure of "MBTree takes": faces (116-byte records), nodes (56) and leaf entries (4),
    // whole blocks with their 20-byte headers.
    std::size_t memoryUsed() const;

    // The face at time t as seen along the ray: the nearest hit at that time within the
    // ray's leaf interval [lo, hi] and below the root segment's distance goes into the root.
    static int intersectFaceAtTime(const MBTreeRay& ray, const MBTreeFace& face, double t,
                                   double lo, double hi);
    // The sub-intervals of the ray's time interval during which the ray passes through the
    // face, inserted into the hit list; answers 0.
    static int intersectFaceOverInterval(const MBTreeRay& ray, const MBTreeFace& face,
                                         float t0, float t1);

private:
    BlockPool<MovingFace> faces_;
    SpaceTimeTree tree_;
    SpaceTimeTree::Settings settings_;
};

// The distance along the unit direction d from o to the face's plane at time t; `fallback`
// when the direction runs parallel to that plane.
double motionFaceDistance(const MBTreeFace& face, const double o[3], const double d[3], double t,
                          double fallback);
