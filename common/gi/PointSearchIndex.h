#pragma once
// PointSearchIndex: a read-only copy of a PointTree's records for fast k-nearest queries, made
// once the tree is final (after a rebuild) and used until the tree changes. The tree keeps the
// order and shape its stores and files rely on; the index is shaped for the search alone:
// - a balanced bounding-box tree (median splits along the largest extent) with leaves of at
//   most kLeafSize records; each inner node has up to four children (two levels of splits),
//   their boxes side by side in the node, tested at once, and the walk visits them nearest
//   first, all in order (only the nearest first and the others in any order runs fewer
//   instructions but makes lookups of 10 photons slower);
// - each leaf one block: a header of 32 bytes (its first slot and the box of its records'
//   normals, so that a filter that takes every normal of the box asks no record's normal),
//   then its records' positions in groups of four, field by field (a group of 48 bytes tested
//   at once). A child's reference names its leaf's block, so the header and the first groups
//   come in together rather than one after the other. The records' normals, pointers and
//   tree-order numbers lie by slot apart from the blocks.
//
// findNearest finds the same records as PointTree::findNearest: the maxCount records with the
// smallest flattened distances strictly below the starting bound that the filter accepts (the
// distances computed by the same float operations). Which of several records at exactly the
// farthest distance the tree keeps depends on the order of its walk, so when another accepted
// record lies at exactly the farthest distance found, the index gives up (returns false) and
// the caller asks the tree. Otherwise the entries come sorted by distance, then by tree order,
// and count and radiusSq are as the tree sets them. Queries of up to kSmallCount records (the
// renderer's interpolated lookups) take a walk of their own: their candidates ranked in one
// register, a leaf's groups all tested before its records are taken, and at each node the
// nearest child entered first, the others stacked in their order. Queries of up to
// kSortedCount records keep their candidates in order of distance, larger ones in a heap.
//
// Boxes are pruned with a small margin over the bound, so rounding in the distances can never
// drop a record within it.
//
// Threads: build and clear need the index to themselves; findNearest only reads, and its
// scratch is per thread.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/gi/PointTree.h"

namespace pointindex {

// A child reference: an inner node's index, or (kLeaf set) the place of a leaf's block (in
// units of kBlockUnit floats) and its record count.
struct ChildRef {
    static constexpr std::uint32_t kLeaf = 0x80000000u;
    static constexpr int kCountBits = 5;
    static constexpr std::uint32_t kMaxBlock = 1u << (31 - kCountBits);
    std::uint32_t bits;
    bool isLeaf() const { return (bits & kLeaf) != 0; }
    std::uint32_t node() const { return bits; }
    std::uint32_t block() const { return (bits & ~kLeaf) >> kCountBits; }
    std::uint32_t count() const { return bits & ((1u << kCountBits) - 1); }
};

// A leaf's block: its header of kHeaderFloats words, then its groups of four positions (twelve
// floats each). Blocks start at multiples of kBlockUnit floats.
constexpr int kBlockUnit = 4;
constexpr int kHeaderFloats = 8;
// Header words: 0 the first slot's number with kSlotTag set, 1-3 the normals' box's low
// corner, 4-6 its high corner, 7 zero. A leaf's test of all its groups reads the next block's
// header as positions of masked-off lanes; the tag keeps that word a normal float, whose
// arithmetic takes no slow path.
constexpr std::uint32_t kSlotTag = 0x40000000u;
inline std::uint32_t headerFirst(const float* header) {
    std::uint32_t bits;
    std::memcpy(&bits, header, sizeof bits);
    return bits & ~kSlotTag;
}

// An inner node: the boxes of up to four children, coordinate by coordinate (the four side by
// side, tested at once), and the children. A missing child has an empty box (lo +inf, hi -inf:
// no finite bound reaches it) and refers to an empty leaf.
struct alignas(64) Node {
    float lo[3][4];
    float hi[3][4];
    ChildRef child[4];
};
static_assert(sizeof(Node) == 128, "one node to two cache lines");

// One candidate of a query: its flattened distance and its packed slot.
struct Candidate {
    float distSq;
    std::uint32_t slot;
};

// A query's position, normal and flatten factor, with (SSE2) each coordinate in all four lanes,
// made once for all the boxes and records the query tests.
struct QueryLanes {
    const float* position;
    const float* normal;
    float flatten;
#if defined(__SSE2__)
    __m128 p[3], n[3], c;
#endif
    QueryLanes(const float* position, const float* normal, float flatten)
        : position(position), normal(normal), flatten(flatten) {
#if defined(__SSE2__)
        for (int a = 0; a < 3; a++) {
            p[a] = _mm_set1_ps(position[a]);
            n[a] = _mm_set1_ps(normal[a]);
        }
        c = _mm_set1_ps(flatten);
#endif
    }
};

// A facing filter's normal and limit, for the test whether it takes every normal of a leaf's
// box (boxDotBound(normal, lo, hi, false) >= limit by the same float operations, the box's
// three coordinates in lanes 1 to 3 of the header's words 0-3 and 3-6).
struct FacingLanes {
    const float* normal = nullptr;
    float limit = 0.0f;
#if defined(__SSE2__)
    __m128 f = _mm_setzero_ps();
#endif
    FacingLanes() = default;
    FacingLanes(const float* normal, float limit) : normal(normal), limit(limit) {
#if defined(__SSE2__)
        f = _mm_set_ps(normal[2], normal[1], normal[0], 0.0f);
#endif
    }
    bool every(const float* words) const {
#if defined(__SSE2__)
        const __m128 l = _mm_mul_ps(_mm_loadu_ps(words), f);     // first, lo
        const __m128 h = _mm_mul_ps(_mm_loadu_ps(words + 3), f); // lo[2], hi
        const __m128 t = _mm_min_ps(h, l);                        // h < l ? h : l
        const __m128 sum =
            _mm_add_ss(_mm_add_ss(_mm_shuffle_ps(t, t, 1), _mm_shuffle_ps(t, t, 2)),
                       _mm_shuffle_ps(t, t, 3));
        return _mm_cvtss_f32(sum) >= limit;
#else
        return boxDotBound(normal, words + 1, words + 4, false) >= limit;
#endif
    }
};

// Plain squared distances from the query to the node's four boxes (0 inside) into d; the mask
// of the children not beyond limit.
inline unsigned childDistSq(const Node& node, const QueryLanes& query, float limit, float* d) {
#if defined(__SSE2__)
    __m128 sum = _mm_setzero_ps();
    for (int a = 0; a < 3; a++) {
        const __m128 qa = query.p[a];
        const __m128 o = _mm_max_ps(
            _mm_max_ps(_mm_sub_ps(_mm_load_ps(node.lo[a]), qa), _mm_sub_ps(qa, _mm_load_ps(node.hi[a]))),
            _mm_setzero_ps());
        sum = _mm_add_ps(sum, _mm_mul_ps(o, o));
    }
    _mm_storeu_ps(d, sum);
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpnle_ps(sum, _mm_set1_ps(limit)))) ^ 0xfu;
#else
    unsigned mask = 0;
    for (int c = 0; c < 4; c++) {
        float t = 0.0f;
        for (int a = 0; a < 3; a++) {
            const float o = pointtree::outside(query.position[a], node.lo[a][c], node.hi[a][c]);
            t += o * o;
        }
        d[c] = t;
        if (!(t > limit))
            mask |= 1u << c;
    }
    return mask;
#endif
}

// Queries of at most this many entries keep their candidates on the stack.
constexpr int kStackCandidates = 64;

// The per-thread candidate heap of a larger query (grown on demand).
inline Candidate* candidateScratch(int maxCount) {
    thread_local std::vector<Candidate> heap;
    const auto need = static_cast<std::size_t>(maxCount > 0 ? maxCount : 1);
    if (heap.size() < need)
        heap.resize(need);
    return heap.data();
}

} // namespace pointindex

// A filter may also say that its acceptNormal takes exactly the normals n with
// n[0] f[0] + n[1] f[1] + n[2] f[2] >= limit (those float operations in that order), through
// `const float* facingNormal() const` (f) and `float facingLimit() const` (limit). The index
// then skips every class of records whose box of normals holds no such normal, and asks no
// record's normal in a leaf whose box of normals holds only such normals.
template <class Filter>
concept FacingNormals = requires(const Filter& f) {
    { f.facingNormal() } -> std::convertible_to<const float*>;
    { f.facingLimit() } -> std::convertible_to<float>;
};

// For normals n in the box [lo, hi]: the largest (or, with largest false, the smallest) value
// that n[0] f[0] + n[1] f[1] + n[2] f[2] takes in float operations. Each product is extreme at
// one end of its range and rounding keeps order, so the filter's own arithmetic reaches this
// bound.
inline float boxDotBound(const float* f, const float* lo, const float* hi, bool largest) {
    float terms[3];
    for (int a = 0; a < 3; a++) {
        const float l = lo[a] * f[a], h = hi[a] * f[a];
        terms[a] = largest ? (h > l ? h : l) : (h < l ? h : l);
    }
    return terms[0] + terms[1] + terms[2];
}

template <class Record> class PointSearchIndex {
public:
    using Query = NearestQuery<Record>;
    static constexpr int kLeafSize = 16;
    // Boxes are pruned only beyond the bound times this: well above the rounding of the
    // distances (a few units in the last place).
    static constexpr float kPruneMargin = 1.0f + 1.0f / 4096.0f;
    // Queries of at most this many entries keep their candidates sorted rather than in a heap.
    static constexpr int kSortedCount = 16;
    // Queries of at most this many entries (the renderer's interpolated lookups) take
    // searchSmall.
    static constexpr int kSmallCount = 4;
    // Room for the children a walk still has to visit: a node adds at most three to them (and
    // searchSmall writes a fourth above them), and
    // the median splits keep the nodes of an index of fewer than 2^25 records (all it takes)
    // within 11 levels.
    static constexpr int kStackDepth = 64;
    // Indexes of fewer records are built on one thread whatever the build is given.
    static constexpr std::uint32_t kParallelBuildMinimum = 8192;

    // Copies the tree's records (as its search layout holds them) and builds the index; an
    // empty index when the tree has no search layout. Large indexes make the trees of their
    // classes of normals on up to `threads` threads, into the same index as on one.
    void build(const PointTree<Record>& tree, int threads = 1) {
        clear();
        const std::span<const Record* const> records = tree.searchLayoutRecords();
        if (records.empty())
            return;
        const auto n = static_cast<std::uint32_t>(records.size());
        if (n >= (1u << (31 - pointindex::ChildRef::kCountBits)) / 2)
            return; // beyond what the references can name: the tree answers alone
        // The splits read the positions and normals from copies in tree order rather than
        // from the records.
        const Copies copies(records);
        // Records by the class of their normal (its largest component and that one's sign),
        // in tree order within each class.
        std::vector<std::uint8_t> classOf(n);
        std::uint32_t starts[kClasses + 1] = {};
        for (std::uint32_t i = 0; i < n; i++) {
            classOf[i] = static_cast<std::uint8_t>(normalClass(copies.normal(i)));
            starts[classOf[i] + 1]++;
        }
        for (int k = 0; k < kClasses; k++)
            starts[k + 1] += starts[k];
        std::vector<std::uint32_t> order(n);
        std::uint32_t next[kClasses];
        std::copy(starts, starts + kClasses, next);
        for (std::uint32_t i = 0; i < n; i++)
            order[next[classOf[i]]++] = i;
        nodes_.reserve(n / (kLeafSize / 2) + kClasses);
        records_.reserve(n + n / 2);
        treeOrder_.reserve(n + n / 2);
        normals_.reserve(3 * std::size_t(n + n / 2));
        blocks_.reserve(3 * std::size_t(n + n / 2) + n);
        const auto at = [&](std::uint32_t i) { return copies.position(i); };
        const auto normalAt = [&](std::uint32_t i) { return copies.normal(i); };
        // Each class's top node is split first, then the subtrees of its children are made
        // into parts of their own (a class of one leaf into one part), and the parts are
        // appended in class order, each class's top node before its children's: the index one
        // pass over the classes would make.
        struct Top {
            ClassRoot c;
            int children = 0; // 0: the class is one leaf, made into parts[0]
            std::uint32_t* parts[4];
            std::uint32_t counts[4];
            PointSearchIndex made[4];
            pointindex::ChildRef roots[4];
        };
        std::vector<Top> tops(kClasses);
        const int workers = n >= kParallelBuildMinimum ? threads : 1;
        platform::runTasks(workers, kClasses, [&](std::size_t k, int) {
            const std::uint32_t count = starts[k + 1] - starts[k];
            if (count == 0)
                return;
            Top& t = tops[k];
            std::uint32_t* part = order.data() + starts[k];
            bounds(part, count, at, t.c.lo, t.c.hi);
            bounds(part, count, normalAt, t.c.normalLo, t.c.normalHi);
            if (count <= static_cast<std::uint32_t>(kLeafSize))
                t.roots[0] = t.made[0].make(part, count, records, copies);
            else
                t.children = splitChildren(part, count, copies, t.parts, t.counts);
        });
        platform::runTasks(workers, 4 * kClasses, [&](std::size_t task, int) {
            Top& t = tops[task / 4];
            const auto side = static_cast<int>(task % 4);
            if (side < t.children)
                t.roots[side] = t.made[side].make(t.parts[side], t.counts[side], records, copies);
        });
        for (int k = 0; k < kClasses; k++) {
            if (starts[k + 1] == starts[k])
                continue;
            Top& t = tops[static_cast<std::size_t>(k)];
            ClassRoot c = t.c;
            if (t.children == 0) {
                c.root = append(t.made[0], t.roots[0]);
            } else {
                const std::uint32_t self = addNode();
                for (int side = 0; side < t.children; side++) {
                    float clo[3], chi[3];
                    bounds(t.parts[side], t.counts[side], at, clo, chi);
                    const pointindex::ChildRef ref = append(t.made[side], t.roots[side]);
                    setChild(self, side, clo, chi, ref);
                }
                c.root = {self};
            }
            for (int a = 0; a < 3; a++) {
                classNormalLo_[a][classCount_] = c.normalLo[a];
                classNormalHi_[a][classCount_] = c.normalHi[a];
            }
            classes_[classCount_++] = c;
        }
        if (blocks_.size() / pointindex::kBlockUnit >= pointindex::ChildRef::kMaxBlock) {
            clear(); // beyond what the references can name: the tree answers alone
            return;
        }
        // A whole leaf's groups are tested at once: past the last leaf, NaN positions.
        blocks_.insert(blocks_.end(), 3 * (kLeafSize - 4),
                       std::numeric_limits<float>::quiet_NaN());
        stamp_ = tree.changeStamp();
        built_ = true;
    }

    void clear() {
        built_ = false;
        classCount_ = 0;
        nodes_.clear();
        blocks_.clear();
        normals_.clear();
        records_.clear();
        treeOrder_.clear();
    }

    // Whether two indexes hold the same classes, nodes, leaves and slots, byte for byte.
    bool sameLayout(const PointSearchIndex& o) const {
        const auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() &&
                   (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
        };
        return classCount_ == o.classCount_ &&
               std::memcmp(classes_, o.classes_, sizeof classes_[0] * classCount_) == 0 &&
               std::memcmp(classNormalLo_, o.classNormalLo_, sizeof classNormalLo_) == 0 &&
               std::memcmp(classNormalHi_, o.classNormalHi_, sizeof classNormalHi_) == 0 &&
               same(nodes_, o.nodes_) && same(blocks_, o.blocks_) && same(normals_, o.normals_) &&
               same(records_, o.records_) && same(treeOrder_, o.treeOrder_);
    }

    // Whether the index holds the tree as it is now.
    bool matches(const PointTree<Record>& tree) const {
        return built_ && stamp_ == tree.changeStamp();
    }

    // See the file comment. False (and q's entries undefined) on a tie at the farthest
    // distance.
    template <class Filter = AcceptAllRecords>
    bool findNearest(Query& q, const Filter* filter = nullptr) const {
        q.count = 0;
        if (q.maxCount < 1)
            return true;
        if (q.maxCount <= kSmallCount)
            return searchSmall(q, filter);
        if (q.maxCount <= kSortedCount)
            return search<Filter, true>(q, filter);
        return search<Filter, false>(q, filter);
    }

    std::size_t size() const { return records_.size(); }
    std::size_t nodeCount() const { return nodes_.size(); }

private:
    // The search of findNearest. With sorted, the candidates are kept in order of distance
    // (up to kSortedCount of them, each insertion a short shift); else in a max-heap.
    template <class Filter, bool sorted>
    bool search(Query& q, const Filter* filter) const {
        using namespace pointindex;
        Candidate onStack[kStackCandidates];
        Candidate* best =
            q.maxCount <= kStackCandidates ? onStack : candidateScratch(q.maxCount);
        int count = 0;
        const int maxCount = q.maxCount;
        float bound = q.radiusSq;
        float tie = std::numeric_limits<float>::infinity();

        // Takes a candidate below the bound; once the candidates are full, the farthest one
        // leaves, and a new farthest at the same distance is a tie.
        const auto insert = [&](float s, std::uint32_t slot) {
            if constexpr (sorted) {
                const auto place = [&](int j) {
                    for (; j > 0 && best[j - 1].distSq > s; j--)
                        best[j] = best[j - 1];
                    best[j] = {s, slot};
                };
                if (count < maxCount) {
                    place(count++);
                    if (count == maxCount)
                        bound = best[count - 1].distSq;
                } else {
                    const float evicted = best[count - 1].distSq;
                    place(count - 1);
                    bound = best[count - 1].distSq;
                    if (bound == evicted && evicted < tie)
                        tie = evicted;
                }
            } else {
                // The first maxCount are taken as they come and made a heap once all there.
                if (count < maxCount) {
                    best[count++] = {s, slot};
                    if (count == maxCount) {
                        for (int i = count / 2 - 1; i >= 0; i--)
                            siftHole(best, count, i, best[i]);
                        bound = best[0].distSq;
                    }
                } else {
                    const float evicted = best[0].distSq;
                    siftHole(best, count, 0, {s, slot});
                    bound = best[0].distSq;
                    if (bound == evicted && evicted < tie)
                        tie = evicted;
                }
            }
        };
        const auto consider = [&](float s, std::uint32_t slot, bool everyNormal) {
            if (s < bound) {
                if (!accepted(slot, everyNormal, filter))
                    return;
                insert(s, slot);
            } else if (s == bound && count == maxCount && s < tie &&
                       accepted(slot, everyNormal, filter)) {
                tie = s;
            }
        };

        const float* qp = q.position;
        const float* qn = q.normal;
        const QueryLanes lanes(qp, qn, q.flattenFactor);
        const FacingLanes facingAll = facingLanes(filter);
        const auto leaf = [&](ChildRef ref) {
            const float* header = block(ref);
            const std::uint32_t first = headerFirst(header), end = first + ref.count();
            // A filter that takes every normal of the leaf's box asks no record's normal.
            bool everyNormal = !filter;
            if constexpr (FacingNormals<Filter>)
                everyNormal = everyNormal || facingAll.every(header);
            const float* group = header + kHeaderFloats;
            if constexpr (!pointtree::normalDecides<Filter>()) {
                // The filter reads the records: the leaf's distances first, and the records
                // within the bound fetched all at once, so that their misses overlap.
                if (filter) {
                    float s[kLeafSize];
                    std::uint32_t mask = 0;
                    for (std::uint32_t i = first; i < end; i += 4, group += 12)
                        mask |= distances4(group, lanes, bound, s + (i - first)) << (i - first);
                    for (std::uint32_t m = mask; m; m &= m - 1)
                        prefetch(records_[first + static_cast<std::uint32_t>(__builtin_ctz(m))]);
                    for (; mask; mask &= mask - 1) {
                        const int j = __builtin_ctz(mask);
                        consider(s[j], first + static_cast<std::uint32_t>(j), everyNormal);
                    }
                    return;
                }
            }
            for (std::uint32_t i = first; i < end; i += 4, group += 12) {
                float s[4];
                for (unsigned mask = distances4(group, lanes, bound, s); mask;
                     mask &= mask - 1) {
                    const int j = __builtin_ctz(mask);
                    consider(s[j], i + static_cast<std::uint32_t>(j), everyNormal);
                }
            }
        };

        // Children still to visit, the nearest on top.
        struct Pending {
            ChildRef ref;
            float distSq;
        };
        Pending stack[kStackDepth];
        const auto walk = [&](ChildRef at) {
            int top = 0;
            for (;;) {
                if (at.isLeaf()) {
                    leaf(at);
                } else {
                    const Node& node = nodes_[at.node()];
                    float d[4];
                    unsigned mask = childDistSq(node, lanes, bound * kPruneMargin, d);
                    if (mask) {
                        const int base = top;
                        for (; mask; mask &= mask - 1) {
                            const int j = __builtin_ctz(mask);
                            const Pending p{node.child[j], d[j]};
                            int t = top++;
                            for (; t > base && stack[t - 1].distSq < p.distSq; t--)
                                stack[t] = stack[t - 1];
                            stack[t] = p;
                        }
                        at = stack[--top].ref;
                        continue;
                    }
                }
                bool found = false;
                while (top > 0) {
                    const Pending p = stack[--top];
                    if (!(p.distSq > bound * kPruneMargin)) {
                        at = p.ref;
                        found = true;
                        break;
                    }
                }
                if (!found)
                    break;
            }
        };

        int pick[kClasses];
        const int picked = pickClasses(qn, filter, pick);
        for (int j = 0; j < picked; j++)
            if (classWithin(pick[j], qp, bound))
                walk(classes_[pick[j]].root);

        return finish(q, best, count, bound, tie, sorted);
    }

    // The classes whose normals the filter may accept into pick, those most alike the query's
    // first (they hold the nearest records most often, so the bound shrinks early); returns
    // their number.
    template <class Filter>
    int pickClasses(const float* qn, const Filter* filter, int* pick) const {
        unsigned may = classChoice(filter);
        if ((may & (may - 1)) == 0) { // at most one: no order to choose
            pick[0] = may ? __builtin_ctz(may) : 0;
            return may ? 1 : 0;
        }
        int picked = 0;
        float likeness[kClasses], liked[kClasses];
        classLikeness(qn, likeness);
        for (; may; may &= may - 1) {
            const int k = __builtin_ctz(may);
            const float like = likeness[k];
            int j = picked++;
            for (; j > 0 && liked[j - 1] < like; j--) {
                pick[j] = pick[j - 1];
                liked[j] = liked[j - 1];
            }
            pick[j] = k;
            liked[j] = like;
        }
        return picked;
    }

    // Whether the box of class k's positions lies within the bound of the query at qp.
    bool classWithin(int k, const float* qp, float bound) const {
        const ClassRoot& cr = classes_[k];
        float d = 0.0f;
        for (int a = 0; a < 3; a++) {
            const float o = pointtree::outside(qp[a], cr.lo[a], cr.hi[a]);
            d += o * o;
        }
        return !(d > bound * kPruneMargin);
    }

    // The end of a search: false on a tie at the farthest distance, else q's entries in
    // canonical order (by distance, then by tree order; candidates kept sorted only need the
    // ties put in order), its count and bound.
    bool finish(Query& q, pointindex::Candidate* best, int count, float bound, float tie,
                bool sorted) const {
        using pointindex::Candidate;
        const int maxCount = q.maxCount;
        if (count == maxCount && tie == bound)
            return false;
        const auto earlier = [this](const Candidate& a, const Candidate& b) {
            return a.distSq < b.distSq ||
                   (a.distSq == b.distSq && treeOrder_[a.slot] < treeOrder_[b.slot]);
        };
        if (sorted || count <= 16) {
            for (int i = 1; i < count; i++) {
                const Candidate e = best[i];
                int j = i;
                for (; j > 0 && earlier(e, best[j - 1]); j--)
                    best[j] = best[j - 1];
                best[j] = e;
            }
        } else if (!(count <= pointindex::kStackCandidates && placeByRank(best, count))) {
            std::sort(best, best + count, earlier);
        }
        for (int i = 0; i < count; i++)
            q.entries[i] = {records_[best[i].slot], best[i].distSq};
        // The caller reads the records found next: fetch them meanwhile (the search itself
        // reads no record's pointer).
        for (int i = 0; i < count; i++)
            prefetch(q.entries[i].record);
        q.count = count;
        if (count == maxCount)
            q.radiusSq = best[count - 1].distSq;
        return true;
    }

    // Puts c at the hole, whose subtrees in the max-heap of count are heaps, and sifts it down:
    // the hole moves to the farther child while that one is farther than c, the child picked
    // without a branch, so only the end of the walk mispredicts. (The heap's layout may differ
    // from the tree's, whose order the answer never shows.)
    static void siftHole(pointindex::Candidate* best, int count, int hole,
                         pointindex::Candidate c) {
        for (;;) {
            const int left = 2 * hole + 1;
            if (left >= count)
                break;
            // Without a right child, the left one stands in for it.
            const int right = left + 1 < count ? left + 1 : left;
            const int child = left + static_cast<int>(best[right].distSq > best[left].distSq);
            if (!(c.distSq < best[child].distSq))
                break;
            best[hole] = best[child];
            hole = child;
        }
        best[hole] = c;
    }

    // Sorts the candidates (at most kStackCandidates) by distance when no two are equally
    // far: each one's place is the number of those nearer, counted for four of them at once
    // against each of the others, with no branch to mispredict as a sort's comparisons would.
    // False, and best unchanged, when two share a place (equal distances, whose order the tree
    // order gives).
    static bool placeByRank(pointindex::Candidate* best, int count) {
        using pointindex::Candidate;
        using pointindex::kStackCandidates;
        static_assert(kStackCandidates <= 64, "the places taken fit one word");
        alignas(16) float d[kStackCandidates + 4];
        for (int i = 0; i < count; i++)
            d[i] = best[i].distSq;
        // No distance is NaN (each passed a test against the bound): the padding is never
        // nearer, and its own places are not used.
        for (int i = count; i % 4 != 0; i++)
            d[i] = std::numeric_limits<float>::quiet_NaN();
        alignas(16) std::int32_t nearer[kStackCandidates + 4];
        for (int i = 0; i < count; i += 4) {
#if defined(__SSE2__)
            const __m128 di = _mm_load_ps(d + i);
            __m128i sum = _mm_setzero_si128();
            const auto count1 = [&](__m128 dj) {
                sum = _mm_sub_epi32(sum, _mm_castps_si128(_mm_cmplt_ps(dj, di)));
            };
            for (int j = 0; j < count; j += 4) {
                const __m128 dj = _mm_load_ps(d + j);
                count1(_mm_shuffle_ps(dj, dj, _MM_SHUFFLE(0, 0, 0, 0)));
                count1(_mm_shuffle_ps(dj, dj, _MM_SHUFFLE(1, 1, 1, 1)));
                count1(_mm_shuffle_ps(dj, dj, _MM_SHUFFLE(2, 2, 2, 2)));
                count1(_mm_shuffle_ps(dj, dj, _MM_SHUFFLE(3, 3, 3, 3)));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(nearer + i), sum);
#else
            for (int l = i; l < i + 4; l++) {
                nearer[l] = 0;
                for (int j = 0; j < count; j++)
                    nearer[l] += d[j] < d[l] ? 1 : 0;
            }
#endif
        }
        Candidate placed[kStackCandidates];
        std::uint64_t taken = 0;
        for (int i = 0; i < count; i++) {
            placed[nearer[i]] = best[i];
            taken |= std::uint64_t(1) << nearer[i];
        }
        const std::uint64_t all =
            count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
        if (taken != all)
            return false;
        std::copy(placed, placed + count, best);
        return true;
    }

    // The search of findNearest for at most kSmallCount entries: the general search's tests in
    // one loop, with fewer branches. A leaf's four groups are all tested (the slots past its
    // count masked off) before one loop takes its records within the bound; with SSE2 the
    // candidates are ranked in one register, each taken by one pass; at a node the nearest
    // child is entered next and the others are stacked in their order, unsorted (the bound
    // from the nearest leaf already passes over most of them).
    template <class Filter> bool searchSmall(Query& q, const Filter* filter) const {
        using namespace pointindex;
        static_assert(kSmallCount == 4 && kLeafSize <= 32);
        alignas(16) Candidate best[kSmallCount];
        int count = 0;
        const int maxCount = q.maxCount;
        float bound = q.radiusSq;
        float tie = std::numeric_limits<float>::infinity();
        const float* qp = q.position;
        const float* qn = q.normal;
        const QueryLanes lanes(qp, qn, q.flattenFactor);
        const FacingLanes facingAll = facingLanes(filter);
#if defined(__SSE2__)
        // The candidates' distances by rank (+inf past the last one) and their slots.
        __m128 rankDist = _mm_set1_ps(std::numeric_limits<float>::infinity());
        __m128i rankSlot = _mm_setzero_si128();
        alignas(16) float rankOut[4];
#endif
        int pick[kClasses];
        const int picked = pickClasses(qn, filter, pick);
        struct Pending {
            ChildRef ref;
            float distSq;
        };
        Pending stack[kStackDepth];
        for (int c = 0; c < picked; c++) {
            if (!classWithin(pick[c], qp, bound))
                continue;
            ChildRef at = classes_[pick[c]].root;
            int top = 0;
            for (;;) {
                if (at.isLeaf()) {
                    const float* header = block(at);
                    bool everyNormal = !filter;
                    if constexpr (FacingNormals<Filter>)
                        everyNormal = everyNormal || facingAll.every(header);
                    const std::uint32_t first = headerFirst(header);
                    float s[kLeafSize];
                    unsigned mask = 0;
                    for (int g = 0; g < kLeafSize; g += 4)
                        mask |= distances4(header + kHeaderFloats + 3 * g, lanes, bound, s + g)
                                << g;
                    mask &= (1u << at.count()) - 1;
                    for (; mask; mask &= mask - 1) {
                        const int j = __builtin_ctz(mask);
                        const std::uint32_t slot = first + static_cast<std::uint32_t>(j);
                        const float d = s[j];
                        if (d < bound) {
                            if (!accepted(slot, everyNormal, filter))
                                continue;
                            const bool full = count == maxCount;
#if defined(__SSE2__)
                            // Ranks at or below d stay; the first above takes d, the rest
                            // move up one (lane 0's neighbour reads 0, never above d).
                            const __m128 dv = _mm_set1_ps(d);
                            const __m128 below = _mm_castsi128_ps(
                                _mm_slli_si128(_mm_castps_si128(rankDist), 4));
                            const __m128i belowSlot = _mm_slli_si128(rankSlot, 4);
                            const __m128 stay = _mm_cmple_ps(rankDist, dv);
                            const __m128 here = _mm_andnot_ps(stay, _mm_cmple_ps(below, dv));
                            const __m128 moved = _mm_andnot_ps(_mm_or_ps(stay, here), below);
                            rankDist = _mm_or_ps(_mm_or_ps(_mm_and_ps(stay, rankDist),
                                                           _mm_and_ps(here, dv)),
                                                 moved);
                            const __m128i stayI = _mm_castps_si128(stay);
                            const __m128i hereI = _mm_castps_si128(here);
                            const __m128i slotV = _mm_set1_epi32(static_cast<int>(slot));
                            rankSlot = _mm_or_si128(
                                _mm_or_si128(_mm_and_si128(stayI, rankSlot),
                                             _mm_and_si128(hereI, slotV)),
                                _mm_andnot_si128(_mm_or_si128(stayI, hereI), belowSlot));
                            if (!full)
                                count++;
                            if (count == maxCount) {
                                const float evicted = bound;
                                _mm_store_ps(rankOut, rankDist);
                                bound = rankOut[maxCount - 1];
                                if (full && bound == evicted && evicted < tie)
                                    tie = evicted;
                            }
#else
                            const float evicted = full ? best[maxCount - 1].distSq : 0.0f;
                            int t = full ? count - 1 : count++;
                            for (; t > 0 && best[t - 1].distSq > d; t--)
                                best[t] = best[t - 1];
                            best[t] = {d, slot};
                            if (count == maxCount) {
                                bound = best[count - 1].distSq;
                                if (full && bound == evicted && evicted < tie)
                                    tie = evicted;
                            }
#endif
                        } else if (d == bound && count == maxCount && d < tie &&
                                   accepted(slot, everyNormal, filter)) {
                            tie = d;
                        }
                    }
                } else {
                    // The nearest child next, the others on the stack in their order (with a
                    // bound from the nearest leaf few of them are entered).
                    const Node& node = nodes_[at.node()];
                    alignas(16) float d[4];
                    const unsigned mask = childDistSq(node, lanes, bound * kPruneMargin, d);
                    if (mask) {
                        const int nearest = nearestChild(d, mask);
                        const unsigned rest = mask & ~(1u << nearest);
                        for (int j = 0; j < 4; j++) {
                            stack[top] = {node.child[j], d[j]};
                            top += static_cast<int>((rest >> j) & 1u);
                        }
                        at = node.child[nearest];
                        continue;
                    }
                }
                while (top > 0 && stack[top - 1].distSq > bound * kPruneMargin)
                    top--;
                if (top == 0)
                    break;
                at = stack[--top].ref;
            }
        }
#if defined(__SSE2__)
        alignas(16) std::uint32_t slotOut[4];
        _mm_store_ps(rankOut, rankDist);
        _mm_store_si128(reinterpret_cast<__m128i*>(slotOut), rankSlot);
        for (int i = 0; i < count; i++)
            best[i] = {rankOut[i], slotOut[i]};
#endif
        return finish(q, best, count, bound, tie, true);
    }

    // The facing filter's lanes for the test of whole leaves (unused for other filters).
    template <class Filter> static pointindex::FacingLanes facingLanes(const Filter* filter) {
        if constexpr (FacingNormals<Filter>)
            if (filter)
                return pointindex::FacingLanes(filter->facingNormal(), filter->facingLimit());
        return {};
    }

    // The child of the smallest distance in d among those in mask (not empty); the first of
    // equal ones.
    static int nearestChild(const float* d, unsigned mask) {
#if defined(__SSE2__)
        const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
        const __m128i bits = _mm_set_epi32(8, 4, 2, 1);
        const __m128 in = _mm_castsi128_ps(_mm_cmpeq_epi32(
            _mm_and_si128(_mm_set1_epi32(static_cast<int>(mask)), bits), bits));
        const __m128 v = _mm_or_ps(_mm_and_ps(in, _mm_load_ps(d)), _mm_andnot_ps(in, inf));
        __m128 m = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        const unsigned at = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(v, m))) & mask;
        return __builtin_ctz(at);
#else
        int best = __builtin_ctz(mask);
        for (unsigned m = mask & (mask - 1); m; m &= m - 1) {
            const int j = __builtin_ctz(m);
            if (d[j] < d[best])
                best = j;
        }
        return best;
#endif
    }

    // Whether the filter takes the record in the slot (everyNormal: its normal passes unasked).
    template <class Filter>
    bool accepted(std::uint32_t slot, bool everyNormal, const Filter* filter) const {
        if constexpr (pointtree::HasNormalTest<Filter>)
            if (!everyNormal && filter && !filter->acceptNormal(&normals_[3 * std::size_t(slot)]))
                return false;
        if constexpr (!pointtree::normalDecides<Filter>())
            if (filter && !filter->accept(*records_[slot]))
                return false;
        return true;
    }

    // The mask of the classes the filter may take a normal of: all classes at once, by the
    // scalar operations of boxDotBound and the filter.
    template <class Filter> unsigned classChoice(const Filter* filter) const {
        unsigned may = (1u << classCount_) - 1;
        if constexpr (FacingNormals<Filter>) {
            if (!filter)
                return may;
            const float* f = filter->facingNormal();
#if defined(__SSE2__)
            const __m128 limit = _mm_set1_ps(filter->facingLimit());
            const __m128 f0 = _mm_set1_ps(f[0]), f1 = _mm_set1_ps(f[1]), f2 = _mm_set1_ps(f[2]);
            unsigned facing = 0;
            for (int g = 0; g < kClassLanes; g += 4) {
                const auto term = [&](int a, __m128 fa) {
                    const __m128 l = _mm_mul_ps(_mm_load_ps(&classNormalLo_[a][g]), fa);
                    const __m128 h = _mm_mul_ps(_mm_load_ps(&classNormalHi_[a][g]), fa);
                    return _mm_max_ps(h, l); // h > l ? h : l
                };
                const __m128 top = _mm_add_ps(_mm_add_ps(term(0, f0), term(1, f1)), term(2, f2));
                facing |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(top, limit))) << g;
            }
            may &= facing;
#else
            for (int k = 0; k < classCount_; k++)
                if (!(boxDotBound(f, classes_[k].normalLo, classes_[k].normalHi, true) >=
                      filter->facingLimit()))
                    may &= ~(1u << k);
#endif
        }
        return may;
    }

    // The likeness of each class's normals to the query's normal n (the dot product with the
    // middle of their box) into like.
    void classLikeness(const float* n, float* like) const {
        for (int k = 0; k < classCount_; k++) {
            const ClassRoot& cr = classes_[k];
            like[k] = 0.0f;
            for (int a = 0; a < 3; a++)
                like[k] += 0.5f * (cr.normalLo[a] + cr.normalHi[a]) * n[a];
        }
    }

    static void prefetch(const Record* r) {
#if defined(__SSE2__)
        const char* p = reinterpret_cast<const char*>(r);
        _mm_prefetch(p, _MM_HINT_T0);
        _mm_prefetch(p + sizeof(Record) - 1, _MM_HINT_T0);
#else
        (void)r;
#endif
    }

    // The header of a leaf's block.
    const float* block(pointindex::ChildRef ref) const {
        return &blocks_[pointindex::kBlockUnit * std::size_t(ref.block())];
    }

    // Flattened distances of the group of four packed records, by the operations of
    // pointtree::flattenedDistSq (padding slots give NaN); the mask of those at or below the
    // bound.
    static unsigned distances4(const float* group, const pointindex::QueryLanes& query,
                               float bound, float* out) {
#if defined(__SSE2__)
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(group), query.p[0]);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(group + 4), query.p[1]);
        const __m128 dz = _mm_sub_ps(_mm_loadu_ps(group + 8), query.p[2]);
        const __m128 nx = query.n[0], ny = query.n[1], nz = query.n[2];
        const __m128 dot =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, nx), _mm_mul_ps(dy, ny)), _mm_mul_ps(dz, nz));
        const __m128 t = _mm_mul_ps(query.c, dot);
        const __m128 vx = _mm_add_ps(dx, _mm_mul_ps(t, nx));
        const __m128 vy = _mm_add_ps(dy, _mm_mul_ps(t, ny));
        const __m128 vz = _mm_add_ps(dz, _mm_mul_ps(t, nz));
        const __m128 s =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
        _mm_storeu_ps(out, s);
        return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(s, _mm_set1_ps(bound))));
#else
        unsigned mask = 0;
        for (int j = 0; j < 4; j++) {
            const float p[3] = {group[j], group[4 + j], group[8 + j]};
            out[j] = pointtree::flattenedDistSq(p, query.position, query.normal, query.flatten);
            if (out[j] <= bound)
                mask |= 1u << j;
        }
        return mask;
#endif
    }

    // The records' positions and normals by tree-order number, three floats each.
    struct Copies {
        explicit Copies(std::span<const Record* const> records)
            : positions(3 * records.size()), normals(3 * records.size()) {
            for (std::size_t i = 0; i < records.size(); i++)
                for (int a = 0; a < 3; a++) {
                    positions[3 * i + a] = records[i]->position[a];
                    normals[3 * i + a] = records[i]->normal[a];
                }
        }
        const float* position(std::uint32_t i) const { return &positions[3 * std::size_t(i)]; }
        const float* normal(std::uint32_t i) const { return &normals[3 * std::size_t(i)]; }
        std::vector<float> positions;
        std::vector<float> normals;
    };

    // Appends the nodes, leaves and slots of a part made by make, its references (and root)
    // moved past what this index holds; returns the moved root.
    pointindex::ChildRef append(const PointSearchIndex& part, pointindex::ChildRef root) {
        using pointindex::ChildRef;
        const auto nodeBase = static_cast<std::uint32_t>(nodes_.size());
        const auto blockBase =
            static_cast<std::uint32_t>(blocks_.size() / pointindex::kBlockUnit);
        const auto slotBase = static_cast<std::uint32_t>(records_.size());
        blocks_.insert(blocks_.end(), part.blocks_.begin(), part.blocks_.end());
        // Every leaf is named once (by its node or as the root): its moved reference's header
        // takes its first slot moved too.
        const auto move = [&](ChildRef r) -> ChildRef {
            if (!r.isLeaf())
                return {r.bits + nodeBase};
            if (r.count() == 0)
                return r; // a missing child's empty leaf
            const ChildRef moved{r.bits + (blockBase << ChildRef::kCountBits)};
            float* header = &blocks_[pointindex::kBlockUnit * std::size_t(moved.block())];
            const std::uint32_t first =
                (pointindex::headerFirst(header) + slotBase) | pointindex::kSlotTag;
            std::memcpy(header, &first, sizeof first);
            return moved;
        };
        for (pointindex::Node node : part.nodes_) {
            for (ChildRef& child : node.child)
                child = move(child);
            nodes_.push_back(node);
        }
        records_.insert(records_.end(), part.records_.begin(), part.records_.end());
        treeOrder_.insert(treeOrder_.end(), part.treeOrder_.begin(), part.treeOrder_.end());
        normals_.insert(normals_.end(), part.normals_.begin(), part.normals_.end());
        return move(root);
    }

    // Builds the subtree over order[0 .. n-1] (tree-order numbers); returns its reference.
    pointindex::ChildRef make(std::uint32_t* order, std::uint32_t n,
                              std::span<const Record* const> records, const Copies& copies) {
        using pointindex::ChildRef;
        const auto at = [&](std::uint32_t i) { return copies.position(i); };
        const auto normalAt = [&](std::uint32_t i) { return copies.normal(i); };
        if (n <= static_cast<std::uint32_t>(kLeafSize)) {
            const auto first = static_cast<std::uint32_t>(records_.size());
            for (std::uint32_t i = 0; i < n; i++) {
                for (int a = 0; a < 3; a++)
                    normals_.push_back(copies.normal(order[i])[a]);
                records_.push_back(records[order[i]]);
                treeOrder_.push_back(order[i]);
            }
            // Padding to whole groups of four: NaN positions are never within a bound.
            while ((records_.size() - first) % 4 != 0) {
                for (int a = 0; a < 3; a++)
                    normals_.push_back(0.0f);
                records_.push_back(nullptr);
                treeOrder_.push_back(0);
            }
            const std::size_t place = blocks_.size() / pointindex::kBlockUnit;
            float header[pointindex::kHeaderFloats] = {};
            const std::uint32_t tagged = first | pointindex::kSlotTag;
            std::memcpy(&header[0], &tagged, sizeof tagged);
            bounds(order, n, normalAt, header + 1, header + 4);
            blocks_.insert(blocks_.end(), header, header + pointindex::kHeaderFloats);
            const float nan = std::numeric_limits<float>::quiet_NaN();
            for (std::uint32_t g = first; g < records_.size(); g += 4)
                for (int a = 0; a < 3; a++)
                    for (std::uint32_t j = g; j < g + 4; j++)
                        blocks_.push_back(records_[j] ? copies.position(treeOrder_[j])[a] : nan);
            static_assert(pointindex::kHeaderFloats % pointindex::kBlockUnit == 0 &&
                          12 % pointindex::kBlockUnit == 0);
            // Beyond what the references can name, the block's place wraps; build then gives
            // the index up.
            return {ChildRef::kLeaf |
                    static_cast<std::uint32_t>(place % ChildRef::kMaxBlock) << ChildRef::kCountBits |
                    n};
        }
        std::uint32_t* parts[4];
        std::uint32_t counts[4];
        const int children = splitChildren(order, n, copies, parts, counts);
        const std::uint32_t self = addNode();
        for (int side = 0; side < children; side++) {
            float clo[3], chi[3];
            bounds(parts[side], counts[side], at, clo, chi);
            setChild(self, side, clo, chi, make(parts[side], counts[side], records, copies));
        }
        return {self};
    }

    // The children of a node over order[0 .. n-1] (n above a leaf): the two halves of a
    // median split, each split once more when above a leaf (the leaves a binary tree of such
    // splits would have). Returns their number.
    static int splitChildren(std::uint32_t* order, std::uint32_t n, const Copies& copies,
                             std::uint32_t** parts, std::uint32_t* counts) {
        const auto at = [&](std::uint32_t i) { return copies.position(i); };
        int children = 0;
        const auto split = [&](std::uint32_t* part, std::uint32_t count) {
            float lo[3], hi[3];
            bounds(part, count, at, lo, hi);
            const std::uint32_t axis = pointtree::chooseAxis(lo, hi);
            const std::uint32_t half = count / 2;
            std::nth_element(part, part + half, part + count,
                             [&](std::uint32_t a, std::uint32_t b) {
                                 const float pa = at(a)[axis], pb = at(b)[axis];
                                 return pa < pb || (pa == pb && a < b);
                             });
            return half;
        };
        const std::uint32_t half = split(order, n);
        for (const auto& [part, count] :
             {std::pair{order, half}, std::pair{order + half, n - half}}) {
            if (count <= static_cast<std::uint32_t>(kLeafSize)) {
                parts[children] = part;
                counts[children++] = count;
            } else {
                const std::uint32_t quarter = split(part, count);
                parts[children] = part;
                counts[children++] = quarter;
                parts[children] = part + quarter;
                counts[children++] = count - quarter;
            }
        }
        return children;
    }

    // A new inner node with four missing children; returns its index.
    std::uint32_t addNode() {
        const auto self = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        for (int a = 0; a < 3; a++)
            for (int side = 0; side < 4; side++) {
                nodes_[self].lo[a][side] = std::numeric_limits<float>::infinity();
                nodes_[self].hi[a][side] = -std::numeric_limits<float>::infinity();
            }
        for (int side = 0; side < 4; side++)
            nodes_[self].child[side] = {pointindex::ChildRef::kLeaf};
        return self;
    }

    void setChild(std::uint32_t self, int side, const float* lo, const float* hi,
                  pointindex::ChildRef ref) {
        pointindex::Node& node = nodes_[self];
        for (int a = 0; a < 3; a++) {
            node.lo[a][side] = lo[a];
            node.hi[a][side] = hi[a];
        }
        node.child[side] = ref;
    }

    template <class At>
    static void bounds(const std::uint32_t* order, std::uint32_t n, const At& at, float* lo,
                       float* hi) {
        // The points are finite, so the smaller and larger of two are what fmin and fmax
        // take. In registers: through lo and hi, or an array indexed by axis, every step would
        // wait for the last one's store.
        constexpr float inf = std::numeric_limits<float>::infinity();
        float lo0 = inf, lo1 = inf, lo2 = inf, hi0 = -inf, hi1 = -inf, hi2 = -inf;
        for (std::uint32_t i = 0; i < n; i++) {
            const float* p = at(order[i]);
            lo0 = lo0 < p[0] ? lo0 : p[0];
            lo1 = lo1 < p[1] ? lo1 : p[1];
            lo2 = lo2 < p[2] ? lo2 : p[2];
            hi0 = hi0 > p[0] ? hi0 : p[0];
            hi1 = hi1 > p[1] ? hi1 : p[1];
            hi2 = hi2 > p[2] ? hi2 : p[2];
        }
        lo[0] = lo0, lo[1] = lo1, lo[2] = lo2;
        hi[0] = hi0, hi[1] = hi1, hi[2] = hi2;
    }

    static constexpr int kClasses = 6;
    // The class of a normal: 2 x its largest component's axis (the first of equal ones), plus
    // 1 when that component is negative.
    static int normalClass(const float* n) {
        int axis = 0;
        for (int a = 1; a < 3; a++)
            if (std::fabs(n[a]) > std::fabs(n[axis]))
                axis = a;
        return 2 * axis + (n[axis] < 0.0f ? 1 : 0);
    }
    // The tree of one class, with the box of its positions and the box of its normals.
    struct ClassRoot {
        pointindex::ChildRef root{0};
        float lo[3], hi[3];
        float normalLo[3], normalHi[3];
    };

    bool built_ = false;
    std::uint64_t stamp_ = 0;
    ClassRoot classes_[kClasses];
    int classCount_ = 0;
    // The classes' boxes of normals, coordinate by coordinate, for tests of all classes at once
    // (lanes from classCount_ on unused).
    static constexpr int kClassLanes = 8;
    alignas(16) float classNormalLo_[3][kClassLanes] = {};
    alignas(16) float classNormalHi_[3][kClassLanes] = {};
    std::vector<pointindex::Node> nodes_;
    // The leaves' blocks: each a header, then its positions by groups of four slots (the four
    // x, the four y, the four z).
    std::vector<float> blocks_;
    std::vector<float> normals_;
    std::vector<const Record*> records_;
    std::vector<std::uint32_t> treeOrder_;

};
