#pragma once
// SDTree2: the raycast accelerator over elements of primitive sets (PrimitiveSet) rather than
// over triangles: displaced faces, moving displaced faces and whole instances of a shared
// object. A kd-tree over the elements' space-time bounds: nodes are split in space only, at
// the middle of their tight box along its longest extent; an element that straddles the plane
// is cut by its own set (PrimitiveSet::splitBounds), so every node holds the bounds of the
// element parts inside it. Every node also keeps the time interval of its parts, so a ray
// traced at one time skips nodes that do not exist then.
//
// The core keeps one tree over all primitive sets stored in a frame; an instanced displaced
// object keeps one over its own displaced faces.
//
// Lifecycle: build runs on one thread (its builder threads, BuildThreads, work inside the
// call); afterwards the tree is read-only and any number of threads may call intersectRay until
// the next build or clear. The tree owns its nodes and leaf entries and observes the elements,
// which must stay in place while it is used. The traversal allocates, locks and calls nothing
// virtual per node; a leaf keeps each element's part bounds beside it, and only the elements
// whose part the ray meets before its hit so far are asked, through their set.

#include <cstddef>
#include <cstdint>

#include "common/BlockPool.h"
#include "common/Box.h"
#include "common/ConsoleRef.h"
#include "core/geometry/TreeSettings.h"
#include "core/primitives/PrimitiveSet.h"
#include "core/primitives/TreeRay.h"
#include "host/core/Point.h"

// A leaf entry: the element and the bounds of its part inside the leaf, so that a traversal
// passes over the parts its ray misses without reading the element.
struct SDTree2Entry {
    const PrimitiveElement* element;
    Box box;
    float timeStart, timeEnd;
    bool wholeRay; // the element's set asks the whole ray (PrimitiveSet::asksWholeRay)
};

struct SDTree2Node {
    Box box;                  // the union of the node's element parts
    float timeStart, timeEnd; // and their time interval
    std::uint32_t flags;      // side bits (tighter than the cell) and, interior, the split axis
    float split;
    std::int32_t count;       // elements of a leaf; at least 1 marks a leaf
    const SDTree2Entry* entries; // leaf
    const SDTree2Node* below;
    const SDTree2Node* above;

    bool isLeaf() const { return count >= 1; }
    int axis() const { return static_cast<int>(flags & 3); }
};

class SDTree2 {
public:
    static constexpr int kMaxLevelsLimit = treesettings::kMaxLevelsLimit;
    // The memory figures of the element types as the reports count them.
    static constexpr std::size_t kNodeBytes = 56;
    static constexpr std::size_t kEntryBytes = 4;

    SDTree2();
    ~SDTree2();
    SDTree2(const SDTree2&) = delete;
    SDTree2& operator=(const SDTree2&) = delete;

    // Build settings (60, 2.0 and 0 until set); they take effect at the next build.
    void setMaxLevels(int levels);
    void setFaceLevelCoeff(float coeff);
    void setMinLeafSize(float size);
    // 0 builds on one builder thread, anything else on one per processor.
    void setMultithreaded(int multithreaded) { multithreaded_ = multithreaded; }
    int maxLevels() const { return maxLevels_; }
    float faceLevelCoeff() const { return faceLevelCoeff_; }
    float minLeafSize() const { return minLeafSize_; }
    // Nodes at this depth with fewer records become leaves.
    int leafThreshold(int depth) const;

    // Builds over every element of the n sets, replacing the previous build. With a console
    // the build logs its steps, reports progress and stops early on an abort (the tree is then
    // incomplete but safe to trace). A failure of a builder thread is rethrown here once all
    // threads ended; the tree is then empty.
    void build(int n, PrimitiveSet* const* sets, ConsoleRef console);
    // Frees nodes and leaf entries; the tree answers no hit.
    void clear();

    // The nearest element hit by origin + t direction, tmin <= t <= tmax, at `time`, never the
    // element `skip` (inside the instanced copy `skipCopy` only, when it names one). hit
    // receives it (its distance starts at 1e30); path is the caller's primitive path, onto
    // which the elements entered are pushed (and popped again).
    bool intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                      float time, TreeHit& hit, int flags, const void* skip,
                      PrimitivePath& path, const void* skipCopy = nullptr) const;
    // The same query with an empty path of its own.
    bool intersectRay(const Point3& origin, const Point3& direction, double tmin, double tmax,
                      float time, TreeHit& hit, int flags = 0, const void* skip = nullptr,
                      const void* skipCopy = nullptr) const;

    bool hasRoot() const { return root_ != nullptr; }
    const SDTree2Node* root() const { return root_; }
    // The union of the spatial bounds of all elements at the last build.
    const Box& box() const { return box_; }
    int elementCount() const { return elementCount_; }
    int maxDepth() const { return maxDepth_; }
    int nodeCount() const { return nodes_.count(); }
    int leafEntryCount() const { return entries_.count(); }
    // Nodes (56-byte records) and leaf entries (4), whole blocks with their headers.
    std::size_t memoryUsed() const {
        return nodes_.memoryUsed(kNodeBytes) + entries_.memoryUsed(kEntryBytes);
    }

private:
    class Builder;
    friend class Builder;

    bool traverse(TreeRay& ray, PrimitivePath& path) const;

    int maxLevels_ = 60;
    float faceLevelCoeff_ = 2.0f;
    float minLeafSize_ = 0.0f;
    int multithreaded_ = 1;
    BlockPool<SDTree2Node> nodes_;
    BlockPool<SDTree2Entry> entries_;
    const SDTree2Node* root_ = nullptr;
    Box box_;
    int maxDepth_ = 0;
    int elementCount_ = 0;
};
