#pragma once
// SDTree: the raycast accelerator for geometry that does not move during the frame. A kd-tree
// over triangles whose split planes cut the triangles' own boxes: a triangle that straddles a
// plane is clipped against it, so every node holds the exact bounds of the triangle parts
// inside it, and rays are clipped against those bounds wherever they are tighter than the cell
// the node was cut from. Built on one builder thread per processor (BuildThreads), traversed
// front to back.
//
// Lifecycle: faces are added (addFace, from any number of threads), then build runs on one
// thread; afterwards the tree is read-only and any number of threads may call intersectRay
// until the next clear or build. build may run again on the same faces.
//
// Ownership: the tree owns its faces, nodes and leaf entries; a face observes its FaceOwner,
// which outlives the tree's contents.
//
// Layout: nodes are stored flat in depth-first order (index 0 is the root) as 16-byte records.
// The face pointers of a leaf are contiguous, and its triangles are copied next to each other
// in groups of eight, one array per coordinate (SDLeafGroup), so that a leaf is read in one
// sequential sweep and eight faces are tested at once. The traversal keeps its stack in a fixed
// array on the caller's stack and allocates, locks and calls nothing virtual.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/BlockPool.h"
#include "common/Box.h"
#include "common/ConsoleRef.h"
#include "core/geometry/TreeSettings.h"
#include "host/core/Point.h"

class FaceOwner;

// One stored triangle. Once stored it holds its first vertex and the two edges from it, which
// is what the intersection test and the hit conversion read.
struct SDTreeFace {
    FaceOwner* owner = nullptr;
    std::int32_t faceIndex = 0; // the face's number in its owner's mesh
    Point3 a;                   // first vertex
    Point3 e1;                  // second vertex minus first
    Point3 e2;                  // third vertex minus first
    Point3 normal;              // e1 ^ e2, not normalised
};
static_assert(sizeof(SDTreeFace) == 64);

// The nearest hit of a traversal. u and v weigh the second and third vertex; the caller writes
// w = 1 - u - v.
struct SDTreeHit {
    double t = 1e30;
    const SDTreeFace* face = nullptr;
    float w = 0.0f, u = 0.0f, v = 0.0f;

    // The hit point on the face: A + u e1 + v e2.
    Point3 point() const { return face->a + face->e1 * u + face->e2 * v; }
};

// Node flags: the low bits hold the split axis (0 x, 1 y, 2 z) or kNodeLeaf; kNodeBelow marks an
// interior node with a side below (the next node); bits 16 to 22 mark the sides of the node's
// box that are tighter than its cell (bits 19 and 23 stay 0).
constexpr std::uint32_t kNodeLeaf = 4;
constexpr std::uint32_t kNodeTypeMask = 7;
constexpr std::uint32_t kNodeBelow = 8;
constexpr std::uint32_t SIDE_MIN_X = 0x10000;
constexpr std::uint32_t SIDE_MIN_Y = 0x20000;
constexpr std::uint32_t SIDE_MIN_Z = 0x40000;
constexpr std::uint32_t SIDE_MAX_X = 0x100000;
constexpr std::uint32_t SIDE_MAX_Y = 0x200000;
constexpr std::uint32_t SIDE_MAX_Z = 0x400000;
constexpr std::uint32_t kSideBits = 0x770000;
// The side bits of the low and the high side of an axis.
constexpr std::uint32_t sideMinBit(int axis) {
    return SIDE_MIN_X << axis;
}
constexpr std::uint32_t sideMaxBit(int axis) {
    return SIDE_MAX_X << axis;
}

// A node of the flat tree, four to a cache line. The side below of an interior node is the
// next node; the side above is a node index. A node's box is its cell with the tighter sides
// replaced: their coordinates are kept in the node when there is one, and in the tree's side
// array, in the order of the side bits, when there are more. Past the tree's last node the
// array holds one more, the empty node, which stands for a missing side above (its index is the
// tree's node count) and which the traversal enters in place of any missing child: its box has
// every low side at the largest float and every high side at the lowest, so no ray's interval
// survives its sides. A copy of the empty node follows it, so that the traversal may look at
// the node after any node it is at.
struct SDTreeNode {
    std::uint32_t flags; // split axis or kNodeLeaf, kNodeBelow and the side bits
    union {
        float split;            // interior: split coordinate
        std::int32_t faceCount; // leaf: at least 1
    };
    union {
        std::uint32_t above;      // interior: side with coordinates >= split, or the empty
                                  // node
        std::uint32_t firstGroup; // leaf: its first group of triangles (and its entries, eight
                                  // to a group)
    };
    union {
        float side;              // the coordinate of the only tighter side
        std::uint32_t firstSide; // with more tighter sides: the first in the side array
    };

    bool isLeaf() const { return (flags & kNodeTypeMask) == kNodeLeaf; }
    int axis() const { return static_cast<int>(flags & 3); }
    int sideCount() const { return __builtin_popcount(flags & kSideBits); }
};
static_assert(sizeof(SDTreeNode) == 16);

// The triangles of up to eight consecutive entries of one leaf, one array of eight lanes per
// coordinate (first vertex, both edges), in the faces' order. The face test works the normal
// out from the edges as the face's own normal was made, to the same bits. A leaf of n faces
// owns (n + 7) / 8 groups; the lanes past its last face are zero and never tested.
struct alignas(32) SDLeafGroup {
    static constexpr int kLanes = 8;
    float ax[kLanes], ay[kLanes], az[kLanes];
    float e1x[kLanes], e1y[kLanes], e1z[kLanes];
    float e2x[kLanes], e2y[kLanes], e2z[kLanes];
};
static_assert(sizeof(SDLeafGroup) == 288);

class SDTree {
public:
    // Settings ranges; values outside are clamped.
    static constexpr int kMaxLevelsLimit = treesettings::kMaxLevelsLimit;

    SDTree();
    ~SDTree();
    SDTree(const SDTree&) = delete;
    SDTree& operator=(const SDTree&) = delete;

    // Build settings; they take effect at the next build.
    void setMaxLevels(int levels);
    void setMinLeafSize(float size);
    void setFaceLevelCoeff(float coeff);
    // 0 builds on the calling thread, anything else on one builder thread per processor.
    void setMultithreaded(int multithreaded) { multithreaded_ = multithreaded; }
    int maxLevels() const { return maxLevels_; }
    float minLeafSize() const { return minLeafSize_; }
    float faceLevelCoeff() const { return faceLevelCoeff_; }
    // Nodes at this depth with fewer records become leaves; the count grows with the depth,
    // steeply below half the maximum levels.
    int leafThreshold(int depth) const;

    // Stores the triangle (a, b, c) of the owner's face faceIndex. Null, and nothing stored,
    // when a vertex is not finite or the triangle's normal is shorter than 1e-12. Any thread.
    SDTreeFace* addFace(std::int32_t faceIndex, FaceOwner* owner, const Point3& a,
                        const Point3& b, const Point3& c);

    // Builds the tree from all stored faces, replacing a previous build. The console may be
    // absent; with one, the build logs its steps and statistics, reports progress and stops
    // early when the console's abort flag is set (the tree is then incomplete but safe to
    // trace). An exception from a builder thread is rethrown here after all threads ended.
    void build(ConsoleRef console);

    // Frees faces, nodes and leaf entries; the tree is empty.
    void clear();

    // The nearest face hit by origin + t * direction with tmin < t < tmax, never `skip`.
    bool intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                      const SDTreeFace* skip, SDTreeHit& hit) const;

    bool hasRoot() const { return nodeCount_ > 0; }
    // Bounds of all faces at the last build.
    const Box& box() const { return box_; }
    std::span<const SDTreeNode> nodes() const {
        return {nodes_.get(), static_cast<std::size_t>(nodeCount_)};
    }

    int faceCount() const { return faces_.count(); }
    int maxDepth() const { return maxDepth_; }
    int leafCount() const { return leafCount_; }
    int leafEntryCount() const { return entryCount_; }
    // The faces of a leaf node, in the order they are tested.
    std::span<const SDTreeFace* const> leafFaces(const SDTreeNode& leaf) const {
        return {leafFaces_.get() + std::size_t{leaf.firstGroup} * SDLeafGroup::kLanes,
                static_cast<std::size_t>(leaf.faceCount)};
    }
    // The children of an interior node given by index; 0 for none.
    std::uint32_t below(std::uint32_t node) const {
        return nodes_[node].flags & kNodeBelow ? node + 1 : 0;
    }
    std::uint32_t above(std::uint32_t node) const {
        const std::uint32_t a = nodes_[node].above;
        return a == static_cast<std::uint32_t>(nodeCount_) ? 0 : a;
    }
    // Nodes made by the last build; an aborted build may have made some that no parent links.
    int builtNodeCount() const { return builtNodeCount_; }
    long long depthSum() const { return depthSum_; }

    // The memory figure of the geometry compilation's report: the face pool (whole blocks of
    // 56-byte records), the nodes (40 bytes each) and the leaf entries (their pointers, and
    // groups of triangles at 384 bytes each).
    std::size_t memoryUsed() const;

private:
    struct BuildNode;
    struct BuildRecord;
    class Builder;
    friend class Builder;

    void flatten(BuildNode* root, Builder& builder);
    static void fillLeaf(const SDTreeFace* const* faces, int count, const SDTreeFace** outFaces,
                         SDLeafGroup* groups);
    template <bool kTrackCells>
    bool traverse(const Point3& origin, const Point3& direction, double tmin, double tmax,
                  const SDTreeFace* skip, SDTreeHit& hit) const;
    void resetBuild();

    float faceLevelCoeff_ = 2.0f;
    float minLeafSize_ = 0.0f;
    int maxLevels_ = 60;
    int multithreaded_ = 1;

    Box box_;
    BlockPool<SDTreeFace> faces_;
    BlockPool<const SDTreeFace*> leafEntries_;
    // The flat arrays live in storage of their own (large ones in whole huge pages where the
    // system offers them, which saves most of the page faults of a fresh build).
    struct FlatFree {
        void operator()(void* p) const;
    };
    template <class T> using FlatArray = std::unique_ptr<T[], FlatFree>;
    template <class T> static FlatArray<T> allocateFlat(std::size_t count);

    FlatArray<SDTreeNode> nodes_;
    int nodeCount_ = 0;
    FlatArray<const SDTreeFace*> leafFaces_;
    FlatArray<SDLeafGroup> leafGroups_;
    FlatArray<float> sideValues_;
    int entryCount_ = 0;
    int groupCount_ = 0;

    // Whether the root is tighter than its cell on every side, which lets the traversal clip
    // only the tighter sides of a node's box.
    bool rootTighterEverywhere_ = false;
    int maxDepth_ = 0;
    int leafCount_ = 0;
    long long depthSum_ = 0;
    int builtNodeCount_ = 0;
};
