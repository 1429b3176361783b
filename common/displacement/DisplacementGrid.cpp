/*
 * Manages the storage behind a displacement map: the sample array, the min/max tree over its cells
 * and the release of the tessellation caches. The samples must be allocated and filled before
 * buildTree, which reads them once and does not follow later changes. Tree nodes belong to the
 * node pool, so clearing the pool frees the whole tree and the root must be reset with it.
 */
#include "common/displacement/DisplacementGrid.h"

#include <algorithm>
#include <new>

#include "common/Console.h"
#include "common/ConsoleRef.h"

namespace {

constexpr std::int32_t kLeavesPerProgress = 2048;

} // namespace

DisplacementGrid::DisplacementGrid() = default;

DisplacementGrid::~DisplacementGrid() { clear(); }

void DisplacementGrid::clear() {
    samples.reset();
    gridSize = 0;
    treeRoot = nullptr;
    nodePool.clear();
    treeDepth = 0;
    treeLeaves = 0;
    emptyCaches();
}

void DisplacementGrid::emptyCaches() {
    // No lock is taken here, so no thread may be tracing or registering a cache meanwhile.
    const std::int32_t used = cachesInUse.load(std::memory_order_acquire);
    for (std::int32_t i = 0; i < used && i < kMaxCaches; i++)
        caches[static_cast<std::size_t>(i)].empty();
    cachesInUse.store(0, std::memory_order_release);
}

void DisplacementGrid::setSubdivisions(std::int32_t subdivs, std::int32_t accel) {
    acceleration = accel;
    if (accel == 2) {
        std::int32_t levels = 0;
        // Finds the smallest power of two not below subdivs: 20 gives 5 levels, 32 subdivisions
        // and 1365 nodes. The cap of 30 keeps the shifted value within 32 bits.
        while ((std::int64_t(1) << levels) < subdivs && levels < 30)
            levels++;
        faceSubdivs = std::int32_t(1) << levels;
        quadtreeLevels = levels;
        // 1 + 4 + ... + 4^L; beyond what a 32-bit count holds the quadtree cannot be cached
        // and is left at 0 nodes (the plain walk traces such faces).
        const std::int64_t nodes = ((std::int64_t(1) << (2 * (levels + 1))) - 1) / 3;
        quadtreeNodes = nodes <= INT32_MAX ? static_cast<std::int32_t>(nodes) : 0;
    } else {
        faceSubdivs = std::max<std::int32_t>(subdivs, 1);
        quadtreeLevels = 0;
        quadtreeNodes = 0;
    }
}

bool DisplacementGrid::allocateSamples(std::int32_t r) {
    samples.reset();
    gridSize = 0;
    if (r <= 0)
        return true;
    // Widened before multiplying, since a 32-bit product would overflow from r = 46341 on.
    const std::size_t count = static_cast<std::size_t>(r) * static_cast<std::size_t>(r);
    samples.reset(new (std::nothrow) float[count]());
    if (!samples)
        return false;
    gridSize = r;
    return true;
}

void DisplacementGrid::buildTree(Console* console) {
    treeDepth = 0;
    treeLeaves = 0;
    treeRoot = nullptr;
    nodePool.clear();
    if (gridSize <= 0 || !samples)
        return;
    treeRoot = build(0, 0, gridSize, gridSize, 1, console);
}

DisplacementTreeNode* DisplacementGrid::build(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                              std::int32_t y1, std::int32_t depth,
                                              Console* console) {
    if (x0 == x1 || y0 == y1)
        return nullptr;
    treeDepth = std::max(treeDepth, depth);
    // The range starts inverted, so the first corner or child replaces both limits.
    DisplacementTreeNode* node = nodePool.newElement();
    *node = {1e20f, -1e20f, 0, 0, nullptr, nullptr};
    if (x1 == x0 + 1 && y1 == y0 + 1) {
        node->leaf = 1;
        // A cell's range covers its four corners. Reading wraps at the edge: with R = 4, cell x =
        // 3 uses columns 3 and 0.
        for (std::int32_t dy = 0; dy < 2; dy++)
            for (std::int32_t dx = 0; dx < 2; dx++) {
                const float s = sample(x0 + dx, y0 + dy);
                node->min = std::min(node->min, s);
                node->max = std::max(node->max, s);
            }
        treeLeaves++;
        if (treeLeaves % kLeavesPerProgress == 0)
            ConsoleRef(console).setProgress(treeLeaves);
        return node;
    }
    // The side being halved is at least 2 long, as single cells returned above, so neither half is
    // empty. Ties are halved in y.
    if (y1 - y0 < x1 - x0) {
        const std::int32_t xm = (x0 + x1) / 2;
        node->axis = 0;
        node->lower = build(x0, y0, xm, y1, depth + 1, console);
        node->upper = build(xm, y0, x1, y1, depth + 1, console);
    } else {
        const std::int32_t ym = (y0 + y1) / 2;
        node->axis = 1;
        node->lower = build(x0, y0, x1, ym, depth + 1, console);
        node->upper = build(x0, ym, x1, y1, depth + 1, console);
    }
    for (const DisplacementTreeNode* c : {node->lower, node->upper})
        if (c) {
            node->min = std::min(node->min, c->min);
            node->max = std::max(node->max, c->max);
        }
    return node;
}

// The slot table and the recency links point into the entry pool, so they are dropped together
// with it. Capacity, buffer length and the grid pointer keep their values.
void TessellationCache::empty() {
    slots.reset();
    slotCount = 0;
    values.clear();
    entries.clear();
    mostRecent = nullptr;
    leastRecent = nullptr;
    entryCount = 0;
    threadId = 0;
}
