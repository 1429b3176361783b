// Per-face height ranges, grid barycentrics, vertex values and the per-thread tessellation
// caches of render-time displacement.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/displacement/DisplacementEvaluator.h"
#include "common/displacement/DisplacementGrid.h"

namespace {

// Start value for running minima and maxima. The pair kFar, −kFar is an empty range, which a merge
// by min and max passes over.
constexpr float kFar = 1.0e20f;

// A small unique number per thread (never 0), the key of its tessellation cache.
std::uint32_t currentThreadId() {
    static std::atomic<std::uint32_t> next{1};
    thread_local const std::uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

// T(k) = k(k + 1)/2: the slot of vertex (i, j) is T(n − j) + i.
inline std::int64_t triangular(std::int64_t k) { return k * (k + 1) / 2; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Bounds

void DisplacementGrid::computeFaceBounds(DisplacedFace& face) {
    if (!is2D()) {
        // The index into each thread's slot table. threadCache sizes that table from faceCounter
        // at a thread's first use, so faces have to be numbered before then; one numbered later
        // gets no buffer from that cache.
        face.cacheIndex = faceCounter++;
        // The heights lie between the shift (map value 0) and amount + shift (map value 1),
        // and the undisplaced surface (0) is kept inside the range as well.
        const float top = amount + shift;
        // A negative amount puts top below shift: amount −2 and shift 0.5 give top −1.5 and the
        // range −1.5 … 0.5.
        face.hMin = std::min({0.0f, shift, top});
        face.hMax = std::max({0.0f, shift, top});
        return;
    }
    face.node = nullptr;
    std::fill(std::begin(face.rect), std::end(face.rect), std::int16_t(0));
    if (gridSize <= 0 || !treeRoot) {
        // A grid without cells has no surface: an empty range is never hit.
        face.hMin = 1.0f;
        face.hMax = -1.0f;
        return;
    }
    const float R = static_cast<float>(gridSize);
    const float invR = 1.0f / R;
    float box[4] = {kFar, kFar, -kFar, -kFar}; // uMin, vMin, uMax, vMax
    for (const Point3& m : face.uv) {
        box[0] = std::min(box[0], m.x);
        box[1] = std::min(box[1], m.y);
        box[2] = std::max(box[2], m.x);
        box[3] = std::max(box[3], m.y);
    }
    // The tiles that the face's box touches. With gridSize 256, u from 300 to 500 stays in tile 1,
    // while 200 to 300 spans tiles 0 and 1.
    const std::int32_t i0 = floorPrime(box[0] * invR), j0 = floorPrime(box[1] * invR);
    const std::int32_t i1 = floorPrime(box[2] * invR), j1 = floorPrime(box[3] * invR);
    const bool spans = i0 != i1 || j0 != j1;
    const std::int32_t whole[4] = {0, 0, gridSize, gridSize};
    // The tree covers a single tile, so a face on several tiles has to start from the root. rect
    // holds the lower corner, then the upper one, as int16, which limits gridSize to 32767.
    auto useRoot = [&] {
        face.node = treeRoot;
        face.rect[0] = 0;
        face.rect[1] = 0;
        face.rect[2] = static_cast<std::int16_t>(gridSize);
        face.rect[3] = static_cast<std::int16_t>(gridSize);
    };
    // The fixed part gives a flat map at height 0 some thickness; the relative part keeps the
    // margin from vanishing at large heights. At 100 it is 1.01e-4, where 1e-6 alone would be lost
    // to float rounding.
    auto margin = [](float x) { return 1e-6f + 1e-6f * std::fabs(x); };

    float lo = kFar, hi = -kFar;
    if (!tightBounds) {
        if (spans) {
            useRoot();
            face.hMin = treeRoot->min - 1e-6f;
            face.hMax = treeRoot->max + 1e-6f;
            return;
        }
    } else {
        for (std::int32_t i = i0; i <= i1; i++)
            for (std::int32_t j = j0; j <= j1; j++) {
                // The vertices are moved into tile (i, j) and clamped to it, so b is the part of
                // the face's box inside that tile, in coordinates 0 … R.
                float pu[3], pv[3], b[4] = {kFar, kFar, -kFar, -kFar};
                for (int k = 0; k < 3; k++) {
                    pu[k] = std::clamp(face.uv[k].x - static_cast<float>(i) * R, 0.0f, R);
                    pv[k] = std::clamp(face.uv[k].y - static_cast<float>(j) * R, 0.0f, R);
                    b[0] = std::min(b[0], pu[k]);
                    b[1] = std::min(b[1], pv[k]);
                    b[2] = std::max(b[2], pu[k]);
                    b[3] = std::max(b[3], pv[k]);
                }
                float mn, mx;
                treeRangeInTriangle(pu, pv, b, treeRoot, whole, mn, mx);
                lo = std::min(lo, mn);
                hi = std::max(hi, mx);
            }
        face.hMin = lo - margin(lo);
        face.hMax = hi + margin(hi);
        if (spans) {
            useRoot();
            return;
        }
    }

    // Descent to the smallest node that holds the whole face.
    float pu[3], pv[3];
    // From here on the face lies in the one tile (i0, j0). With tightBounds its range is already
    // set, and the descent only finds node and rect.
    for (int k = 0; k < 3; k++) {
        pu[k] = face.uv[k].x - static_cast<float>(i0) * R;
        pv[k] = face.uv[k].y - static_cast<float>(j0) * R;
    }
    std::int32_t rect[4] = {0, 0, gridSize, gridSize};
    const DisplacementTreeNode* node = treeRoot;
    while (!node->leaf) {
        const int axis = node->axis;
        // rect is halved in step with the descent, by the same rule as in treeRangeInTriangle.
        // With gridSize 16 and u at 9, 10 and 12, a split at 8 leads to upper, and a later one of
        // 8 … 16 at 12 leads to lower.
        const std::int32_t mid = (rect[axis] + rect[axis + 2]) / 2;
        const float* c = axis == 0 ? pu : pv;
        const float m = static_cast<float>(mid);
        const DisplacementTreeNode* next;
        if (c[0] <= m && c[1] <= m && c[2] <= m) {
            next = node->lower;
            if (!next)
                break;
            rect[axis + 2] = mid;
        } else if (c[0] >= m && c[1] >= m && c[2] >= m) {
            next = node->upper;
            if (!next)
                break;
            rect[axis] = mid;
        } else {
            break;
        }
        node = next;
    }
    face.node = node;
    for (int k = 0; k < 4; k++)
        face.rect[k] = static_cast<std::int16_t>(rect[k]);
    if (!tightBounds) {
        face.hMin = node->min - margin(node->min);
        face.hMax = node->max + margin(node->max);
    }
}

// Height range of the tree under the triangle, by recursion. The vertices are compared with each
// split on one axis at a time, so the result follows the triangle's box and can be wider than the
// triangle needs. rect is the area of node, box the bounds of pu and pv.
void DisplacementGrid::treeRangeInTriangle(const float pu[3], const float pv[3],
                                           const float box[4], const DisplacementTreeNode* node,
                                           const std::int32_t rect[4], float& outMin,
                                           float& outMax) const {
    // A missing child gives the empty range, so it adds nothing to the caller's minimum and
    // maximum.
    if (!node) {
        outMin = kFar;
        outMax = -kFar;
        return;
    }
    if (node->leaf || (box[0] <= float(rect[0]) && float(rect[2]) <= box[2] &&
                       box[1] <= float(rect[1]) && float(rect[3]) <= box[3])) {
        outMin = node->min;
        outMax = node->max;
        return;
    }
    const int axis = node->axis;
    const std::int32_t mid = (rect[axis] + rect[axis + 2]) / 2;
    const float* c = axis == 0 ? pu : pv;
    const float m = static_cast<float>(mid);
    std::int32_t lowRect[4] = {rect[0], rect[1], rect[2], rect[3]};
    std::int32_t highRect[4] = {rect[0], rect[1], rect[2], rect[3]};
    lowRect[axis + 2] = mid;
    highRect[axis] = mid;
    if (c[0] <= m && c[1] <= m && c[2] <= m) {
        treeRangeInTriangle(pu, pv, box, node->lower, lowRect, outMin, outMax);
    } else if (c[0] >= m && c[1] >= m && c[2] >= m) {
        treeRangeInTriangle(pu, pv, box, node->upper, highRect, outMin, outMax);
    } else {
        float aMin, aMax, bMin, bMax;
        treeRangeInTriangle(pu, pv, box, node->lower, lowRect, aMin, aMax);
        treeRangeInTriangle(pu, pv, box, node->upper, highRect, bMin, bMax);
        outMin = std::min(aMin, bMin);
        outMax = std::max(aMax, bMax);
    }
}

// ---------------------------------------------------------------------------------------------
// Values

Point3 DisplacementGrid::gridBarycentrics(const DisplacedFace& face, float a, float b) const {
    if (!is2D()) {
        const float f = 1.0f / static_cast<float>(faceSubdivs);
        return {1.0f - a * f - b * f, a * f, b * f};
    }
    // Inverts the vertices' map coordinates by Cramer's rule; a point outside the face gets a
    // negative weight. d is twice the signed area in the map plane, and when it is 0 every point
    // is given vertex 0.
    const float u0 = face.uv[0].x, v0 = face.uv[0].y;
    const float du1 = face.uv[1].x - u0, dv1 = face.uv[1].y - v0;
    const float du2 = face.uv[2].x - u0, dv2 = face.uv[2].y - v0;
    const float d = du1 * dv2 - du2 * dv1;
    if (d == 0.0f)
        return {1.0f, 0.0f, 0.0f};
    const float b1 = (dv2 * (a - u0) - du2 * (b - v0)) / d;
    const float b2 = (du1 * (b - v0) - dv1 * (a - u0)) / d;
    return {1.0f - b1 - b2, b1, b2};
}

float DisplacementGrid::vertexValue(std::int32_t i, std::int32_t j, const DisplacedFace& face,
                                    float* buffer, const DisplacementFacePath* path,
                                    float time) const {
    if (!evaluator)
        return 0.0f;
    float* slot = nullptr;
    // Only vertices inside the triangle have a slot. With faceSubdivs 4, row j = 4 takes slot 0,
    // row 3 slots 1 and 2, and row 0 slots 10 to 14. A vertex outside is evaluated on each call.
    if (buffer && i >= 0 && j >= 0 && i + j <= faceSubdivs) {
        slot = buffer + triangular(faceSubdivs - j) + i;
        if (*slot != kNotComputed)
            return *slot;
    }
    const float value =
        evaluator->evalAtBary(face, path,
                              gridBarycentrics(face, static_cast<float>(i), static_cast<float>(j)),
                              time) * amount + shift;
    if (slot)
        *slot = value;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Tessellation caches

TessellationCache* DisplacementGrid::threadCache() {
    if (is2D() || (acceleration != 1 && acceleration != 2))
        return nullptr;
    const std::uint32_t id = currentThreadId();
    // Acquire pairs with the release store below, so a record counted here is completely filled. A
    // thread's record is added by the thread itself, so a failed search need not be repeated under
    // the lock.
    const std::int32_t used = cachesInUse.load(std::memory_order_acquire);
    for (std::int32_t i = 0; i < used; i++)
        if (caches[static_cast<std::size_t>(i)].threadId == id)
            return &caches[static_cast<std::size_t>(i)];
    if (used >= kMaxCaches)
        return nullptr;
    std::lock_guard lock(cacheLock);
    // Another thread may have taken the last records meanwhile.
    const std::int32_t k = cachesInUse.load(std::memory_order_relaxed);
    if (k >= kMaxCaches)
        return nullptr;
    TessellationCache& c = caches[static_cast<std::size_t>(k)];
    const std::int64_t n = faceSubdivs;
    c.threadId = id;
    c.vertexCount = (n + 1) * (n + 2) / 2;
    // The heights of the vertices, 15 of them for faceSubdivs 4, then two floats for each quadtree
    // node.
    c.bufferLength = c.vertexCount + 2 * static_cast<std::int64_t>(quadtreeNodes);
    const std::int64_t bufferBytes = c.bufferLength * std::int64_t(sizeof(float));
    // Faces whose buffer alone passes the budget are traced without a cache (capacity 0).
    const std::int64_t fit = bufferBytes > kCacheBudgetBytes || c.bufferLength > INT32_MAX
                                 ? 0
                                 : kCacheBudgetBytes / bufferBytes;
    c.capacity = static_cast<std::int32_t>(std::min<std::int64_t>(cacheSize, fit));
    c.grid = this;
    c.slotCount = std::max<std::int32_t>(faceCounter, 0);
    c.slots = std::make_unique<TessellationCacheEntry*[]>(static_cast<std::size_t>(c.slotCount));
    c.mostRecent = nullptr;
    c.leastRecent = nullptr;
    c.entryCount = 0;
    // Publishing has to come last: a count raised earlier would let other threads read a
    // half-filled record.
    cachesInUse.store(k + 1, std::memory_order_release);
    return &c;
}

// Finds a face's buffer through slots and keeps the entries in a list from leastRecent to
// mostRecent. Null means that the face has no cache. A buffer stays the face's own until its entry
// is reused; with capacity 1 the next other face takes it.
float* TessellationCache::faceBuffer(const DisplacedFace& face) {
    const std::int32_t k = face.cacheIndex;
    if (k < 0 || k >= slotCount || capacity <= 0)
        return nullptr;
    TessellationCacheEntry* e = slots[static_cast<std::size_t>(k)];
    if (e) {
        if (e != mostRecent) {
            // Unlink, then append at the most recently used end.
            if (e->older)
                e->older->newer = e->newer;
            else
                leastRecent = e->newer;
            // An entry other than mostRecent has a newer neighbour, so this needs no null test.
            e->newer->older = e->older;
            e->older = mostRecent;
            e->newer = nullptr;
            mostRecent->newer = e;
            mostRecent = e;
        }
        return e->buffer;
    }
    if (entryCount < capacity) {
        e = entries.newElement();
        e->buffer = values.newElements(static_cast<std::int32_t>(bufferLength));
        e->older = mostRecent;
        e->newer = nullptr;
        if (mostRecent)
            mostRecent->newer = e;
        else
            leastRecent = e;
        mostRecent = e;
        entryCount++;
    } else {
        e = leastRecent;
        // The former face must lose its slot, or its next lookup would return the new face's
        // heights.
        slots[static_cast<std::size_t>(e->faceIndex)] = nullptr;
        if (e != mostRecent) {
            leastRecent = e->newer;
            leastRecent->older = nullptr;
            e->older = mostRecent;
            e->newer = nullptr;
            mostRecent->newer = e;
            mostRecent = e;
        }
    }
    e->faceIndex = k;
    slots[static_cast<std::size_t>(k)] = e;
    float* b = e->buffer;
    // A reused buffer still holds the former face's values, so heights and node pairs are reset
    // before it is handed out.
    std::fill(b, b + vertexCount, DisplacementGrid::kNotComputed);
    for (std::int64_t i = vertexCount; i + 1 < bufferLength; i += 2) {
        b[i] = DisplacementGrid::kNotComputed;
        b[i + 1] = DisplacementGrid::kNoBound;
    }
    return b;
}
