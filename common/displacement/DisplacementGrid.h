#pragma once
// DisplacementGrid: the displacement modifier's map record, which the core reads field by
// field while it stores and traces displaced faces. The modifier owns it, fills its settings
// and (2-D mapping) its periodic sample array and min/max tree when it samples its map, and
// empties the per-thread tessellation caches every frame.
//
// Settings, samples and tree do not change while a frame renders: render threads read them
// without a lock. The core-side state is the displaced-face counter (touched only by the
// thread that stores faces) and the 32 tessellation caches: each tracing thread finds its own
// by its thread id without a lock and only its registration takes cacheLock.
//
// Sample array: R × R floats (R = Resolution − 1), the sample of texel corner (x, y) at
// y·R + x, read with both coordinates wrapped into 0..R−1. Tree: over the rectangle
// (0, 0)–(R, R) of texel cells, each node halving its longer side (x when the y extent is
// smaller) at mid = (lo + hi) / 2 down to single cells.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/BlockList.h"
#include "common/BlockPool.h"
#include "common/displacement/DisplacedFace.h"

class Console;
class DisplacementEvaluator;
class DisplacementGrid;

// A node of the min/max tree over the texel cells.
struct DisplacementTreeNode {
    float min;
    float max;
    std::int16_t axis; // 0 halved in x, 1 halved in y
    std::int16_t leaf; // non-zero for a single cell
    DisplacementTreeNode* lower;
    DisplacementTreeNode* upper;
};
static_assert(sizeof(DisplacementTreeNode) <= 32, "tree nodes stay small");

struct TessellationCacheEntry {
    std::int32_t faceIndex;
    float* buffer;
    TessellationCacheEntry* older; // towards the least recently used end
    TessellationCacheEntry* newer;
};

// One tracing thread's cache of face buffers (vertex values and quadtree node pairs) of 3-D
// mapping, least recently used replaced first. Touched only by its thread once registered.
struct TessellationCache {
    std::uint32_t threadId = 0;
    std::int32_t capacity = 0;        // faces
    std::int64_t bufferLength = 0;    // floats per face buffer
    std::int64_t vertexCount = 0;     // (n + 1)(n + 2)/2, the vertex values at its start
    const DisplacementGrid* grid = nullptr;
    std::unique_ptr<TessellationCacheEntry*[]> slots; // one per numbered face
    std::int32_t slotCount = 0;
    BlockList<float> values{3000000};
    BlockList<TessellationCacheEntry> entries{5000};
    TessellationCacheEntry* mostRecent = nullptr;
    TessellationCacheEntry* leastRecent = nullptr;
    std::int32_t entryCount = 0;

    // This thread's buffer of the face, initialised to "not computed" when it is new or taken
    // over from another face; null for a face numbered after the cache was registered.
    float* faceBuffer(const DisplacedFace& face);
    // Slot table and both pools freed.
    void empty();
};

class DisplacementGrid {
public:
    static constexpr int kMaxCaches = 32;
    static constexpr float kNotComputed = -1.0e30f;
    static constexpr float kNoBound = 1.0e30f;
    // A thread's face buffers together never take more than this; a single face whose buffer
    // does not fit is traced without a cache.
    static constexpr std::int64_t kCacheBudgetBytes = std::int64_t(256) << 20;

    DisplacementGrid();
    ~DisplacementGrid();
    DisplacementGrid(const DisplacementGrid&) = delete;
    DisplacementGrid& operator=(const DisplacementGrid&) = delete;

    // --- settings (written by the modifier when it samples its map) -----------------------
    std::int32_t mapType = 0; // 0 "2D mapping (landscape)", else "3D mapping"
    DisplacementEvaluator* evaluator = nullptr;
    float amount = 1.0f;
    float shift = 0.0f;
    std::uint8_t waterLevelOn = 0;
    float waterLevel = 0.0f;
    std::int32_t precision = 8;
    std::int32_t gridSize = 0; // R
    std::uint8_t useAverage = 0;
    std::uint8_t tightBounds = 0;
    std::int32_t faceSubdivs = 32; // n
    std::int32_t acceleration = 2; // 0 none, 1 linear cache, 2 quadtree cache
    std::int32_t cacheSize = 5000;
    std::int32_t precalcLevel = 3;
    std::unique_ptr<float[]> samples;
    DisplacementTreeNode* treeRoot = nullptr;
    BlockPool<DisplacementTreeNode> nodePool{20000};
    std::int32_t treeDepth = 0;
    std::int32_t quadtreeLevels = 0; // L
    std::int32_t faceCounter = 0;
    std::atomic<std::int32_t> cachesInUse{0};
    std::array<TessellationCache, kMaxCaches> caches;
    std::mutex cacheLock;
    std::int32_t treeLeaves = 0;
    std::int32_t quadtreeNodes = 0;

    bool is2D() const { return mapType == 0; }

    // --- the modifier's side --------------------------------------------------------------
    // Samples, tree and caches freed; R 0.
    void clear();
    // Every registered cache emptied, none in use.
    void emptyCaches();
    // The face subdivisions for an acceleration: with the quadtree rounded up to a power of
    // two 2^L (L 0 below 2), and L and the node count set; otherwise kept, L and nodes 0.
    void setSubdivisions(std::int32_t subdivs, std::int32_t accel);
    // A zeroed R × R array (64-bit size); false, with the grid left without samples, when it
    // cannot be allocated.
    bool allocateSamples(std::int32_t r);
    // The tree over the sample array (none without cells); console progress every 2048 leaves.
    void buildTree(Console* console);

    // The sample of texel corner (x, y), both wrapped.
    float sample(std::int32_t x, std::int32_t y) const {
        return samples[static_cast<std::size_t>(wrap(y)) * static_cast<std::size_t>(gridSize) +
                       static_cast<std::size_t>(wrap(x))];
    }
    std::int32_t wrap(std::int32_t x) const {
        const std::int32_t m = x % gridSize;
        return m < 0 ? m + gridSize : m;
    }

    // --- bounds and values (the core, Parts of render-time displacement) -------------------
    // hMin, hMax; in 3-D the cache index; in 2-D the tree node and its rectangle. A 2-D face
    // against a grid without cells gets an empty range (hMin > hMax) and is never hit.
    void computeFaceBounds(DisplacedFace& face);
    void treeRangeInTriangle(const float pu[3], const float pv[3], const float box[4],
                             const DisplacementTreeNode* node, const std::int32_t rect[4],
                             float& outMin, float& outMax) const;
    Point3 gridBarycentrics(const DisplacedFace& face, float a, float b) const;
    float vertexValue(std::int32_t i, std::int32_t j, const DisplacedFace& face, float* buffer,
                      const DisplacementFacePath* path, float time) const;
    // The calling thread's cache (3-D mapping with acceleration 1 or 2), or null.
    TessellationCache* threadCache();

    // --- ray test ---------------------------------------------------------------------------
    int intersectFace(DisplacedRay& q);
    int traceSegment(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b);
    int tracePiece(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b, bool split);
    // 2-D
    int traceTileColumns(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b) const;
    int traceTileRows(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b,
                      std::int32_t col) const;
    int traceTreeSegment(DisplacedRay& q, const DisplacementTreeNode* node, PrismPoint a,
                         PrismPoint b) const;
    // Cell candidate: local parameter s, local and cell data; false for none.
    bool traceCell(std::int32_t x, std::int32_t y, const float o[3], const float d[3], float c,
                   float dEnd, std::int32_t tileX, std::int32_t tileY, float& s, float local[3],
                   float cell[3]) const;
    // 3-D
    int walkMicroTriangles(DisplacedRay& q, PrismPoint a, PrismPoint b) const;
    int hitMicroTriangle(std::int32_t I, std::int32_t J, std::int32_t K, const Point3& v0,
                         const Point3& v1, const Point3& v2, DisplacedRay& q,
                         const PrismPoint& a, const PrismPoint& b) const;
    int startQuadtree(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b) const;

    // --- surface points and normals --------------------------------------------------------
    Point3 gridPoint2D(const DisplacedFace& face, std::int32_t x, std::int32_t y) const;
    Point3 gridNormal2D(const DisplacedFace& face, float x, float y) const;
    Point3 gridPoint3D(const DisplacedFace& face, const DisplacementFacePath* path,
                       std::int32_t i, std::int32_t j, float time) const;
    Point3 gridNormal3D(const DisplacedFace& face, const DisplacementFacePath* path,
                        const Point3& bary, float time) const;
    float height2D(float u, float v) const;

    // The local part of a micro-triangle's element identifier.
    std::uint64_t microTriangleCode(std::int32_t I, std::int32_t J, std::int32_t K) const {
        const std::uint64_t n = static_cast<std::uint64_t>(faceSubdivs);
        return (static_cast<std::uint64_t>(I) * n + static_cast<std::uint64_t>(J)) * n +
               static_cast<std::uint64_t>(K);
    }
    // The local part of a texel cell's element identifier: the cell within its tile (14 bits
    // each) and the tile's column and row (their low 8 bits).
    static std::uint64_t cellCode(std::int32_t x, std::int32_t y, std::int32_t col,
                                  std::int32_t row) {
        return (static_cast<std::uint64_t>(x) & 0x3FFFu) |
               ((static_cast<std::uint64_t>(y) & 0x3FFFu) << 14) |
               ((static_cast<std::uint64_t>(col) & 0xFFu) << 28) |
               ((static_cast<std::uint64_t>(row) & 0xFFu) << 36);
    }

private:
    DisplacementTreeNode* build(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                std::int32_t y1, std::int32_t depth, Console* console);
};

// The integer part of x truncated towards zero, minus 1 when x < 0 (floor'(−2.0) = −3).
inline std::int32_t floorPrime(float x) {
    const std::int32_t i = static_cast<std::int32_t>(x);
    return x < 0.0f ? i - 1 : i;
}

// v made perpendicular to n, keeping its length; v itself when the projection vanishes.
Point3 projectOntoPlaneKeepLength(const Point3& v, const Point3& n);
