#pragma once
// PointTree: the spatial index of the GI maps, a dynamic 3-D kd-tree over records kept in a
// block pool (photons, irradiance samples). It offers
// - store: copy a record into the pool and insert it at once, under the writer lock, with a
//   full rebuild whenever the record count modulo rebuildCapacity is 1 (after the 1st, 1001st,
//   2001st, 4001st ... record), rebuildCapacity doubling each time;
// - bulk filling: take records from the pool (newRecord, or appendRecords for a run of them),
//   fill them, then rebuild once;
// - findNearest: the k nearest records by a distance flattened along the query normal,
//   |d + c (d.n) n|^2, with an optional record filter; boxes are pruned by the plain squared
//   distance, so no record within the bound is missed;
// - a reader gate that queries enter while lockReads is set, so that stores wait for them.
//
// Tree shape. Insert and build split along the box's largest extent (ties prefer x, then y)
// at the middle of the box. A build sends coordinates not above the split to `low`, an insert
// sends coordinates at or above it to `high`; a new node made by an insert puts the older
// record `low` when its coordinate is not above the split. Walks rely on the boxes alone.
//
// Every walk (insert, build, the nearest query and the users' own walks) runs on an explicit
// stack, so that a tree made deep by many records at one position needs no deep recursion.
// Records with a non-finite position or normal are refused by store and left out by rebuild:
// they would make every box and split NaN. They are counted, and the first one is logged.
//
// Search layout. Every rebuild also lays the tree out flat for the queries, as it builds it:
// its nodes in depth-first order (low child first) at 32 bytes each, the low child of a node
// right after it, and the records' positions and normals in a packed array, in tree order,
// beside pointers to the records. findNearest
// and visitBox walk this copy while the tree is as the rebuild left it, exactly as they walk
// the nodes (the same order and the same pruning, so the same records in the same entry
// order); a store since the last rebuild sends them back to the nodes. The record test
// compares the distance before it asks the filter, so a filter is asked only about records
// within the bound; filters must not depend on being asked. The layout also keeps each
// record's normal, for filters that can decide by it (HasNormalTest).
//
// Threads: store takes the writer lock and waits until no reader is registered. While
// lockReads is set, queries register in the gate (briefly under the writer lock), so stores
// and queries may run at once; while it is clear, queries take no lock and the users see to it
// that no store runs meanwhile. lockReads changes only while no query runs. Bulk filling takes
// only the pool's lock; rebuild and clear called directly need the tree to themselves.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "common/BlockPool.h"
#include "common/ConsoleRef.h"
#include "platform/ParallelBlocks.h"

// An inner node: the box of everything below it, the split axis and position, and two
// children, each a record or a node by its flag bit.
struct PointTreeNode {
    static constexpr std::uint32_t kAxisMask = 0x3;
    static constexpr std::uint32_t kHighIsRecord = 0x40;
    static constexpr std::uint32_t kLowIsRecord = 0x80;
    // Bytes of a node in the memory figures.
    static constexpr std::size_t kReportedBytes = 40;

    float boxMin[3];
    float boxMax[3];
    std::uint32_t flags;
    float split;
    void* low;
    void* high;

    int axis() const { return static_cast<int>(flags & kAxisMask); }
    bool lowIsRecord() const { return (flags & kLowIsRecord) != 0; }
    bool highIsRecord() const { return (flags & kHighIsRecord) != 0; }
};

template <class Record> struct NearestEntry {
    const Record* record;
    float distSq; // flattened squared distance
};

// The record of a k-nearest search. The caller fills position, normal, maxCount,
// flattenFactor, radiusSq (the starting squared bound: a squared search distance, or 1e18)
// and entries (room for maxCount entries); the search sets count and, once it holds maxCount
// entries, radiusSq to the farthest one's distance. Entries are in max-heap order.
template <class Record> struct NearestQuery {
    float position[3];
    float normal[3];
    std::int32_t maxCount;
    float flattenFactor;
    float radiusSq;
    NearestEntry<Record>* entries;
    std::int32_t count;
};

// A filter with one virtual operation, for callers that choose their filter at run time. The
// searches take any type with `bool accept(const Record&) const` as a template argument, so a
// concrete filter costs no virtual call.
template <class Record> class RecordFilter {
public:
    virtual bool accept(const Record& r) const = 0;

protected:
    ~RecordFilter() = default;
};

// The filter of a search without one.
struct AcceptAllRecords {
    template <class Record> bool accept(const Record&) const { return true; }
};

// Registration of running queries. enter and leave are called only while the tree's
// lockReads is set.
class ReaderGate {
public:
    void enter(std::mutex& writerLock) {
        std::lock_guard w(writerLock);
        std::lock_guard l(lock_);
        count_++;
    }
    void leave() {
        std::lock_guard l(lock_);
        if (--count_ == 0)
            idle_.notify_all();
    }
    // Waits, in slices of 200 ms, until no reader is registered.
    void waitIdle() {
        std::unique_lock l(lock_);
        while (count_ > 0)
            idle_.wait_for(l, std::chrono::milliseconds(200));
    }
    int count() {
        std::lock_guard l(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable idle_;
    int count_ = 0;
};

namespace pointtree {

// Flattened squared distance of p from the query point q along the unit normal n with factor c.
inline float flattenedDistSq(const float* p, const float* q, const float* n, float c) {
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    const float t = c * (dx * n[0] + dy * n[1] + dz * n[2]);
    const float vx = dx + t * n[0], vy = dy + t * n[1], vz = dz + t * n[2];
    return vx * vx + vy * vy + vz * vz;
}

// Plain squared distance from q to the node's box; 0 inside.
inline float boxDistSq(const PointTreeNode& node, const float* q) {
    float s = 0.0f;
    for (int a = 0; a < 3; a++) {
        float d = 0.0f;
        if (q[a] < node.boxMin[a])
            d = q[a] - node.boxMin[a];
        else if (q[a] >= node.boxMax[a])
            d = q[a] - node.boxMax[a];
        s += d * d;
    }
    return s;
}

// Split axis of a box by its extents: y over x only when strictly larger, z only when strictly
// larger than the candidate.
inline std::uint32_t chooseAxis(const float* mn, const float* mx) {
    const float ex = std::fabs(mx[0] - mn[0]), ey = std::fabs(mx[1] - mn[1]),
                ez = std::fabs(mx[2] - mn[2]);
    std::uint32_t axis = ey > ex ? 1 : 0;
    const float candidate = axis == 1 ? ey : ex;
    if (ez > candidate)
        axis = 2;
    return axis;
}

template <class Entry> void siftUp(Entry* entries, int index) {
    while (index > 0) {
        const int parent = (index - 1) / 2;
        if (!(entries[index].distSq > entries[parent].distSq))
            break;
        const Entry t = entries[index];
        entries[index] = entries[parent];
        entries[parent] = t;
        index = parent;
    }
}

template <class Entry> void siftDown(Entry* entries, int count, int index) {
    for (;;) {
        const int left = 2 * index + 1;
        if (left >= count)
            break;
        int child = left;
        if (left + 1 < count && entries[left + 1].distSq > entries[left].distSq)
            child = left + 1;
        if (!(entries[index].distSq < entries[child].distSq))
            break;
        const Entry t = entries[index];
        entries[index] = entries[child];
        entries[child] = t;
        index = child;
    }
}

// One pending item of a walk: a node or a record.
struct WalkItem {
    const void* ptr;
    bool isRecord;
};

// A walk stack of at least `need` items: on the caller's stack when small enough, else in a
// per-thread buffer grown on demand (allocated only when a deeper tree than ever is walked).
template <class Item, std::size_t kLocal> class ScratchStack {
public:
    explicit ScratchStack(std::size_t need) {
        if (need <= kLocal) {
            items_ = local_;
        } else {
            thread_local std::vector<Item> grown;
            if (grown.size() < need)
                grown.resize(need);
            items_ = grown.data();
        }
    }
    Item* items() { return items_; }

private:
    Item local_[kLocal];
    Item* items_;
};
using WalkStack = ScratchStack<WalkItem, 96>;

// A node of the search layout. meta: bits 0-1 the axis, bit 2 low is a record, bit 3 high is a
// record, bits 4-31 one index: the low record's (the high record follows it when both are
// records), else the high record's or the high node's. A low node is the node that follows.
struct alignas(32) FlatNode {
    static constexpr std::uint32_t kLowIsRecord = 0x4;
    static constexpr std::uint32_t kHighIsRecord = 0x8;
    static constexpr int kIndexShift = 4;
    // Records and nodes the 28-bit index can reach.
    static constexpr std::int64_t kMaxItems = std::int64_t(1) << 28;

    float boxMin[3];
    float boxMax[3];
    float split;
    std::uint32_t meta;

    int axis() const { return static_cast<int>(meta & 0x3); }
    // The children as walk items (index << 1, bit 0 for a record) of the node at index self.
    void children(std::uint32_t self, std::uint32_t& low, std::uint32_t& high) const {
        const std::uint32_t index = meta >> kIndexShift;
        if (meta & kLowIsRecord) {
            low = index << 1 | 1u;
            high = (meta & kHighIsRecord) ? (index + 1) << 1 | 1u : (self + 1) << 1;
        } else {
            low = (self + 1) << 1;
            high = (meta & kHighIsRecord) ? index << 1 | 1u : index << 1;
        }
    }
};
static_assert(sizeof(FlatNode) == 32, "two search nodes to a cache line");

// A record's position and normal in the search layout.
struct FlatPoint {
    float p[3];
    float n[3];
};

// The allocator of the search layout's arrays: a resize leaves new elements of trivial types
// unwritten (the build writes every one, on its threads, which so also take the page faults).
template <class T> struct LayoutAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = LayoutAllocator<U>;
    };
    LayoutAllocator() = default;
    template <class U> LayoutAllocator(const LayoutAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T> using LayoutArray = std::vector<T, LayoutAllocator<T>>;

// A filter may also offer `bool acceptNormal(const float* normal) const`, a test by the record's
// normal alone that every record it accepts passes; the search layout asks it from its own
// copy of the normal before it reads the record. A filter that decides by the normal alone
// (accept(r) == acceptNormal(r.normal)) says so with `static constexpr bool kNormalDecides =
// true`, and the layout then never reads the record for it.
template <class Filter>
concept HasNormalTest = requires(const Filter& f, const float* n) {
    { f.acceptNormal(n) } -> std::convertible_to<bool>;
};
template <class Filter> constexpr bool normalDecides() {
    if constexpr (requires { Filter::kNormalDecides; })
        return Filter::kNormalDecides;
    return false;
}

// Walk items of the search layout: index << 1, bit 0 set for a record.
using FlatItem = std::uint32_t;

// The part of q beyond [lo, hi] on one axis, without branches: lo - q below the box, q - hi at
// or above it, else 0 (for lo <= hi). Its square is boxDistSq's term for the axis.
inline float outside(float q, float lo, float hi) {
    const float below = lo - q, above = q - hi;
    return (below > 0.0f ? below : 0.0f) + (above > 0.0f ? above : 0.0f);
}

// Plain squared distance from q to the box; 0 inside. The same values as boxDistSq.
inline float flatBoxDistSq(const FlatNode& node, const float* q) {
    const float d0 = outside(q[0], node.boxMin[0], node.boxMax[0]);
    const float d1 = outside(q[1], node.boxMin[1], node.boxMax[1]);
    const float d2 = outside(q[2], node.boxMin[2], node.boxMax[2]);
    return d0 * d0 + d1 * d1 + d2 * d2;
}

using FlatStack = ScratchStack<FlatItem, 128>;

} // namespace pointtree

template <class Record> class PointTree {
public:
    using Query = NearestQuery<Record>;
    using Entry = NearestEntry<Record>;
    static constexpr std::int32_t kBlockSize = 20000;
    static constexpr std::int32_t kInitialRebuildCapacity = 500;
    // Trees of fewer records are built on one thread whatever the rebuild is given.
    static constexpr int kParallelBuildMinimum = 8192;

    PointTree() : records_(kBlockSize), nodes_(kBlockSize) {}
    PointTree(const PointTree&) = delete;
    PointTree& operator=(const PointTree&) = delete;

    // Frees every record and node; lockReads, rootIsRecord and maxDepth stay.
    void clear() {
        changed();
        records_.clear();
        nodes_.clear();
        root_ = nullptr;
        rebuildCapacity_ = kInitialRebuildCapacity;
        dropLayout();
        decltype(layoutNodes_)().swap(layoutNodes_);
        decltype(layoutPoints_)().swap(layoutPoints_);
        decltype(layoutRecords_)().swap(layoutRecords_);
    }

    // Copies the record into the pool and indexes it; rebuilds on the doubling schedule.
    // A record with a non-finite position or normal is refused.
    void store(const Record& r) {
        if (!finiteRecord(r)) {
            refuse();
            return;
        }
        std::lock_guard w(writerLock_);
        readers_.waitIdle();
        changed();
        Record* copy = records_.newElement();
        std::memcpy(static_cast<void*>(copy), &r, sizeof(Record));
        insert(copy);
        if (records_.count() % rebuildCapacity_ == 1) {
            rebuild(false);
            rebuildCapacity_ *= 2;
        }
    }

    // A record for bulk filling: not indexed until the next rebuild.
    Record* newRecord() { return records_.newElement(); }
    // Copies n records for bulk filling into the places n calls of newRecord would give.
    void appendRecords(const Record* r, std::size_t n) { records_.append(r, n); }

    // Rebuilds all nodes over every record in the pool, in hand-out order. In the radius mode
    // every box also holds the spheres of its records (radius sqrt(radiusSq)). Large trees are
    // built on up to `threads` threads, into the same tree and layout as on one.
    void rebuild(bool useRadius, int threads = 1) {
        changed();
        nodes_.clear();
        maxDepth_ = 0;
        dropLayout();
        std::vector<Record*> items;
        items.reserve(static_cast<std::size_t>(records_.count()));
        for (BlockIterator<Record> it = records_.begin(); Record* r = it.next();) {
            if (finiteRecord(*r))
                items.push_back(r);
            else
                refuse();
        }
        const int n = static_cast<int>(items.size());
        if (n == 0) {
            root_ = nullptr;
            return;
        }
        if (n == 1) {
            root_ = items[0];
            rootIsRecord_ = 1;
            maxDepth_ = 1;
            return;
        }
        rootIsRecord_ = 0;
        build(items.data(), n, useRadius, threads);
    }

    // The k-nearest query; see NearestQuery. A maxCount below 1 finds nothing.
    template <class Filter = AcceptAllRecords>
    void findNearest(Query& q, const Filter* filter = nullptr) {
        nearest(q, filter, true);
    }

    // findNearest over the nodes alone, whatever the search layout: the walk that the layout
    // reproduces.
    template <class Filter = AcceptAllRecords>
    void findNearestInNodes(Query& q, const Filter* filter = nullptr) {
        nearest(q, filter, false);
    }

    // True while queries walk the search layout (the tree is as the last rebuild left it).
    bool hasSearchLayout() const { return layoutValid_; }
    // The records of the search layout in its order (empty without a layout).
    std::span<const Record* const> searchLayoutRecords() const {
        if (!layoutValid_)
            return {};
        return {layoutRecords_.data(), layoutRecords_.size()};
    }
    // The nodes of the search layout in its order (empty without a layout).
    std::span<const pointtree::FlatNode> searchLayoutNodes() const {
        if (!layoutValid_)
            return {};
        return {layoutNodes_.data(), layoutNodes_.size()};
    }
    // Changes on every store, rebuild and clear: what copies of the tree compare.
    std::uint64_t changeStamp() const { return changes_.load(std::memory_order_relaxed); }

    // --- for the users' own walks -------------------------------------------------------------
    // What a walk does at a node: skip everything below it, or visit both children in order.
    enum WalkOrder { kSkip, kLowFirst, kHighFirst };
    // A depth-first walk from the root on an explicit stack. enter(node) is asked when the
    // walk reaches a node (with the state of the walk at that moment); visit(record) gets each
    // record reached, a record child as soon as its node is entered. The root record alone is
    // visited directly.
    template <class Enter, class Visit> void walk(Enter&& enter, Visit&& visit) const {
        if (!root_)
            return;
        if (rootIsRecord_) {
            visit(*static_cast<const Record*>(root_));
            return;
        }
        pointtree::WalkStack stack(static_cast<std::size_t>(maxDepth_) + 2);
        pointtree::WalkItem* items = stack.items();
        int top = 0;
        items[top++] = {root_, false};
        while (top > 0) {
            const pointtree::WalkItem it = items[--top];
            if (it.isRecord) {
                visit(*static_cast<const Record*>(it.ptr));
                continue;
            }
            const auto& n = *static_cast<const PointTreeNode*>(it.ptr);
            const WalkOrder order = enter(n);
            if (order == kSkip)
                continue;
            const bool highFirst = order == kHighFirst;
            const void* first = highFirst ? n.high : n.low;
            const void* second = highFirst ? n.low : n.high;
            const bool firstRec = highFirst ? n.highIsRecord() : n.lowIsRecord();
            const bool secondRec = highFirst ? n.lowIsRecord() : n.highIsRecord();
            if (firstRec) {
                visit(*static_cast<const Record*>(first));
                if (secondRec)
                    visit(*static_cast<const Record*>(second));
                else
                    items[top++] = {second, false};
            } else {
                items[top++] = {second, secondRec};
                items[top++] = {first, false};
            }
        }
    }

    // Calls visitor.visit(record) for every record whose position lies in the closed box
    // [boxMin, boxMax], inside the reader gate while lockReads is set. The walk never stops
    // early; boxes that touch the query box count as overlapping.
    template <class Visitor> void visitBox(const float* boxMin, const float* boxMax,
                                           Visitor& visitor) {
        const bool gated = lockReads_ != 0;
        if (gated)
            readers_.enter(writerLock_);
        const auto enter = [&](const auto& n) {
            for (int a = 0; a < 3; a++)
                if (boxMax[a] < n.boxMin[a] || boxMin[a] > n.boxMax[a])
                    return kSkip;
            return kLowFirst;
        };
        const auto inBox = [&](const float* p) {
            for (int a = 0; a < 3; a++)
                if (!(p[a] >= boxMin[a] && p[a] <= boxMax[a]))
                    return false;
            return true;
        };
        if (layoutValid_) {
            walkLayout(enter, [&](std::uint32_t i) {
                if (inBox(layoutPoints_[i].p))
                    visitor.visit(*layoutRecords_[i]);
            });
        } else {
            walk(enter, [&](const Record& r) {
                if (inBox(position(r)))
                    visitor.visit(r);
            });
        }
        if (gated)
            readers_.leave();
    }

    const void* root() const { return root_; }
    int rootIsRecord() const { return rootIsRecord_; }
    int maxDepth() const { return maxDepth_; }
    ReaderGate& readers() { return readers_; }
    std::mutex& writerLock() { return writerLock_; }
    BlockIterator<Record> recordsBegin() const { return records_.begin(); }
    // Enters the gate when lockReads is set; pair with leaveReaders.
    void enterReaders() {
        if (lockReads_)
            readers_.enter(writerLock_);
    }
    void leaveReaders() {
        if (lockReads_)
            readers_.leave();
    }

    int lockReads() const { return lockReads_; }
    // Only while no query runs on the tree.
    void setLockReads(int on) {
        assert(readers_.count() == 0 && "lockReads changed while a query runs");
        lockReads_ = on;
    }

    std::int32_t recordCount() const { return records_.count(); }
    std::int32_t nodeCount() const { return nodes_.count(); }
    std::int32_t rebuildCapacity() const { return rebuildCapacity_; }
    // Records refused for a non-finite position or normal since construction.
    int refusedCount() const { return refused_.load(); }
    // Where the first refusal is logged.
    void setConsole(ConsoleRef console) { console_ = console; }
    // Bytes of the pools as the memory figures count them.
    std::size_t memoryUsed(std::size_t recordBytes) const {
        return records_.memoryUsed(recordBytes) + nodes_.memoryUsed(PointTreeNode::kReportedBytes);
    }

private:
    static const float* position(const Record& r) { return r.position; }

    static bool finiteRecord(const Record& r) {
        for (int a = 0; a < 3; a++)
            if (!std::isfinite(r.position[a]) || !std::isfinite(r.normal[a]))
                return false;
        return true;
    }

    void changed() { changes_.fetch_add(1, std::memory_order_relaxed); }

    void refuse() {
        if (refused_.fetch_add(1) == 0)
            console_.log(2, 20,
                         "A GI map record with a non-finite position or normal was refused; "
                         "further ones are only counted\r\n");
    }

    PointTreeNode* newNode() {
        PointTreeNode* n = nodes_.newElement();
        n->low = n->high = nullptr;
        n->flags = 0;
        for (int a = 0; a < 3; a++) {
            n->boxMin[a] = 1e20f;
            n->boxMax[a] = -1e20f;
        }
        return n;
    }

    static void extend(PointTreeNode& n, const float* p) {
        for (int a = 0; a < 3; a++) {
            if (p[a] < n.boxMin[a])
                n.boxMin[a] = p[a];
            if (p[a] > n.boxMax[a])
                n.boxMax[a] = p[a];
        }
    }

    void noteDepth(int depth) {
        if (depth > maxDepth_)
            maxDepth_ = depth;
    }

    // Inserts from the root down, extending the boxes on the way.
    void insert(Record* r) {
        dropLayout();
        const float* p = position(*r);
        void** slot = &root_;
        bool slotIsRecord = rootIsRecord_ != 0;
        PointTreeNode* parent = nullptr;
        std::uint32_t parentBit = 0;
        int depth = 1;
        for (;;) {
            noteDepth(depth);
            if (!*slot) {
                *slot = r;
                slotIsRecord = true;
                break;
            }
            if (!slotIsRecord) {
                auto* n = static_cast<PointTreeNode*>(*slot);
                extend(*n, p);
                if (p[n->axis()] >= n->split) {
                    parent = n;
                    parentBit = PointTreeNode::kHighIsRecord;
                    slot = &n->high;
                    slotIsRecord = n->highIsRecord();
                } else {
                    parent = n;
                    parentBit = PointTreeNode::kLowIsRecord;
                    slot = &n->low;
                    slotIsRecord = n->lowIsRecord();
                }
                depth++;
                continue;
            }
            // A record: a new node holding it and the new one.
            auto* old = static_cast<Record*>(*slot);
            PointTreeNode* n = newNode();
            extend(*n, position(*old));
            extend(*n, p);
            const std::uint32_t axis = pointtree::chooseAxis(n->boxMin, n->boxMax);
            n->split = (n->boxMin[axis] + n->boxMax[axis]) * 0.5f;
            n->flags = axis | PointTreeNode::kLowIsRecord | PointTreeNode::kHighIsRecord;
            if (position(*old)[axis] <= n->split) {
                n->low = old;
                n->high = r;
            } else {
                n->high = old;
                n->low = r;
            }
            *slot = n;
            slotIsRecord = false;
            break;
        }
        if (parent) {
            if (slotIsRecord)
                parent->flags |= parentBit;
            else
                parent->flags &= ~parentBit;
        } else {
            rootIsRecord_ = slotIsRecord ? 1 : 0;
        }
    }

    // The partitions of a build move copies of the positions, radii and normals along with the
    // records, so that the build reads no record past this copy.
    struct BuildItem {
        float p[3];
        float radius;
        float normal[3];
        std::uint32_t record; // in the build's records
    };
    // A node still to build: its items, its index in depth-first order (low child first) and
    // its depth.
    struct BuildWork {
        BuildItem* items;
        int count;
        std::int64_t self;
        int depth;
    };
    // What every subtree build of one rebuild shares.
    struct BuildShared {
        Record* const* records;
        BuildItem* items;
        PointTreeNode* const* nodes; // by depth-first index
        bool layout;
        bool useRadius;
    };

    // Builds the node tree over records[0 .. count-1] (count >= 2) into the root, and with it
    // the search layout. Nodes are numbered in depth-first order, low child first, which is
    // their order in the node pool and in the layout: a node's low child node is the next one,
    // its high child node comes after the low child's count - 1 nodes. The partitions leave
    // the items in the order their records end up in the tree, which is the layout's record
    // order. As every node is a function of its items alone, subtrees below the top levels
    // are built on up to `threads` threads into the same places.
    void build(Record* const* records, int count, bool useRadius, int threads) {
        using pointtree::FlatNode;
        if (count < kParallelBuildMinimum)
            threads = 1;
        pointtree::LayoutArray<BuildItem> copies(static_cast<std::size_t>(count));
        constexpr int kCopyChunk = 4096;
        const auto chunks = static_cast<std::size_t>((count + kCopyChunk - 1) / kCopyChunk);
        platform::runTasks(threads, chunks, [&](std::size_t chunk, int) {
            const int first = static_cast<int>(chunk) * kCopyChunk;
            const int end = std::min(count, first + kCopyChunk);
            for (int i = first; i < end; i++) {
                BuildItem& it = copies[static_cast<std::size_t>(i)];
                const float* p = position(*records[i]);
                for (int a = 0; a < 3; a++)
                    it.p[a] = p[a];
                it.radius = useRadius ? std::sqrt(records[i]->radiusSq) : 0.0f;
                for (int a = 0; a < 3; a++)
                    it.normal[a] = records[i]->normal[a];
                it.record = static_cast<std::uint32_t>(i);
            }
        });
        const bool layout = count < FlatNode::kMaxItems;
        if (layout) {
            layoutNodes_.resize(static_cast<std::size_t>(count - 1));
            layoutPoints_.resize(static_cast<std::size_t>(count));
            layoutRecords_.resize(static_cast<std::size_t>(count));
        }
        // Every node has two children, so count records take count - 1 nodes. Taken from the
        // emptied pool a block at a time, they sit where one node at a time would put them;
        // the subtree builds write every field.
        std::vector<PointTreeNode*> nodes(static_cast<std::size_t>(count - 1));
        for (std::size_t i = 0; i < nodes.size();) {
            const auto n = static_cast<std::int32_t>(
                std::min<std::size_t>(nodes.size() - i, static_cast<std::size_t>(kBlockSize)));
            PointTreeNode* block = nodes_.newElements(n);
            for (std::int32_t j = 0; j < n; j++)
                nodes[i++] = block + j;
        }
        root_ = nodes[0];
        const BuildShared shared{records, copies.data(), nodes.data(), layout, useRadius};
        const BuildWork whole{copies.data(), count, 0, 1};
        if (threads < 2) {
            noteDepth(buildSubtree(shared, whole, 0, nullptr));
            layoutValid_ = layout;
            return;
        }
        // In rounds: each round builds the levels of its subtrees above a smaller cutoff, the
        // subtrees below it left to the next; the last builds what is left, a subtree per task
        // taken in turn by the threads.
        const int last = std::max(kParallelBuildMinimum / 4, count / (threads * 4));
        std::vector<int> depths(static_cast<std::size_t>(threads), 0);
        std::vector<BuildWork> tasks{whole};
        for (int cutoff = count / 2;; cutoff /= 4) {
            const bool lastRound = cutoff < last;
            std::vector<std::vector<BuildWork>> left(static_cast<std::size_t>(threads));
            platform::runTasks(threads, tasks.size(), [&](std::size_t k, int t) {
                const auto slot = static_cast<std::size_t>(t);
                depths[slot] = std::max(
                    depths[slot], buildSubtree(shared, tasks[k], lastRound ? 0 : cutoff,
                                               lastRound ? nullptr : &left[slot]));
            });
            if (lastRound)
                break;
            tasks.clear();
            for (const std::vector<BuildWork>& l : left)
                tasks.insert(tasks.end(), l.begin(), l.end());
        }
        int depth = 0;
        for (const int d : depths)
            depth = std::max(depth, d);
        noteDepth(depth);
        layoutValid_ = layout;
    }

    // Builds the nodes of start's subtree; returns the deepest depth reached. With a deferred
    // list, nodes of fewer than cutoff items are left to it instead.
    int buildSubtree(const BuildShared& s, const BuildWork& start, int cutoff,
                     std::vector<BuildWork>* deferred) {
        using pointtree::FlatNode;
        int deepest = start.depth;
        // A record child: its place in the layout is its item's.
        const auto leaf = [&](const BuildItem* item, int depth) -> Record* {
            if (depth > deepest)
                deepest = depth;
            Record* r = s.records[item->record];
            if (s.layout) {
                const auto index = static_cast<std::size_t>(item - s.items);
                layoutPoints_[index] = {{item->p[0], item->p[1], item->p[2]},
                                        {item->normal[0], item->normal[1], item->normal[2]}};
                layoutRecords_[index] = r;
            }
            return r;
        };
        std::vector<BuildWork> work;
        work.push_back(start);
        while (!work.empty()) {
            const BuildWork w = work.back();
            work.pop_back();
            if (deferred && w.count < cutoff) {
                deferred->push_back(w);
                continue;
            }
            if (w.depth > deepest)
                deepest = w.depth;
            PointTreeNode* n = s.nodes[w.self];
            // As extend, point by point, in registers (through n, or an array indexed by
            // axis, every step would wait for the last one's store).
            float lo0 = 1e20f, lo1 = 1e20f, lo2 = 1e20f;
            float hi0 = -1e20f, hi1 = -1e20f, hi2 = -1e20f;
            const auto grow = [&](float x, float y, float z) {
                if (x < lo0)
                    lo0 = x;
                if (x > hi0)
                    hi0 = x;
                if (y < lo1)
                    lo1 = y;
                if (y > hi1)
                    hi1 = y;
                if (z < lo2)
                    lo2 = z;
                if (z > hi2)
                    hi2 = z;
            };
            if (s.useRadius) {
                for (int i = 0; i < w.count; i++) {
                    const float* p = w.items[i].p;
                    const float rr = w.items[i].radius;
                    grow(p[0] - rr, p[1] - rr, p[2] - rr);
                    grow(p[0] + rr, p[1] + rr, p[2] + rr);
                }
            } else {
                for (int i = 0; i < w.count; i++) {
                    const float* p = w.items[i].p;
                    grow(p[0], p[1], p[2]);
                }
            }
            n->boxMin[0] = lo0, n->boxMin[1] = lo1, n->boxMin[2] = lo2;
            n->boxMax[0] = hi0, n->boxMax[1] = hi1, n->boxMax[2] = hi2;
            const std::uint32_t axis = pointtree::chooseAxis(n->boxMin, n->boxMax);
            n->split = (n->boxMin[axis] + n->boxMax[axis]) * 0.5f;
            int i = 0, j = w.count - 1;
            bool moved = false;
            while (i <= j) {
                if (w.items[i].p[axis] <= n->split) {
                    i++;
                } else {
                    std::swap(w.items[i], w.items[j]);
                    j--;
                    moved = true;
                }
            }
            int lowCount = i;
            if (lowCount == 0)
                lowCount = 1;
            else if (!moved)
                lowCount = w.count - 1;
            const int highCount = w.count - lowCount;
            BuildItem* const highItems = w.items + lowCount;
            const auto lowIndex = static_cast<std::uint32_t>(w.items - s.items);
            const auto highIndex = static_cast<std::uint32_t>(highItems - s.items);
            // The layout names one child (see FlatNode): the low record, else the high record
            // or the high node; a low node, and a high node after a low record, follow.
            std::uint32_t meta = axis;
            std::uint32_t flags = axis;
            if (lowCount == 1) {
                n->low = leaf(w.items, w.depth + 1);
                flags |= PointTreeNode::kLowIsRecord;
                meta |= FlatNode::kLowIsRecord | lowIndex << FlatNode::kIndexShift;
            } else {
                n->low = s.nodes[w.self + 1];
            }
            if (highCount == 1) {
                n->high = leaf(highItems, w.depth + 1);
                flags |= PointTreeNode::kHighIsRecord;
                meta |= FlatNode::kHighIsRecord;
                if (lowCount > 1)
                    meta |= highIndex << FlatNode::kIndexShift;
            } else {
                n->high = s.nodes[w.self + lowCount];
                if (lowCount > 1)
                    meta |= static_cast<std::uint32_t>(w.self + lowCount)
                            << FlatNode::kIndexShift;
            }
            n->flags = flags;
            if (s.layout) {
                FlatNode& f = layoutNodes_[static_cast<std::size_t>(w.self)];
                for (int a = 0; a < 3; a++) {
                    f.boxMin[a] = n->boxMin[a];
                    f.boxMax[a] = n->boxMax[a];
                }
                f.split = n->split;
                f.meta = meta;
            }
            // Low first: pushed last.
            if (highCount > 1)
                work.push_back({highItems, highCount, w.self + lowCount, w.depth + 1});
            if (lowCount > 1)
                work.push_back({w.items, lowCount, w.self + 1, w.depth + 1});
        }
        return deepest;
    }

    template <class Filter> void testRecord(Query& q, const Record& r, const Filter* filter) {
        if (filter && !filter->accept(r))
            return;
        const float s = pointtree::flattenedDistSq(position(r), q.position, q.normal,
                                                   q.flattenFactor);
        if (!(s < q.radiusSq))
            return;
        takeEntry(q, r, s);
    }

    template <class Filter> void nearest(Query& q, const Filter* filter, bool mayUseLayout) {
        const bool gated = lockReads_ != 0;
        if (gated)
            readers_.enter(writerLock_);
        q.count = 0;
        if (root_ && q.maxCount >= 1) {
            if (mayUseLayout && layoutValid_)
                searchLayout(q, filter);
            else
                searchNodes(q, filter);
        }
        if (gated)
            readers_.leave();
    }

    // --- search layout ---------------------------------------------------------------------------
    void dropLayout() { layoutValid_ = false; }

    // walk over the search layout: enter(FlatNode) as walk's, visit(record index).
    template <class Enter, class Visit> void walkLayout(Enter&& enter, Visit&& visit) const {
        using pointtree::FlatItem;
        using pointtree::FlatNode;
        pointtree::FlatStack stack(static_cast<std::size_t>(maxDepth_) + 2);
        FlatItem* items = stack.items();
        const FlatNode* nodes = layoutNodes_.data();
        int top = 0;
        items[top++] = 0;
        while (top > 0) {
            const FlatItem it = items[--top];
            if (it & 1u) {
                visit(it >> 1);
                continue;
            }
            const std::uint32_t self = it >> 1;
            const FlatNode& n = nodes[self];
            const WalkOrder order = enter(n);
            if (order == kSkip)
                continue;
            FlatItem low, high;
            n.children(self, low, high);
            const bool highFirst = order == kHighFirst;
            const FlatItem first = highFirst ? high : low;
            const FlatItem second = highFirst ? low : high;
            if (first & 1u) {
                visit(first >> 1);
                if (second & 1u)
                    visit(second >> 1);
                else
                    items[top++] = second;
            } else {
                items[top++] = second;
                items[top++] = first;
            }
        }
    }

    // The nearest search over the search layout: the node walk's records in its order, with the
    // distance compared before the filter is asked. A node's box distance depends on the query
    // point alone, so it is taken once, when the node is reached, and kept with the pending
    // node; the bound only shrinks, so a node already beyond it is not kept at all. The near
    // child is walked on at once instead of going through the stack.
    template <class Filter> void searchLayout(Query& q, const Filter* filter) {
        using pointtree::FlatItem;
        using pointtree::FlatNode;
        struct Pending {
            FlatItem item;
            float boxDistSq; // nodes only
        };
        pointtree::ScratchStack<Pending, 128> stack(static_cast<std::size_t>(maxDepth_) + 2);
        Pending* pending = stack.items();
        int top = 0;
        const FlatNode* nodes = layoutNodes_.data();
        const pointtree::FlatPoint* points = layoutPoints_.data();
        const Record* const* records = layoutRecords_.data();
        const auto test = [&](std::uint32_t i) {
                const float s = pointtree::flattenedDistSq(points[i].p, q.position, q.normal,
                                                           q.flattenFactor);
                if (!(s < q.radiusSq))
                    return;
                if constexpr (pointtree::HasNormalTest<Filter>)
                    if (filter && !filter->acceptNormal(points[i].n))
                        return;
                const Record& r = *records[i];
                if constexpr (!pointtree::normalDecides<Filter>())
                    if (filter && !filter->accept(r))
                        return;
                takeEntry(q, r, s);
        };
        std::uint32_t node = 0;
        float dist = pointtree::flatBoxDistSq(nodes[0], q.position);
        for (;;) {
            if (!(dist > q.radiusSq)) {
                const FlatNode& n = nodes[node];
                FlatItem low, high;
                n.children(node, low, high);
                const bool highFirst = q.position[n.axis()] >= n.split;
                const FlatItem first = highFirst ? high : low;
                const FlatItem second = highFirst ? low : high;
                if (first & 1u) {
                    test(first >> 1);
                    if (second & 1u) {
                        test(second >> 1);
                    } else {
                        node = second >> 1;
                        dist = pointtree::flatBoxDistSq(nodes[node], q.position);
                        continue;
                    }
                } else {
                    if (second & 1u) {
                        pending[top++] = {second, 0.0f};
                    } else {
                        const float d = pointtree::flatBoxDistSq(nodes[second >> 1], q.position);
                        if (!(d > q.radiusSq))
                            pending[top++] = {second, d};
                    }
                    node = first >> 1;
                    dist = pointtree::flatBoxDistSq(nodes[node], q.position);
                    continue;
                }
            }
            // The next pending item: records are tested, nodes still within the bound walked.
            for (;;) {
                if (top == 0)
                    return;
                const Pending p = pending[--top];
                if (p.item & 1u) {
                    test(p.item >> 1);
                    continue;
                }
                if (p.boxDistSq > q.radiusSq)
                    continue;
                node = p.item >> 1;
                dist = p.boxDistSq;
                break;
            }
        }
    }

    // Puts a record at flattened distance s (below the bound) into the heap.
    static void takeEntry(Query& q, const Record& r, float s) {
        if (q.count < q.maxCount) {
            q.entries[q.count] = {&r, s};
            q.count++;
            pointtree::siftUp(q.entries, q.count - 1);
            if (q.count == q.maxCount)
                q.radiusSq = q.entries[0].distSq;
        } else {
            q.entries[0] = {&r, s};
            pointtree::siftDown(q.entries, q.count, 0);
            q.radiusSq = q.entries[0].distSq;
        }
    }

    template <class Filter> void searchNodes(Query& q, const Filter* filter) {
        walk(
            [&](const PointTreeNode& n) {
                if (pointtree::boxDistSq(n, q.position) > q.radiusSq)
                    return kSkip;
                return q.position[n.axis()] >= n.split ? kHighFirst : kLowFirst;
            },
            [&](const Record& r) { testRecord(q, r, filter); });
    }

    int rootIsRecord_ = 0;
    void* root_ = nullptr;
    int maxDepth_ = 0;
    BlockPool<Record> records_;
    BlockPool<PointTreeNode> nodes_;
    std::mutex writerLock_;
    ReaderGate readers_;
    int lockReads_ = 0;
    std::int32_t rebuildCapacity_ = kInitialRebuildCapacity;
    std::atomic<int> refused_{0};
    std::atomic<std::uint64_t> changes_{0};
    ConsoleRef console_;
    bool layoutValid_ = false;
    pointtree::LayoutArray<pointtree::FlatNode> layoutNodes_;
    pointtree::LayoutArray<pointtree::FlatPoint> layoutPoints_;
    pointtree::LayoutArray<const Record*> layoutRecords_;
};
