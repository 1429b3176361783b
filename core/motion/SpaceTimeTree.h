#pragma once
// SpaceTimeTree: the kd-tree in space and time that both motion-blur accelerators are built as
// (FaceTree for sampled motion blur, MBTree for the analytic kind). It is built over the moving
// faces of a face pool: every node keeps the tight space-time bounds (TimeBox) of the parts of
// its faces' motions inside the node's cell; nodes are split in space only, at the middle of
// the tight box along its longest extent, and a face that straddles the plane is cut in space
// and time, so that each side bounds only its own part of the swept triangle. The cut parts are
// bounded: a build makes at most 64 leaf entries per face, each subtree keeping to its share in
// proportion to its records and staying a leaf where a split would pass it.
//
// A framed tree (the face tree) also re-estimates, at depth 1, 6, 11, ..., the mean velocity of
// its faces: below a node that changes frame, positions are measured in a frame moving with
// that velocity (a point p at time t is taken as p - velocity t), so that faces moving together
// keep small boxes. The traversal then moves the ray's origin into the node's frame.
//
// Built by build() on builder threads (BuildThreads, one per processor or one), each job working
// on one contiguous array of build records and handing the upper side of a large node to an idle
// thread. Afterwards the tree is read-only and any number of threads may traverse it until the
// next build or clear. The tree owns its nodes, leaf entries and lanes; the faces belong to the
// caller's pool and must stay in place while the tree is used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/BlockPool.h"
#include "common/Box.h"
#include "common/ConsoleRef.h"
#include "core/geometry/TreeSettings.h"
#include "core/motion/MovingFace.h"

// Node flags: split axis in the low two bits of an interior node; kSpaceTimeLeaf for a leaf;
// the side bits 16 to 22 where the box is tighter than the node's cell (all six for a node
// that changed frame); kSpaceTimeMoving when the node changed frame.
constexpr std::uint32_t kSpaceTimeLeaf = 4;
constexpr std::uint32_t kSpaceTimeMoving = 0x1000000;
constexpr std::uint32_t kSpaceTimeSides = 0x770000;

// Eight moving faces of a leaf side by side, each field a row of eight lanes, so that a leaf's
// faces can be tested eight at a time: the fields of MovingFace (first vertex, edges, their
// changes, times and scale) and bounds on the sizes of the first vertex and edges over the
// whole motion, sum_k |a_k| + |da_k| and the same of each edge, rounded up. Lanes past a leaf's
// last face hold an empty time interval.
struct alignas(32) FaceLanes {
    static constexpr int kLanes = 8;
    float a[3][kLanes], e1[3][kLanes], e2[3][kLanes];
    float da[3][kLanes], de1[3][kLanes], de2[3][kLanes];
    float t0[kLanes], t1[kLanes], scale[kLanes];
    float sizeA[kLanes], sizeE1[kLanes], sizeE2[kLanes];
};

struct SpaceTimeNode {
    TimeBox box;       // tight space-time bounds in the node's frame
    float velocity[3]; // frame velocity in force at this node and below
    std::uint32_t flags;
    union {
        float split;            // interior
        std::int32_t faceCount; // leaf: at least 1
    };
    union {
        const MovingFace* const* faces; // leaf
        const SpaceTimeNode* below;     // interior: coordinates up to the split
    };
    union {
        const SpaceTimeNode* above = nullptr; // interior; either child may be null
        const FaceLanes* lanes;               // leaf: its faces in lanes, or null
    };

    bool isLeaf() const { return (flags & kSpaceTimeLeaf) != 0; }
    bool isMoving() const { return (flags & kSpaceTimeMoving) != 0; }
    int axis() const { return static_cast<int>(flags & 3); }
};
static_assert(sizeof(SpaceTimeNode) == 72);

class SpaceTimeTree {
public:
    // Settings ranges; values outside are clamped.
    static constexpr int kMaxLevelsLimit = treesettings::kMaxLevelsLimit;
    // Room for every entry a front-to-back traversal can push: at most one per level.
    static constexpr int kStackSize = kMaxLevelsLimit + 8;

    struct Settings {
        int maxLevels = 60;
        float faceLevelCoeff = 2.0f;
        float minLeafSize = 0.0f;
        int multithreaded = 1; // 0: one builder thread, else one per processor
        bool framed = false;   // re-estimate frame velocities
        bool lanes = false;    // lay out every leaf's faces in lanes (FaceLanes)
    };

    SpaceTimeTree();
    ~SpaceTimeTree();
    SpaceTimeTree(const SpaceTimeTree&) = delete;
    SpaceTimeTree& operator=(const SpaceTimeTree&) = delete;

    // Builds over all faces of the pool, replacing the previous build. With a console the
    // build logs its steps, reports progress and stops early on an abort (the tree is then
    // incomplete but safe to trace). A failure of a builder thread is rethrown here once all
    // threads ended; the tree is then empty.
    void build(BlockPool<MovingFace>& faces, const Settings& settings, ConsoleRef console);
    // Frees nodes and leaf entries; the tree answers no hit.
    void clear();

    const SpaceTimeNode* root() const { return root_; }
    const Box& box() const { return box_; }
    int maxDepth() const { return maxDepth_; }
    int nodeCount() const { return nodes_.count(); }
    int leafEntryCount() const { return entries_.count(); }
    std::size_t memoryUsed(std::size_t nodeBytes, std::size_t entryBytes) const {
        return nodes_.memoryUsed(nodeBytes) + entries_.memoryUsed(entryBytes);
    }

    // Nodes at this depth with fewer records become leaves.
    static int leafThreshold(const Settings& s, int depth);

private:
    class Builder;
    friend class Builder;

    // Lays out every leaf's faces in lanes and links each leaf to its first group.
    void layOutLanes();

    BlockPool<SpaceTimeNode> nodes_;
    BlockPool<const MovingFace*> entries_;
    std::vector<FaceLanes> lanes_;
    const SpaceTimeNode* root_ = nullptr;
    Box box_;
    int maxDepth_ = 0;
};

// The ray of a traversal: origin, unit direction and per axis its inverse and class.
struct SpaceTimeRay {
    double origin[3];
    double dir[3];
    double inverse[3];
    int dirClass[3]; // 0 positive, 1 negative, 2 zero
    // Sets the ray from a direction of any length; false for a zero or non-finite one.
    bool set(const Point3& o, const Point3& d, double& length);
};

// Clips [tmin, tmax] of the ray (origin o) to the sides of the node's box marked in its flags.
// False when nothing is left.
inline bool clipToNode(const SpaceTimeNode& node, const SpaceTimeRay& ray, const double o[3],
                       double& tmin, double& tmax) {
    constexpr double kClipAccept = 1.0000009536743164;
    const std::uint32_t flags = node.flags;
    if (!(flags & kSpaceTimeSides))
        return true;
    for (int k = 0; k < 3; k++) {
        if (!(flags & (0x110000u << k)))
            continue;
        if (ray.dirClass[k] == 2) {
            if (o[k] < node.box.min[k] || o[k] > node.box.max[k])
                return false;
            continue;
        }
        const double nearPlane = ray.dirClass[k] == 0 ? node.box.min[k] : node.box.max[k];
        const double farPlane = ray.dirClass[k] == 0 ? node.box.max[k] : node.box.min[k];
        const double nearT = (nearPlane - o[k]) * ray.inverse[k];
        const double farT = (farPlane - o[k]) * ray.inverse[k];
        if (nearT > tmin)
            tmin = nearT;
        if (farT < tmax)
            tmax = farT;
        if (tmax * kClipAccept < tmin && tmax < tmin)
            return false;
    }
    return true;
}

// Where a front-to-back traversal goes from an interior node, the ray (origin o) working on
// [tmin, tmax]: on to `next` (null: back to the stack), and first pushing `pushed` (when not
// null) with [pushedMin, pushedMax]. The near child comes first; when the split lies inside the
// interval the far one waits on the stack and tmax drops to the split. A ray that does not
// move along the axis goes on into the side its origin lies on.
struct SpaceTimeStep {
    const SpaceTimeNode* next;
    const SpaceTimeNode* pushed;
    double pushedMin, pushedMax;
};

inline SpaceTimeStep stepThrough(const SpaceTimeNode& node, const SpaceTimeRay& ray,
                                 const double o[3], double tmin, double& tmax) {
    const int a = node.axis();
    if (ray.dirClass[a] == 2)
        return {node.split <= o[a] ? node.above : node.below, nullptr, 0.0, 0.0};
    const double ts = (node.split - o[a]) * ray.inverse[a];
    const SpaceTimeNode* nearChild = ray.dirClass[a] == 0 ? node.below : node.above;
    const SpaceTimeNode* farChild = ray.dirClass[a] == 0 ? node.above : node.below;
    if (ts >= tmax)
        return {nearChild, nullptr, 0.0, 0.0};
    if (ts > tmin) {
        const double end = tmax;
        tmax = ts;
        return {nearChild, farChild, ts, end};
    }
    return {farChild, nullptr, 0.0, 0.0};
}
