#pragma once
// FaceTree: the raycast accelerator for triangles that move linearly between two times, traced
// at one time per ray: sampled motion blur (the core's tree of moving faces, in world space
// with the frame's relative times 0 to 1) and the per-object trees of instanced moving objects
// (object space, times 0 and 1). A space-time kd-tree (SpaceTimeTree) whose nodes re-estimate a
// frame velocity every fifth level, so that faces that move together keep small boxes.
//
// Lifecycle: faces are added (addFace, any thread), then build runs on one thread; afterwards
// the tree is read-only and any number of threads may call intersectRay until the next clear
// or build. build may run again over the same faces. The tree owns its faces, nodes and leaf
// entries; a face observes its FaceOwner.

#include <cstddef>
#include <cstdint>

#include "common/BlockPool.h"
#include "common/Box.h"
#include "common/ConsoleRef.h"
#include "core/motion/MovingFace.h"
#include "core/motion/SpaceTimeTree.h"
#include "host/core/Point.h"

// The nearest hit of a query: t along the caller's direction, u and v the weights of the second
// and third vertex, w = 1 - u - v.
struct FaceTreeHit {
    const MovingFace* face = nullptr;
    double t = 1e30;
    float w = 0.0f, u = 0.0f, v = 0.0f;
};

class FaceTree {
public:
    FaceTree();
    ~FaceTree();
    FaceTree(const FaceTree&) = delete;
    FaceTree& operator=(const FaceTree&) = delete;

    // Build settings; they take effect at the next build. A new tree holds 60, 2.0 and 0.
    void setMaxLevels(int levels) { settings_.maxLevels = levels; }
    void setFaceLevelCoeff(float coeff) { settings_.faceLevelCoeff = coeff; }
    void setMinLeafSize(float size) { settings_.minLeafSize = size; }
    // 0 builds on one builder thread, anything else on one per processor.
    void setMultithreaded(int multithreaded) { settings_.multithreaded = multithreaded; }
    const SpaceTimeTree::Settings& settings() const { return settings_; }

    // Stores the owner's face faceIndex moving from triangle `start` at t0 to `end` at t1.
    // Null, and nothing stored, when a vertex or time is not finite, t1 < t0, or the triangle
    // is degenerate (normal shorter than 1e-12) at both times. Any thread.
    MovingFace* addFace(std::int32_t faceIndex, FaceOwner* owner, const Point3 start[3],
                        const Point3 end[3], float t0, float t1);

    // Builds from all stored faces (console optional: logs, progress, abort).
    void build(ConsoleRef console);
    // Frees faces, nodes and leaf entries; the tree answers no hit.
    void clear();

    // The nearest face hit by origin + t direction, tmin <= t <= tmax, at `time`, never
    // `skip`. The hit's t is along the given direction. flags are kept for the caller's
    // bookkeeping and not read.
    bool intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                      float time, FaceTreeHit& hit, int flags = 0,
                      const MovingFace* skip = nullptr) const;

    bool hasRoot() const { return tree_.root() != nullptr; }
    const Box& box() const { return tree_.box(); }
    const SpaceTimeNode* root() const { return tree_.root(); }
    int faceCount() const { return faces_.count(); }
    int maxDepth() const { return tree_.maxDepth(); }
    int nodeCount() const { return tree_.nodeCount(); }
    int leafEntryCount() const { return tree_.leafEntryCount(); }
    // Faces (92-byte records), nodes (72) and leaf entries (4), whole blocks.
    std::size_t memoryUsed() const;

    // The face test at one time: hit when the ray (unit direction) meets the face's triangle
    // at that time with lo <= t <= hi and t < best.
    static bool intersectFace(const MovingFace& face, const double origin[3], const double dir[3],
                              double time, double lo, double hi, double best, double& t,
                              double& u, double& v);

private:
    BlockPool<MovingFace> faces_;
    SpaceTimeTree tree_;
    SpaceTimeTree::Settings settings_;
};
