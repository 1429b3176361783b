// The build of the static tree: the build records and their cutting at split planes, the node
// jobs on the builder threads, and the flat form the traversal reads.
#include "core/geometry/SDTree.h"

#include "common/FloatSteps.h"
#include "core/geometry/BuildThreads.h"
#include "core/geometry/KdBuild.h"
#include "core/geometry/TreeSettings.h"
#include "platform/Processors.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define ORVO_BUILD_LANES 1
#else
#define ORVO_BUILD_LANES 0
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Faces whose normal is shorter than this are refused.
constexpr float kMinNormalLength = 1e-12f;

// Faces per run of the face walk (a thread's share at a time).
constexpr int kRecordBlockSize = 20000;
// A subtree of at most this many records (or of an eighth of a thread's share of the faces,
// where that is more) is built whole on one thread; the layout lays out subtrees of this size
// on threads of their own as well.
constexpr int kHandOffRecords = 1500;
// Records per run of a node split by all threads together.
constexpr int kSharedRun = 8192;
// The record arrays of the face walk and of the top levels are made with room for this many
// records per face: the parts of cut faces add to every level, and an array that grows is
// copied to new memory, which the system clears page by page as it is first written. Room
// never written costs no memory; once the nodes are built, the arrays hold the largest arrays
// of the flat form.
constexpr std::size_t kLevelRoom = 4;
// Nodes and leaf entries a job takes from the shared pools at a time.
constexpr int kNodeBatch = 32;
constexpr int kEntryBatch = 1024;
// The build's face walk asks the console for an abort every this many faces, the node jobs
// read the abort flag every this many records.
constexpr int kFaceWalkAbortStep = 5000;
constexpr int kRecordAbortStep = 256;

// Bytes of the system's face, node and leaf-group records in memory reports.
constexpr std::size_t kFaceRecordBytes = 56;
constexpr std::size_t kNodeRecordBytes = 40;
constexpr std::size_t kGroupRecordBytes = 384;

// Status lines of the build go to the system channel at this level, statistics at level 20.
constexpr int kStatusLevel = 500;
constexpr int kStatsLevel = 20;

Box intersect(const Box& a, const Box& b) {
    Box r;
    for (int i = 0; i < 3; i++) {
        r.min[i] = std::max(a.min[i], b.min[i]);
        r.max[i] = std::min(a.max[i], b.max[i]);
    }
    return r;
}

// A corner of a stored face in double precision: its coordinates s and, for the corners made
// as A + e, the rounding error r of each sum, so that the exact corner is s + r (r is exact as
// well).
struct ExactCorner {
    double s[3];
    double r[3];
};

// The sum of two floats in double precision: s, and r, the exact error of its rounding.
void exactSum(float x, float e, double& s, double& r) {
    const double dx = x, de = e;
    s = dx + de;
    const double back = s - dx;
    r = (dx - (s - back)) + (de - back);
}

void faceCorners(const SDTreeFace& face, ExactCorner (&corners)[3]) {
    for (int a = 0; a < 3; a++) {
        corners[0].s[a] = face.a[a];
        corners[0].r[a] = 0.0;
        const float edges[2] = {face.e1[a], face.e2[a]};
        for (int k = 0; k < 2; k++)
            exactSum(face.a[a], edges[k], corners[k + 1].s[a], corners[k + 1].r[a]);
    }
}

// The float bounds of the exact value s + r, where s is s + r rounded to double.
float floatBelow(double s, double r) {
    float f = ::floatBelow(s);
    if (static_cast<double>(f) == s && r < 0.0)
        f = floatStepDown(f);
    return f;
}

float floatAbove(double s, double r) {
    float f = ::floatAbove(s);
    if (static_cast<double>(f) == s && r > 0.0)
        f = floatStepUp(f);
    return f;
}

// The smallest float boxes that hold the face's exact corners A, A + e1 and A + e2.
void cornerBoxes(const SDTreeFace& face, Box (&corner)[3]) {
    for (int a = 0; a < 3; a++) {
        corner[0].min[a] = corner[0].max[a] = face.a[a];
        const float edges[2] = {face.e1[a], face.e2[a]};
        for (int k = 0; k < 2; k++) {
            Box& box = corner[k + 1];
            if (!floatBoundsOfSum(face.a[a], edges[k], box.min[a], box.max[a])) {
                // A sum beyond the floats: bounded from its double form.
                double s, r;
                exactSum(face.a[a], edges[k], s, r);
                box.min[a] = floatBelow(s, r);
                box.max[a] = floatAbove(s, r);
            }
        }
    }
}

#if ORVO_BUILD_LANES
// The corners' float boxes four lanes wide (x, y, z and a lane of no use).
struct CornerLanes {
    __m128 lo[3], hi[3];
};

// floatBitsDown and floatBitsUp lane by lane.
inline void laneFloatSteps(__m128i bits, __m128i& down, __m128i& up) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i isZero = _mm_cmpeq_epi32(_mm_slli_epi32(bits, 1), _mm_setzero_si128());
    // (~bits >> 31) << 1 is 2 for a positive float, 0 for a negative one.
    const __m128i sign2 =
        _mm_slli_epi32(_mm_srli_epi32(_mm_xor_si128(bits, _mm_set1_epi32(-1)), 31), 1);
    down = _mm_or_si128(_mm_and_si128(isZero, _mm_set1_epi32(static_cast<int>(0x80000001u))),
                        _mm_andnot_si128(isZero, _mm_sub_epi32(_mm_add_epi32(bits, one), sign2)));
    up = _mm_or_si128(_mm_and_si128(isZero, one),
                      _mm_andnot_si128(isZero, _mm_add_epi32(_mm_sub_epi32(bits, one), sign2)));
}

// floatBoundsOfSum lane by lane; false when a sum in the x, y or z lane is not finite.
inline bool laneBoundsOfSum(__m128 a, __m128 e, __m128& lo, __m128& hi) {
    const __m128 f = _mm_add_ps(a, e);
    const __m128 aBack = _mm_sub_ps(f, e);
    const __m128 eBack = _mm_sub_ps(f, aBack);
    const __m128 error = _mm_add_ps(_mm_sub_ps(a, aBack), _mm_sub_ps(e, eBack));
    const __m128i bits = _mm_castps_si128(f);
    __m128i down, up;
    laneFloatSteps(bits, down, up);
    const __m128 zero = _mm_setzero_ps();
    const __m128 stepDown = _mm_cmplt_ps(error, zero);
    const __m128 stepUp = _mm_cmpgt_ps(error, zero);
    lo = _mm_or_ps(_mm_and_ps(stepDown, _mm_castsi128_ps(down)), _mm_andnot_ps(stepDown, f));
    hi = _mm_or_ps(_mm_and_ps(stepUp, _mm_castsi128_ps(up)), _mm_andnot_ps(stepUp, f));
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i notFinite = _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent);
    return (_mm_movemask_ps(_mm_castsi128_ps(notFinite)) & 7) == 0;
}

// The face's corners A, A + e1 and A + e2, each as the smallest float box holding it; false
// when a corner is beyond the floats.
inline bool cornerLanes(const SDTreeFace& face, CornerLanes& c) {
    // Each load takes the point and the face's next float, which lands in the lane of no use.
    const __m128 a = _mm_loadu_ps(&face.a.x);
    c.lo[0] = c.hi[0] = a;
    const bool first = laneBoundsOfSum(a, _mm_loadu_ps(&face.e1.x), c.lo[1], c.hi[1]);
    const bool second = laneBoundsOfSum(a, _mm_loadu_ps(&face.e2.x), c.lo[2], c.hi[2]);
    return first && second;
}

// faceCorners two lanes at a time (x and y, then z), and whether each corner is exact in double
// (its rounding errors all zero).
inline void exactCornerLanes(const SDTreeFace& face, ExactCorner (&v)[3], bool (&exact)[3]) {
    const __m128 a = _mm_loadu_ps(&face.a.x);
    const __m128d axy = _mm_cvtps_pd(a);
    const __m128d az = _mm_cvtps_pd(_mm_movehl_ps(a, a));
    const __m128d zero = _mm_setzero_pd();
    _mm_storeu_pd(&v[0].s[0], axy);
    _mm_store_sd(&v[0].s[2], az);
    _mm_storeu_pd(&v[0].r[0], zero);
    _mm_store_sd(&v[0].r[2], zero);
    exact[0] = true;
    const float* edges[2] = {&face.e1.x, &face.e2.x};
    for (int k = 0; k < 2; k++) {
        const __m128 e = _mm_loadu_ps(edges[k]);
        const __m128d exy = _mm_cvtps_pd(e);
        const __m128d ez = _mm_cvtps_pd(_mm_movehl_ps(e, e));
        // exactSum: s = a + e, r = (a - (s - back)) + (e - back) with back = s - a.
        const __m128d sxy = _mm_add_pd(axy, exy);
        const __m128d sz = _mm_add_pd(az, ez);
        const __m128d backXy = _mm_sub_pd(sxy, axy);
        const __m128d backZ = _mm_sub_pd(sz, az);
        const __m128d rxy = _mm_add_pd(_mm_sub_pd(axy, _mm_sub_pd(sxy, backXy)),
                                       _mm_sub_pd(exy, backXy));
        const __m128d rz =
            _mm_add_pd(_mm_sub_pd(az, _mm_sub_pd(sz, backZ)), _mm_sub_pd(ez, backZ));
        ExactCorner& c = v[k + 1];
        _mm_storeu_pd(&c.s[0], sxy);
        _mm_store_sd(&c.s[2], sz);
        _mm_storeu_pd(&c.r[0], rxy);
        _mm_store_sd(&c.r[2], rz);
        exact[k + 1] = _mm_movemask_pd(_mm_cmpeq_pd(rxy, zero)) == 3 &&
                       (_mm_movemask_pd(_mm_cmpeq_pd(rz, zero)) & 1) != 0;
    }
}

inline __m128 laneMask(bool on) {
    return _mm_castsi128_ps(_mm_set1_epi32(-static_cast<int>(on)));
}

inline __m128 select(__m128 mask, __m128 on, __m128 off) {
    return _mm_or_ps(_mm_and_ps(mask, on), _mm_andnot_ps(mask, off));
}

inline void storeBox(__m128 lo, __m128 hi, Box& box) {
    alignas(16) float l[4], h[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    for (int a = 0; a < 3; a++) {
        box.min[a] = l[a];
        box.max[a] = h[a];
    }
}
#endif

// A box grown by Box::addBox, record by record, with the same values (a lower end moves only
// when the added one is below it, an upper end only when the added one is above it). With
// lanes, the lower ends are kept in lanes 0-2 of one register and the upper ends in lanes 1-3 of
// another, each read with one load from within the added box.
class BoxGrowth {
public:
#if ORVO_BUILD_LANES
    BoxGrowth() : lo_(_mm_set1_ps(Box::kEmptyMin)), hi_(_mm_set1_ps(Box::kEmptyMax)) {}
    void add(const Box& b) {
        lo_ = _mm_min_ps(_mm_loadu_ps(&b.min[0]), lo_);
        hi_ = _mm_max_ps(_mm_loadu_ps(&b.min[2]), hi_);
    }
    Box box() const {
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lo_);
        _mm_store_ps(h, hi_);
        Box b;
        for (int a = 0; a < 3; a++) {
            b.min[a] = l[a];
            b.max[a] = h[a + 1];
        }
        return b;
    }

private:
    __m128 lo_, hi_;
#else
    void add(const Box& b) { box_.addBox(b); }
    Box box() const { return box_; }

private:
    Box box_;
#endif
};
static_assert(offsetof(Box, max) == 3 * sizeof(float));

// The box of a face's exact corners, grown corner by corner from the empty box.
Box faceBox(const SDTreeFace& face) {
    Box box;
#if ORVO_BUILD_LANES
    CornerLanes c;
    if (cornerLanes(face, c)) {
        __m128 lo = _mm_set1_ps(Box::kEmptyMin), hi = _mm_set1_ps(Box::kEmptyMax);
        for (int i = 0; i < 3; i++) {
            lo = _mm_min_ps(c.lo[i], lo);
            hi = _mm_max_ps(c.hi[i], hi);
        }
        storeBox(lo, hi, box);
        return box;
    }
#endif
    Box corners[3];
    cornerBoxes(face, corners);
    for (const Box& c : corners)
        box.addBox(c);
    return box;
}

// A build node's flag: its subtree's sizes are counted (never in the flat nodes' flags).
constexpr std::uint32_t kSizesCounted = 0x40000000;

int groupsFor(int faceCount) {
    return (faceCount + SDLeafGroup::kLanes - 1) / SDLeafGroup::kLanes;
}

// Bound on the error of a cut point p + (q - p) (split - p_a) / (q_a - p_a) computed in double
// from exact corners, per unit of |p_k| + |q_k| (about 7 units of 2^-53, with margin).
constexpr double kCutError = 16.0 * std::numeric_limits<double>::epsilon();

} // namespace

// The node of the build, handed out concurrently from a locked pool and linked by pointers;
// the finished tree is flattened from these into SDTreeNode records.
struct SDTree::BuildNode {
    Box box;
    std::uint32_t flags;
    float split;
    std::int32_t faceCount;
    const SDTreeFace* const* faces;
    BuildNode* below;
    BuildNode* above;
    // Sizes of the subtree in the flat form, counted before it is laid out (flags then hold
    // kSizesCounted).
    std::int32_t subtreeNodes;
    std::int32_t subtreeEntries;
    std::int32_t subtreeGroups;
    std::int32_t subtreeSides; // coordinates in the side array

    // Every new block starts with all side bits set and nothing linked.
    static void initialize(BuildNode* nodes, std::int32_t count) {
        for (std::int32_t i = 0; i < count; i++) {
            nodes[i].flags = 0x03FF0000;
            nodes[i].split = 0.0f;
            nodes[i].faceCount = 0;
            nodes[i].faces = nullptr;
            nodes[i].below = nullptr;
            nodes[i].above = nullptr;
        }
    }
};

// A face, or the part of it inside the current cell, during the build.
struct SDTree::BuildRecord {
    const SDTreeFace* face;
    Box box;
};

// One build of a tree: the node pool, the shared counters and, when multithreaded, the threads.
//
// The records of a node are split at its plane in the order they come: the parts below keep
// their order, the parts above are handed to the upper child in reverse order (as a stack of
// them is popped). The nodes of many records are split level by level by all builder threads
// together, each thread sorting a run of records into its children's places; the subtrees below
// them are then built whole, one on each thread at a time, largest first. How the work is shared
// never changes the tree.
class SDTree::Builder {
public:
    Builder(SDTree& tree, ConsoleRef console)
        : tree_(tree), console_(console), nodes_(kDefaultBlockSize, &BuildNode::initialize) {}

    void run(int threadCount);

    // Runs work(i) for every i below tasks: on every builder thread, which take the tasks in
    // turn, or here when the build has no threads. Called by the thread that builds, outside
    // the node jobs.
    template <class Work> void forEachTask(std::size_t tasks, const Work& work);
    int workerCount() const { return workerCount_; }
    // Counts the sizes of the node's subtree in the flat form (BuildNode::subtreeNodes and the
    // rest), skipping the subtrees counted before.
    static void countSizes(BuildNode* n);

    // Storage for an array of the flat form: the spare record array that holds it with the most
    // pages written already within the array, else new storage. The largest arrays are asked
    // for first.
    template <class T> FlatArray<T> flatArray(std::size_t count) {
        return spares_.take<T>(count);
    }
    // Frees the record arrays that no array of the flat form took.
    void dropSpares() { spares_.clear(); }

private:
    // The record arrays the build has finished with, kept for the arrays of the flat form: pages
    // the build has written are backed already, while new ones are cleared by the system as they
    // are first written. An array takes the spare that holds it with the most written pages
    // under it (of those, the one with the fewest beyond); the written pages beyond the array
    // are given back to the system, so that no backed page lies unused.
    class Spares {
    public:
        void add(FlatArray<BuildRecord> block, std::size_t capacity, std::size_t written) {
            spares_.push_back({std::move(block), capacity * sizeof(BuildRecord),
                               std::min(written, capacity) * sizeof(BuildRecord)});
        }
        template <class T> FlatArray<T> take(std::size_t count) {
            static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
            static_assert(alignof(T) <= 64); // the records' arrays are aligned to cache lines
            const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
            Spare* best = nullptr;
            std::size_t bestWarm = 0;
            for (Spare& s : spares_) {
                const std::size_t warm = std::min(s.written, bytes);
                if (s.bytes >= bytes && warm > 0 &&
                    (!best || warm > bestWarm ||
                     (warm == bestWarm && s.written < best->written))) {
                    best = &s;
                    bestWarm = warm;
                }
            }
            if (!best)
                return allocateFlat<T>(count);
            giveBackBeyond(best->block.get(), bytes, best->written);
            FlatArray<T> array(reinterpret_cast<T*>(best->block.release()));
            *best = std::move(spares_.back());
            spares_.pop_back();
            return array;
        }
        void clear() { spares_.clear(); }

    private:
        // Gives back the whole pages of the block's written bytes past the first `used`.
        static void giveBackBeyond(void* block, std::size_t used, std::size_t written) {
#if defined(__linux__)
            constexpr std::uintptr_t kPage = 4096;
            const auto at = reinterpret_cast<std::uintptr_t>(block);
            const std::uintptr_t from = (at + used + kPage - 1) / kPage * kPage;
            const std::uintptr_t to = (at + written) / kPage * kPage;
            if (to > from)
                madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
            (void)block, (void)used, (void)written;
#endif
        }
        struct Spare {
            FlatArray<BuildRecord> block;
            std::size_t bytes;   // room
            std::size_t written; // bytes from the start that may have been written
        };
        std::vector<Spare> spares_;
    };

    // Uninitialised storage for build records (in whole huge pages where large), held by one
    // thread at a time, that grows on demand.
    class RecordBuffer {
    public:
        RecordBuffer() = default;
        RecordBuffer(RecordBuffer&& other) noexcept { swap(other); }
        RecordBuffer& operator=(RecordBuffer&& other) noexcept {
            swap(other);
            return *this;
        }
        BuildRecord* data() const { return data_.get(); }
        std::size_t capacity() const { return capacity_; }
        // Room for at least n records, which the caller may write, made with room for `room`
        // where it grows; the first `keep` keep their values.
        void reserve(std::size_t n, std::size_t keep, std::size_t room = 0) {
            if (n > capacity_) {
                const std::size_t grown = std::max({n, room, capacity_ + capacity_ / 2});
                FlatArray<BuildRecord> bigger = allocateFlat<BuildRecord>(grown);
                std::copy_n(data_.get(), keep, bigger.get());
                data_ = std::move(bigger);
                capacity_ = grown;
                written_ = keep;
            }
            written_ = std::max(written_, n);
        }
        // Hands the storage to the spares, leaving the buffer empty.
        void release(Spares& spares) {
            if (data_)
                spares.add(std::move(data_), capacity_, written_);
            capacity_ = written_ = 0;
        }

    private:
        void swap(RecordBuffer& other) noexcept {
            std::swap(data_, other.data_);
            std::swap(capacity_, other.capacity_);
            std::swap(written_, other.written_);
        }
        FlatArray<BuildRecord> data_;
        std::size_t capacity_ = 0;
        std::size_t written_ = 0; // records that may have been written (their pages backed)
    };

    // Build statistics of one job, added to the shared counters once at its end, and the
    // nodes and leaf entries it took from the shared pools in batches, so that the pools' locks
    // are taken once per batch rather than once per node. What a job leaves of its batches
    // stays unused.
    struct JobStats {
        int maxDepth = 0;
        int leafCount = 0;
        long long depthSum = 0;
        int nodes = 0;
        BuildNode* batchNodes = nullptr;
        int batchNodeCount = 0;
        const SDTreeFace** batchEntries = nullptr;
        int batchEntryCount = 0;
    };
    // A node whose whole subtree is built on one thread: its records, cell and slot.
    struct Subtree {
        BuildNode** target;
        Box cell;
        Box tight; // the union of the records' boxes
        int depth;
        const BuildRecord* records;
        int count;
    };
    // A node that the builder threads split together, and what its records' runs gave.
    struct SharedNode {
        BuildNode** target;
        Box cell;
        Box tight;
        int depth;
        const BuildRecord* records;
        int count;
        BuildNode* node = nullptr;
        int axis = 0;
        float split = 0.0f;
        BuildRecord* lowerOut = nullptr; // where the children's records go
        BuildRecord* upperOut = nullptr;
    };
    // A run of one shared node's records, sorted by one thread.
    struct Run {
        int node = 0;
        int begin = 0, end = 0;
        int lowerCount = 0, upperCount = 0, extraParts = 0;
        int lowerBefore = 0, upperBefore = 0; // the node's parts in the runs before this one
        Box lowerTight, upperTight;
        bool stopped = false;
        std::vector<BuildRecord> cuts; // the below and the above part of each straddling record

        // Starts the run afresh, keeping the room its cut parts had.
        void start(int k, int first, int last) {
            std::vector<BuildRecord> room = std::move(cuts);
            *this = Run();
            cuts = std::move(room);
            node = k;
            begin = first;
            end = last;
        }
    };
    // What one record gives at a plane.
    enum class Side { Below, Above, Cut };

    BuildNode* newNode(JobStats& stats);
    const SDTreeFace** newEntries(JobStats& stats, int count);

    void makeRecords();
    void runJob(int worker);
    void buildShared(JobStats& stats);
    void runSubtrees(int worker, JobStats& stats);
    // Makes the node at target for the count records; true when it is a leaf (then complete),
    // else its axis and split are set.
    bool makeNode(BuildNode** target, const Box& cell, const Box& tight, const BuildRecord* records,
                  int count, int depth, JobStats& stats, BuildNode*& node, int& axis, float& split);
    // Builds the subtree of the first count records of the stack, whose records from `top` on
    // belong to the nodes above.
    void buildSubtree(RecordBuffer& stack, std::size_t top, BuildNode** target,
                      const Box& cell, const Box& tight, int count, int depth, JobStats& stats);
    [[gnu::always_inline]] static Side classify(const BuildRecord& r, int axis, float split,
                                                BuildRecord& below, BuildRecord& above);
    [[gnu::noinline]] static void cut(const BuildRecord& r, int axis, float split,
                                      BuildRecord& below, BuildRecord& above);
    void sortRun(const SharedNode& n, Run& run) const;
    void scatterRun(const SharedNode& n, const Run& run) const;
    template <class Work> void runShared(std::size_t tasks, const Work& work);
    bool takeShared();
    void helpShared();
    bool aborted() const { return console_ && console_.getAbort() != 0; }
    void addStats(const JobStats& stats);
    void raiseTotal(int parts);
    void keepFailure();

    SDTree& tree_;
    ConsoleRef console_;
    BlockPool<BuildNode> nodes_;
    BuildNode* root_ = nullptr;
    std::unique_ptr<BuildThreads> threads_;
    int workerCount_ = 1;

    // The records of the face walk.
    RecordBuffer records_;
    int recordCount_ = 0;
    // One record stack per worker, reused by its subtrees.
    std::unique_ptr<RecordBuffer[]> stacks_;
    // The record arrays above once the nodes are built.
    Spares spares_;
    std::vector<Subtree> subtrees_;
    std::atomic<std::size_t> nextSubtree_{0};

    // The shared steps. Each step publishes its task count and next task in one word; any
    // thread that finds a task there takes it, so a step never waits for a helper that the
    // system has not run yet. The helpers sleep on the step number between steps and, after the
    // last one, go on to the subtrees.
    int helpers_ = 0;
    std::atomic<int> step_{0};
    std::atomic<std::uint64_t> ticket_{0}; // task count << 32 | next task
    std::atomic<std::uint32_t> stepFinished_{0};
    std::atomic<bool> sharedDone_{false};
    const std::function<void(std::size_t)>* stepWork_ = nullptr;
    std::mutex failureMutex_;
    std::exception_ptr failure_;

    std::atomic<int> maxDepth_{0};
    std::atomic<int> leafCount_{0};
    std::atomic<long long> depthSum_{0};
    std::atomic<int> leafEntries_{0};
    std::atomic<int> nodeCount_{0};
    std::atomic<int> total_{0};

    // The tasks of forEachTask while the builder threads run them (else the node jobs run).
    const std::function<void(std::size_t)>* eachTask_ = nullptr;
    std::size_t eachTaskCount_ = 0;
    std::atomic<std::size_t> nextEachTask_{0};
};

SDTree::SDTree() = default;
SDTree::~SDTree() = default;

void SDTree::setMaxLevels(int levels) {
    maxLevels_ = treesettings::clampMaxLevels(levels);
}

void SDTree::setMinLeafSize(float size) {
    minLeafSize_ = treesettings::clampMinLeafSize(size);
}

void SDTree::setFaceLevelCoeff(float coeff) {
    faceLevelCoeff_ = treesettings::clampFaceLevelCoeff(coeff);
}

int SDTree::leafThreshold(int depth) const {
    return treesettings::leafThreshold(maxLevels_, faceLevelCoeff_, depth);
}

SDTreeFace* SDTree::addFace(std::int32_t faceIndex, FaceOwner* owner, const Point3& a,
                            const Point3& b, const Point3& c) {
    if (!a.isFinite() || !b.isFinite() || !c.isFinite())
        return nullptr;
    const Point3 e1 = b - a;
    const Point3 e2 = c - a;
    const Point3 normal = e1 ^ e2;
    // Written so that a normal that is not a number is refused too.
    if (!(normal.Length() >= kMinNormalLength))
        return nullptr;
    SDTreeFace* face = faces_.newElement();
    face->owner = owner;
    face->faceIndex = faceIndex;
    face->a = a;
    face->e1 = e1;
    face->e2 = e2;
    face->normal = normal;
    return face;
}

void SDTree::resetBuild() {
    leafEntries_.clear();
    nodes_.reset();
    nodeCount_ = 0;
    leafFaces_.reset();
    leafGroups_.reset();
    sideValues_.reset();
    entryCount_ = 0;
    groupCount_ = 0;
    box_.setEmpty();
    maxDepth_ = leafCount_ = builtNodeCount_ = 0;
    depthSum_ = 0;
    rootTighterEverywhere_ = false;
}

void SDTree::clear() {
    faces_.clear();
    resetBuild();
}

std::size_t SDTree::memoryUsed() const {
    const std::size_t entries = static_cast<std::size_t>(entryCount_);
    return faces_.memoryUsed(kFaceRecordBytes) +
           static_cast<std::size_t>(nodeCount_) * kNodeRecordBytes +
           entries * sizeof(SDTreeFace*) +
           static_cast<std::size_t>(groupCount_) * kGroupRecordBytes;
}

void SDTree::build(ConsoleRef console) {
    resetBuild();

    const int faceCount = faces_.count();
    if (faceCount < 1)
        return;
    console.setProgress(0);
    console.setTotal(faceCount);

    const int threadCount = multithreaded_ ? platform::processorCount() : 1;
    Builder builder(*this, console);
    builder.run(threadCount);
}

void SDTree::Builder::run(int threadCount) {
    const int faceCount = tree_.faces_.count();
    total_ = faceCount;

    // 1. Threads, and the records.
    if (tree_.multithreaded_) {
        console_.log(LOG_SYSTEM, kStatusLevel, "Creating and initializing %i thread(s).\n",
                     threadCount);
        threads_ = std::make_unique<BuildThreads>([this](int worker) { runJob(worker); });
        if (threads_->start(threadCount) == 0)
            threads_.reset(); // no thread could be made: build here instead
    }
    if (threads_) {
        const long long bytes = static_cast<long long>(faceCount) * 28;
        console_.log(LOG_SYSTEM, kStatusLevel,
                     "Allocating memory for build data of %i faces (%lld bytes, %.1f MB).\n",
                     faceCount, bytes, static_cast<double>(bytes) / 1048576.0);
        workerCount_ = threads_->count();
    }
    stacks_ = std::make_unique<RecordBuffer[]>(static_cast<std::size_t>(workerCount_));

    // 2. One record per face with the box of its vertices; the tree box grows by all of them.
    console_.log(LOG_SYSTEM, kStatusLevel, "Initializing face build data.\n");
    makeRecords();

    // 3. The nodes, from the root down.
    std::exception_ptr failure;
    if (!threads_) {
        JobStats stats;
        try {
            buildShared(stats);
            runSubtrees(0, stats);
        } catch (...) {
            failure = std::current_exception();
        }
        addStats(stats);
    } else {
        console_.log(LOG_SYSTEM, kStatusLevel, "Creating 'done' event.\n");
        console_.log(LOG_SYSTEM, kStatusLevel, "Starting first thread.\n");
        threads_->claim(0);
        threads_->post(0);
        console_.log(LOG_SYSTEM, kStatusLevel, "Waiting for thread completion.\n");
        threads_->waitDone(console_, [this] { return leafEntries_.load(); });
        console_.log(LOG_SYSTEM, kStatusLevel, "Releasing thread resources.\n");
    }
    for (int w = 0; w < workerCount_; w++)
        stacks_[static_cast<std::size_t>(w)].release(spares_);
    stacks_.reset();
    records_.release(spares_);

    // 4. The flat form that the traversal reads, laid out on the builder threads before they
    // end.
    console_.log(LOG_SYSTEM, kStatusLevel, "Preparing faces for intersection tests.\n");
    tree_.maxDepth_ = maxDepth_;
    tree_.leafCount_ = leafCount_;
    tree_.depthSum_ = depthSum_;
    tree_.builtNodeCount_ = nodeCount_;
    try {
        tree_.flatten(root_, *this);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    spares_.clear();
    if (threads_) {
        threads_->stop();
        if (std::exception_ptr jobFailure = threads_->takeFailure())
            failure = jobFailure;
        threads_.reset();
    }
    nodes_.clear();
    tree_.leafEntries_.clear();
    if (failure)
        std::rethrow_exception(failure);

    // 5. Statistics.
    if (!console_)
        return;
    const int leafs = tree_.leafCount_;
    const int entries = tree_.entryCount_;
    console_.log(LOG_SYSTEM, kStatsLevel, "SDTree statistics:\n");
    ConsoleIndent indent(console_);
    console_.log(LOG_SYSTEM, kStatsLevel, "Total number of faces stored: %i\n", faceCount);
    console_.log(LOG_SYSTEM, kStatsLevel, "Max tree depth: %i\n", tree_.maxDepth_);
    console_.log(LOG_SYSTEM, kStatsLevel, "Average tree depth: %g\n",
                 leafs > 0 ? static_cast<double>(tree_.depthSum_) / leafs : 0.0);
    console_.log(LOG_SYSTEM, kStatsLevel, "Number of tree nodes: %i\n", tree_.builtNodeCount_);
    console_.log(LOG_SYSTEM, kStatsLevel, "Number of tree faces: %i\n", entries);
    console_.log(LOG_SYSTEM, kStatsLevel, "Number of tree leafs: %i\n", leafs);
    console_.log(LOG_SYSTEM, kStatsLevel, "Average faces/leaf: %g\n",
                 leafs > 0 ? static_cast<double>(entries) / leafs : 0.0);
}

// The records are made on several threads in runs of faces that lie next to each other in the
// face pool and whose records lie next to each other. The runs end wherever the walk asks the
// console for an abort; those questions are asked afterwards on this thread in walk order, and
// an abort drops the records of the runs after the one it ended.
void SDTree::Builder::makeRecords() {
    struct Run {
        const SDTreeFace* faces;
        BuildRecord* records;
        int count;
        bool asksAfter; // the walk asks for an abort after the run's last face
        Box box;
    };
    std::vector<Run> runs;
    const int faceCount = tree_.faces_.count();
    records_.reserve(static_cast<std::size_t>(faceCount), 0,
                     kLevelRoom * static_cast<std::size_t>(faceCount));
    int made = 0; // faces walked; the walk counts n = faceCount - 1 - made down to 0
    for (PoolBlock<SDTreeFace>* b = tree_.faces_.begin().block; b && made < faceCount;
         b = b->next.get()) {
        for (int at = 0; at < b->used && made < faceCount;) {
            const int toQuestion = (faceCount - 1 - made) % kFaceWalkAbortStep + 1;
            const int toRunEnd = kRecordBlockSize - made % kRecordBlockSize;
            const int n = std::min({b->used - at, toQuestion, toRunEnd});
            runs.push_back({&b->elements[static_cast<std::size_t>(at)], records_.data() + made, n,
                            n == toQuestion, Box()});
            at += n;
            made += n;
        }
    }
    forEachTask(runs.size(), [&runs](std::size_t i) {
        Run& run = runs[i];
        for (int k = 0; k < run.count; k++) {
            const SDTreeFace* face = run.faces + k;
            BuildRecord& r = run.records[k];
            r.face = face;
            // The face test reads the corners as A + e1 and A + e2 exactly; far from the
            // origin those sums are not floats, so the box is rounded outwards to hold them.
            r.box = faceBox(*face);
            run.box.addBox(r.box);
        }
    });

    Box& treeBox = tree_.box_;
    treeBox.setEmpty();
    int kept = 0;
    for (const Run& run : runs) {
        treeBox.addBox(run.box);
        kept += run.count;
        if (run.asksAfter && console_ && console_.checkAbort()) {
            console_.setAbort(1); // so that the node jobs see it as well
            break;
        }
    }
    recordCount_ = kept;
}

// Worker 0 runs the root: it takes every other worker as a helper for the shared splits, and
// all of them then build the subtrees.
void SDTree::Builder::runJob(int worker) {
    if (eachTask_) {
        for (std::size_t i; (i = nextEachTask_.fetch_add(1, std::memory_order_relaxed)) <
                            eachTaskCount_;)
            (*eachTask_)(i);
        return;
    }
    JobStats stats;
    try {
        if (worker == 0) {
            for (int w; (w = threads_->claimIdle()) >= 0;) {
                helpers_++;
                threads_->post(w);
            }
            buildShared(stats);
        } else {
            helpShared();
        }
        runSubtrees(worker, stats);
    } catch (...) {
        addStats(stats);
        throw;
    }
    addStats(stats);
}

template <class Work> void SDTree::Builder::forEachTask(std::size_t tasks, const Work& work) {
    if (!threads_ || tasks < 2) {
        for (std::size_t i = 0; i < tasks; i++)
            work(i);
        return;
    }
    const std::function<void(std::size_t)> call = [&work](std::size_t i) { work(i); };
    eachTask_ = &call;
    eachTaskCount_ = tasks;
    nextEachTask_.store(0, std::memory_order_relaxed);
    threads_->runOnEvery(console_, [this] { return leafEntries_.load(); });
    eachTask_ = nullptr;
}

void SDTree::Builder::keepFailure() {
    std::lock_guard lock(failureMutex_);
    if (!failure_)
        failure_ = std::current_exception();
}

bool SDTree::Builder::takeShared() {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    std::uint32_t task, tasks;
    for (;;) {
        task = static_cast<std::uint32_t>(ticket);
        tasks = static_cast<std::uint32_t>(ticket >> 32);
        if (task >= tasks)
            return false;
        if (ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            break;
    }
    try {
        (*stepWork_)(task);
    } catch (...) {
        keepFailure();
    }
    if (stepFinished_.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks)
        stepFinished_.notify_all();
    return true;
}

void SDTree::Builder::helpShared() {
    for (;;) {
        const int seen = step_.load(std::memory_order_acquire);
        if (sharedDone_.load(std::memory_order_acquire))
            return;
        while (takeShared()) {
        }
        step_.wait(seen, std::memory_order_acquire);
    }
}

// Runs work(i) for every i below tasks on this thread and the helpers that are free, and
// returns when all are done. The first exception of a task is rethrown here.
template <class Work> void SDTree::Builder::runShared(std::size_t tasks, const Work& work) {
    const std::function<void(std::size_t)> call = [&work](std::size_t i) { work(i); };
    const auto count = static_cast<std::uint32_t>(tasks);
    stepWork_ = &call;
    stepFinished_.store(0, std::memory_order_relaxed);
    ticket_.store(std::uint64_t{count} << 32, std::memory_order_release);
    if (helpers_ > 0) {
        step_.fetch_add(1, std::memory_order_release);
        step_.notify_all();
    }
    while (takeShared()) {
    }
    for (std::uint32_t done; (done = stepFinished_.load(std::memory_order_acquire)) != count;)
        stepFinished_.wait(done, std::memory_order_acquire);
    stepWork_ = nullptr;
    std::exception_ptr failure;
    {
        std::lock_guard lock(failureMutex_);
        failure = std::exchange(failure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void SDTree::Builder::addStats(const JobStats& stats) {
    int seen = maxDepth_.load(std::memory_order_relaxed);
    while (stats.maxDepth > seen && !maxDepth_.compare_exchange_weak(seen, stats.maxDepth)) {
    }
    leafCount_.fetch_add(stats.leafCount, std::memory_order_relaxed);
    depthSum_.fetch_add(stats.depthSum, std::memory_order_relaxed);
    nodeCount_.fetch_add(stats.nodes, std::memory_order_relaxed);
}

SDTree::BuildNode* SDTree::Builder::newNode(JobStats& stats) {
    if (stats.batchNodeCount == 0) {
        stats.batchNodes = nodes_.newElements(kNodeBatch);
        stats.batchNodeCount = kNodeBatch;
    }
    stats.batchNodeCount--;
    stats.nodes++;
    return stats.batchNodes++;
}

const SDTreeFace** SDTree::Builder::newEntries(JobStats& stats, int count) {
    if (count > kEntryBatch / 4)
        return tree_.leafEntries_.newElements(count);
    if (count > stats.batchEntryCount) {
        stats.batchEntries = tree_.leafEntries_.newElements(kEntryBatch);
        stats.batchEntryCount = kEntryBatch;
    }
    const SDTreeFace** entries = stats.batchEntries;
    stats.batchEntries += count;
    stats.batchEntryCount -= count;
    return entries;
}

void SDTree::Builder::raiseTotal(int parts) {
    if (parts == 0 || !console_)
        return;
    console_.setTotal(total_.fetch_add(parts, std::memory_order_relaxed) + parts);
}

namespace {

// The sign of a corner's exact coordinate minus split, from its float bounds: they are the
// exact coordinate or the floats on either side of it, and split is a float, so the exact
// coordinate is above split when the bounds are at or above it and not both on it.
int cornerSide(float lo, float hi, float split) {
    return (lo >= split && hi > split) - (hi <= split && lo < split);
}

// The float bounds of the cut point p + (q - p) lambda in two coordinates (floatBelow and
// floatAbove of the point less and plus its error bound), both coordinates at once.
#if ORVO_BUILD_LANES
// The same bounds in float lanes: below in lanes 0-1, above in lanes 2-3.
inline __m128 cutPointLanes(double p0, double p1, double q0, double q1, double lambda) {
    const __m128d p = _mm_set_pd(p1, p0);
    const __m128d q = _mm_set_pd(q1, q0);
    const __m128d x = _mm_add_pd(p, _mm_mul_pd(_mm_sub_pd(q, p), _mm_set1_pd(lambda)));
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d error = _mm_mul_pd(
        _mm_set1_pd(kCutError), _mm_add_pd(_mm_and_pd(p, magnitude), _mm_and_pd(q, magnitude)));
    const __m128d low = _mm_sub_pd(x, error);
    const __m128d high = _mm_add_pd(x, error);
    // Lanes 0-1 the bounds below, 2-3 those above; a double lane's mask as two float lanes.
    auto floatLanes = [](__m128d lo, __m128d hi) {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
    };
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    const __m128d backLow = _mm_cvtps_pd(f);
    const __m128d backHigh = _mm_cvtps_pd(_mm_movehl_ps(f, f));
    const __m128i step = floatLanes(_mm_cmpgt_pd(backLow, low), _mm_cmplt_pd(backHigh, high));
    const __m128i bits = _mm_castps_si128(f);
    __m128i down, up;
    laneFloatSteps(bits, down, up);
    const __m128i isAbove = _mm_set_epi32(-1, -1, 0, 0);
    const __m128i stepped =
        _mm_or_si128(_mm_and_si128(isAbove, up), _mm_andnot_si128(isAbove, down));
    __m128i result = _mm_or_si128(_mm_and_si128(step, stepped), _mm_andnot_si128(step, bits));
    // Beyond the floats: below, from the largest float up the largest float and from its
    // negative down minus infinity; above, beyond the largest float infinity and from its
    // negative down the negative.
    const __m128d most = _mm_set1_pd(std::numeric_limits<float>::max());
    const __m128d least = _mm_set1_pd(-std::numeric_limits<float>::max());
    const __m128i toMost = floatLanes(_mm_cmpge_pd(low, most), _mm_setzero_pd());
    const __m128i toInfinity = floatLanes(_mm_cmple_pd(low, least), _mm_cmpgt_pd(high, most));
    const __m128i toLeast = floatLanes(_mm_setzero_pd(), _mm_cmple_pd(high, least));
    const __m128i infinities = _mm_set_epi32(0x7F800000, 0x7F800000, static_cast<int>(0xFF800000u),
                                             static_cast<int>(0xFF800000u));
    const __m128i mostBits = _mm_set1_epi32(0x7F7FFFFF);
    const __m128i leastBits = _mm_set1_epi32(static_cast<int>(0xFF7FFFFFu));
    const __m128i special = _mm_or_si128(_mm_or_si128(toMost, toInfinity), toLeast);
    result = _mm_or_si128(
        _mm_andnot_si128(special, result),
        _mm_or_si128(_mm_or_si128(_mm_and_si128(toMost, mostBits),
                                  _mm_and_si128(toInfinity, infinities)),
                     _mm_and_si128(toLeast, leastBits)));
    return _mm_castsi128_ps(result);
}
#endif

void cutPointBounds(double p0, double p1, double q0, double q1, double lambda, float (&below)[2],
                    float (&above)[2]) {
#if ORVO_BUILD_LANES
    alignas(16) float out[4];
    _mm_store_ps(out, cutPointLanes(p0, p1, q0, q1, lambda));
    below[0] = out[0];
    below[1] = out[1];
    above[0] = out[2];
    above[1] = out[3];
#else
    const double p[2] = {p0, p1}, q[2] = {q0, q1};
    for (int c = 0; c < 2; c++) {
        const double x = p[c] + (q[c] - p[c]) * lambda;
        const double error = kCutError * (std::fabs(p[c]) + std::fabs(q[c]));
        below[c] = ::floatBelow(x - error);
        above[c] = ::floatAbove(x + error);
    }
#endif
}

// Grows both boxes by the cut points of the edges that cross the plane (their ends on opposite
// sides), in the order of the edges.
void addCutPoints(const SDTreeFace& face, int axis, float split, const int (&side)[3],
                  const Box (&corner)[3], Box& below, Box& above) {
    ExactCorner v[3]; // the exact corners, made for the first edge across the plane
    bool haveCorners = false;
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        if (side[i] * side[j] >= 0)
            continue;
        if (!haveCorners) {
            faceCorners(face, v);
            haveCorners = true;
        }
        const ExactCorner& p = v[i];
        const ExactCorner& q = v[j];
        // The cut point lies on the edge, so within the box of its ends. That box is all that
        // is sure when an end is not exact in double (a corner whose edge is below 2^-29 of
        // its coordinates): the cut point of such an edge almost parallel to the plane could
        // be anywhere along it.
        Box cut;
        cut.addBox(corner[i]);
        cut.addBox(corner[j]);
        const bool exactEnds = p.r[0] == 0.0 && p.r[1] == 0.0 && p.r[2] == 0.0 && q.r[0] == 0.0 &&
                               q.r[1] == 0.0 && q.r[2] == 0.0;
        if (exactEnds) {
            const double lambda = (split - p.s[axis]) / (q.s[axis] - p.s[axis]);
            const int k0 = axis == 0 ? 1 : 0;
            const int k1 = axis == 2 ? 1 : 2;
            float below[2], above[2];
            cutPointBounds(p.s[k0], p.s[k1], q.s[k0], q.s[k1], lambda, below, above);
            const int ks[2] = {k0, k1};
            for (int c = 0; c < 2; c++) {
                const int k = ks[c];
                cut.min[k] = std::max(cut.min[k], below[c]);
                cut.max[k] = std::min(cut.max[k], above[c]);
            }
        }
        cut.min[axis] = cut.max[axis] = split;
        above.addBox(cut);
        below.addBox(cut);
    }
}

// The boxes of the parts of the face below and above the plane within the record's box, one
// float at a time.
void splitFaceBoxScalar(const SDTreeFace& face, const Box& box, int axis, float split, Box& below,
                        Box& above) {
    below.setEmpty();
    above.setEmpty();
    Box corner[3]; // each corner's float box, which every box below grows by
    cornerBoxes(face, corner);
    int side[3]; // sign of the exact corner's coordinate minus split
    for (int i = 0; i < 3; i++) {
        side[i] = cornerSide(corner[i].min[axis], corner[i].max[axis], split);
        if (side[i] >= 0)
            above.addBox(corner[i]);
        if (side[i] <= 0)
            below.addBox(corner[i]);
    }
    addCutPoints(face, axis, split, side, corner, below, above);
    below = intersect(below, box);
    above = intersect(above, box);
}

} // namespace

// Box of the part of the face below and of the part above the plane coordinate[axis] = split,
// each holding the exact part and held by the record's box: corners and cut points are taken in
// double precision from the exact corners and rounded outwards. (Rounded to floats on the way,
// the cut points of a face far from the origin miss by a good part of a float step, and the rays
// that meet the face there miss the node.) The boxes stay in lanes throughout: the corners are
// bounded and sorted to their sides three lanes at a time and every box grows without a branch,
// with the values of the scalar steps. A face with a corner beyond the floats takes the scalar
// path.
static void splitFaceBox(const SDTreeFace& face, const Box& box, int axis, float split,
                         Box& below, Box& above) {
#if ORVO_BUILD_LANES
    CornerLanes c;
    if (!cornerLanes(face, c)) {
        splitFaceBoxScalar(face, box, axis, split, below, above);
        return;
    }
    const __m128 s = _mm_set1_ps(split);
    const __m128 emptyLo = _mm_set1_ps(Box::kEmptyMin), emptyHi = _mm_set1_ps(Box::kEmptyMax);
    __m128 aboveLo = emptyLo, aboveHi = emptyHi;
    __m128 belowLo = emptyLo, belowHi = emptyHi;
    int side[3];
    for (int i = 0; i < 3; i++) {
        const int over =
            _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(c.lo[i], s), _mm_cmpgt_ps(c.hi[i], s)));
        const int under =
            _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(c.hi[i], s), _mm_cmplt_ps(c.lo[i], s)));
        side[i] = ((over >> axis) & 1) - ((under >> axis) & 1);
        // Box::addBox lane by lane: an end moves when the corner's is beyond it.
        const __m128 toAbove = laneMask(side[i] >= 0);
        const __m128 toBelow = laneMask(side[i] <= 0);
        aboveLo = select(toAbove, _mm_min_ps(c.lo[i], aboveLo), aboveLo);
        aboveHi = select(toAbove, _mm_max_ps(c.hi[i], aboveHi), aboveHi);
        belowLo = select(toBelow, _mm_min_ps(c.lo[i], belowLo), belowLo);
        belowHi = select(toBelow, _mm_max_ps(c.hi[i], belowHi), belowHi);
    }
    if (side[0] * side[1] < 0 || side[1] * side[2] < 0 || side[2] * side[0] < 0) {
        // The cut points, as addCutPoints finds them.
        ExactCorner v[3];
        bool exact[3];
        exactCornerLanes(face, v, exact);
        const __m128 onAxis = _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(axis)));
        const int k0 = axis == 0 ? 1 : 0;
        const int k1 = axis == 2 ? 1 : 2;
        for (int i = 0; i < 3; i++) {
            const int j = (i + 1) % 3;
            if (side[i] * side[j] >= 0)
                continue;
            const ExactCorner& p = v[i];
            const ExactCorner& q = v[j];
            __m128 cutLo = _mm_min_ps(c.lo[j], _mm_min_ps(c.lo[i], emptyLo));
            __m128 cutHi = _mm_max_ps(c.hi[j], _mm_max_ps(c.hi[i], emptyHi));
            if (exact[i] && exact[j]) {
                const double lambda = (split - p.s[axis]) / (q.s[axis] - p.s[axis]);
                const __m128 b = cutPointLanes(p.s[k0], p.s[k1], q.s[k0], q.s[k1], lambda);
                // The bounds moved to the lanes of k0 and k1 (the axis lane is set below).
                const __m128 lo = axis == 2 ? _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 0))
                                            : _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 0, 0));
                const __m128 hi = axis == 2 ? _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 2))
                                            : _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 2, 2));
                cutLo = _mm_max_ps(lo, cutLo); // std::max(cut.min, below)
                cutHi = _mm_min_ps(hi, cutHi); // std::min(cut.max, above)
            }
            cutLo = select(onAxis, s, cutLo);
            cutHi = select(onAxis, s, cutHi);
            aboveLo = _mm_min_ps(cutLo, aboveLo);
            aboveHi = _mm_max_ps(cutHi, aboveHi);
            belowLo = _mm_min_ps(cutLo, belowLo);
            belowHi = _mm_max_ps(cutHi, belowHi);
        }
    }
    // Held by the record's box (intersect, lane by lane).
    const __m128 boxLo = _mm_loadu_ps(&box.min[0]);
    const __m128 boxMax = _mm_loadu_ps(&box.min[2]);
    const __m128 boxHi = _mm_shuffle_ps(boxMax, boxMax, _MM_SHUFFLE(3, 3, 2, 1));
    storeBox(_mm_max_ps(boxLo, belowLo), _mm_min_ps(boxHi, belowHi), below);
    storeBox(_mm_max_ps(boxLo, aboveLo), _mm_min_ps(boxHi, aboveHi), above);
#else
    splitFaceBoxScalar(face, box, axis, split, below, above);
#endif
}

// A straddling face is cut at the plane; a part whose box comes out empty is dropped.
void SDTree::Builder::cut(const BuildRecord& r, int axis, float split, BuildRecord& below,
                          BuildRecord& above) {
    splitFaceBox(*r.face, r.box, axis, split, below.box, above.box);
    below.face = above.face = r.face;
}

inline SDTree::Builder::Side SDTree::Builder::classify(const BuildRecord& r, int axis,
                                                       float split, BuildRecord& below,
                                                       BuildRecord& above) {
    if (r.box.max[axis] < split)
        return Side::Below;
    if (r.box.min[axis] > split)
        return Side::Above;
    cut(r, axis, split, below, above);
    return Side::Cut;
}

namespace {
bool keeps(const Box& part, int axis) {
    return part.max[axis] >= part.min[axis];
}

// Records ahead of the one being sorted whose face is asked for when the plane cuts them: a
// cut reads the face, which lies elsewhere in memory.
constexpr int kCutFaceAhead = 8;

// Asks for the face of the record when the plane cuts its box, else for the record itself,
// without a branch.
template <class Record> inline void prefetchCutFace(const Record& r, int axis, float split) {
    const bool cuts = r.box.min[axis] <= split && r.box.max[axis] >= split;
    const void* at = cuts ? static_cast<const void*>(&r.face->a) : static_cast<const void*>(&r);
    __builtin_prefetch(at);
}
} // namespace

bool SDTree::Builder::makeNode(BuildNode** target, const Box& cell, const Box& tight,
                               const BuildRecord* records, int count, int depth, JobStats& stats,
                               BuildNode*& node, int& axis, float& split) {
    // The sides where the tight box is tighter than the cell.
    std::uint32_t sides = 0;
    for (int a = 0; a < 3; a++) {
        if (tight.min[a] != cell.min[a])
            sides |= sideMinBit(a);
        if (tight.max[a] != cell.max[a])
            sides |= sideMaxBit(a);
    }
    node = newNode(stats);
    *target = node;
    node->box = tight;

    // Split axis: the longest extent, ties keeping the earlier axis.
    float e[3];
    for (int a = 0; a < 3; a++)
        e[a] = tight.max[a] - tight.min[a];
    axis = kdbuild::longestAxis(e);

    // Leaf or split. Deeper nodes need ever more faces before they split.
    const int maxLevels = tree_.maxLevels_;
    bool leaf =
        count < tree_.leafThreshold(depth) || depth > maxLevels || e[axis] < tree_.minLeafSize_;
    split = (tight.min[axis] + tight.max[axis]) * 0.5f;
    if (!leaf) {
        // A split may copy straddling faces to both sides, less so the deeper it is. Every
        // record counts once or twice, so the count decides only when twice as many records
        // reach the limit.
        const int factor = 7 - 4 * depth / maxLevels;
        const float limit = static_cast<float>(count * factor) * 0.33333334f;
        if (static_cast<float>(2 * count) >= limit) {
            int both = 0;
            for (int i = 0; i < count; i++)
                both += (records[i].box.min[axis] <= split) + (records[i].box.max[axis] >= split);
            leaf = static_cast<float>(both) >= limit;
        }
    }
    if (!leaf) {
        node->split = split;
        node->flags = sides | static_cast<std::uint32_t>(axis);
        return false;
    }

    const SDTreeFace** faces = newEntries(stats, count);
    for (int i = 0; i < count; i++)
        faces[i] = records[i].face;
    node->faces = faces;
    node->faceCount = count;
    node->flags = sides | kNodeLeaf;
    leafEntries_.fetch_add(count, std::memory_order_relaxed);
    stats.leafCount += 1;
    stats.depthSum += depth;
    return true;
}

void SDTree::Builder::buildSubtree(RecordBuffer& stack, std::size_t top,
                                   BuildNode** target, const Box& cell, const Box& tight,
                                   int count, int depth, JobStats& stats) {
    stats.maxDepth = std::max(stats.maxDepth, depth);
    if (count < 1 || aborted()) {
        *target = nullptr;
        return;
    }
    BuildNode* node;
    int axis;
    float split;
    if (makeNode(target, cell, tight, stack.data(), count, depth, stats, node, axis, split))
        return;
    Box cellBelow = tight;
    cellBelow.max[axis] = split;
    Box cellAbove = tight;
    cellAbove.min[axis] = split;

    // Partition in place: lower records are written back from the start, upper ones pushed on
    // the stack at top; straddling faces are cut at the plane. The children's tight boxes grow
    // with the records they receive.
    stack.reserve(top + static_cast<std::size_t>(count), top);
    BuildRecord* records = stack.data();
    BuildRecord* upper = records + top;
    int lowerCount = 0;
    int upperCount = 0;
    BoxGrowth lowerGrowth, upperGrowth;
    int extraParts = 0;
    bool stopped = false;
    // In blocks of kRecordAbortStep records, the abort flag read after each whole block.
    for (int begin = 0; begin < count && !stopped; begin += kRecordAbortStep) {
        const int end = std::min(count, begin + kRecordAbortStep);
        const int ahead = std::min(end, count - kCutFaceAhead);
        for (int i = begin; i < end; i++) {
            if (i < ahead)
                prefetchCutFace(records[i + kCutFaceAhead], axis, split);
            const BuildRecord r = records[i];
            BuildRecord below, above;
            switch (classify(r, axis, split, below, above)) {
            case Side::Below:
                records[lowerCount++] = r;
                lowerGrowth.add(r.box);
                break;
            case Side::Above:
                upper[upperCount++] = r;
                upperGrowth.add(r.box);
                break;
            case Side::Cut: {
                int kept = 0;
                if (keeps(above.box, axis)) {
                    upper[upperCount++] = above;
                    upperGrowth.add(above.box);
                    kept++;
                }
                if (keeps(below.box, axis)) {
                    records[lowerCount++] = below;
                    lowerGrowth.add(below.box);
                    kept++;
                }
                extraParts += kept - 1;
                break;
            }
            }
        }
        stopped = end - begin == kRecordAbortStep && aborted();
    }
    raiseTotal(extraParts);
    if (stopped) {
        *target = nullptr;
        return;
    }
    const Box lowerTight = lowerGrowth.box();
    const Box upperTight = upperGrowth.box();

    const std::size_t upperTop = top + static_cast<std::size_t>(upperCount);
    buildSubtree(stack, upperTop, &node->below, cellBelow, lowerTight, lowerCount, depth + 1,
                 stats);
    if (aborted()) {
        *target = nullptr;
        return;
    }
    // The upper records come back last first.
    records = stack.data();
    std::reverse_copy(records + top, records + upperTop, records);
    buildSubtree(stack, top, &node->above, cellAbove, upperTight, upperCount, depth + 1, stats);
}

void SDTree::Builder::sortRun(const SharedNode& n, Run& run) const {
    run.cuts.clear();
    if (aborted()) {
        run.stopped = true;
        return;
    }
    BoxGrowth lowerGrowth, upperGrowth;
    for (int i = run.begin; i < run.end; i++) {
        if (i + kCutFaceAhead < run.end)
            prefetchCutFace(n.records[i + kCutFaceAhead], n.axis, n.split);
        const BuildRecord& r = n.records[i];
        BuildRecord below, above;
        switch (classify(r, n.axis, n.split, below, above)) {
        case Side::Below:
            run.lowerCount++;
            lowerGrowth.add(r.box);
            break;
        case Side::Above:
            run.upperCount++;
            upperGrowth.add(r.box);
            break;
        case Side::Cut: {
            const bool keepAbove = keeps(above.box, n.axis);
            const bool keepBelow = keeps(below.box, n.axis);
            run.upperCount += keepAbove;
            run.lowerCount += keepBelow;
            if (keepAbove)
                upperGrowth.add(above.box);
            if (keepBelow)
                lowerGrowth.add(below.box);
            run.extraParts += keepAbove + keepBelow - 1;
            run.cuts.push_back(below);
            run.cuts.push_back(above);
            break;
        }
        }
    }
    run.lowerTight = lowerGrowth.box();
    run.upperTight = upperGrowth.box();
}

void SDTree::Builder::scatterRun(const SharedNode& n, const Run& run) const {
    BuildRecord* lower = n.lowerOut + run.lowerBefore;
    // The upper child takes its records last first: the k-th upper part goes to place
    // upperCount - 1 - k.
    BuildRecord* upper = n.upperOut - run.upperBefore;
    const BuildRecord* cut = run.cuts.data();
    for (int i = run.begin; i < run.end; i++) {
        const BuildRecord& r = n.records[i];
        if (r.box.max[n.axis] < n.split) {
            *lower++ = r;
        } else if (r.box.min[n.axis] > n.split) {
            *--upper = r;
        } else {
            if (keeps(cut[1].box, n.axis))
                *--upper = cut[1];
            if (keeps(cut[0].box, n.axis))
                *lower++ = cut[0];
            cut += 2;
        }
    }
}

// The nodes of more records than a subtree should hold are split level by level by all
// threads; each level's runs are first sorted (counts, tight boxes and cut parts), then, once
// every child's place is known, written out.
void SDTree::Builder::buildShared(JobStats& stats) {
    struct Release {
        Builder& b;
        ~Release() {
            if (b.helpers_ > 0) {
                b.sharedDone_.store(true, std::memory_order_release);
                b.step_.fetch_add(1, std::memory_order_release);
                b.step_.notify_all();
            }
        }
    } release{*this};

    const int count = recordCount_;
    const Box rootCell; // the inverted empty box: the root differs from it on every side
    const int most = helpers_ > 0 ? std::max(kHandOffRecords, count / (8 * (helpers_ + 1)))
                                  : std::numeric_limits<int>::max();
    try {
        std::vector<SharedNode> level;
        auto place = [&](BuildNode** target, const Box& cell, const Box& tight, int depth,
                         const BuildRecord* records, int n) {
            if (n > most)
                level.push_back({target, cell, tight, depth, records, n});
            else if (n > 0)
                subtrees_.push_back({target, cell, tight, depth, records, n});
            else
                stats.maxDepth = std::max(stats.maxDepth, depth); // an empty side
        };
        place(&root_, rootCell, tree_.box_, 1, records_.data(), count);
        if (count == 0)
            root_ = nullptr;

        // The records of the next level and of the current one. The children of a level go to
        // the array the level before read: those of many records first, then those of the
        // subtrees, which stay until the subtrees are built. They are placed at the first
        // place clear of the subtrees' records there, most often in pages written already;
        // where the array has no room, it is kept for its subtrees and a new one taken.
        struct Span {
            std::size_t begin, end;
        };
        struct LevelRecords {
            RecordBuffer records;
            std::vector<Span> subtrees; // by place
        };
        LevelRecords levels[2];
        std::vector<Run> runs;
        while (!level.empty()) {
            // 1. The nodes; those of many records split.
            std::vector<SharedNode> splitting;
            for (SharedNode& n : level) {
                stats.maxDepth = std::max(stats.maxDepth, n.depth);
                if (aborted()) {
                    *n.target = nullptr;
                    continue;
                }
                if (!makeNode(n.target, n.cell, n.tight, n.records, n.count, n.depth, stats,
                              n.node, n.axis, n.split))
                    splitting.push_back(n);
            }

            // 2. Their runs, sorted. The runs of the levels before lend their room.
            std::size_t runCount = 0;
            for (int k = 0; k < static_cast<int>(splitting.size()); k++)
                for (int at = 0; at < splitting[k].count; at += kSharedRun) {
                    if (runCount == runs.size())
                        runs.emplace_back();
                    runs[runCount++].start(k, at, std::min(at + kSharedRun, splitting[k].count));
                }
            runShared(runCount, [&](std::size_t i) { sortRun(splitting[runs[i].node], runs[i]); });

            // 3. The children's places: those of many records in the next level's array, the
            // others in an array of their own for their subtrees.
            struct Sides {
                int lower = 0, upper = 0, extra = 0;
                Box lowerTight, upperTight;
                bool stopped = false;
            };
            std::vector<Sides> sides(splitting.size());
            for (std::size_t i = 0; i < runCount; i++) {
                Run& run = runs[i];
                Sides& s = sides[static_cast<std::size_t>(run.node)];
                run.lowerBefore = s.lower;
                run.upperBefore = s.upper;
                s.lower += run.lowerCount;
                s.upper += run.upperCount;
                s.extra += run.extraParts;
                s.lowerTight.addBox(run.lowerTight);
                s.upperTight.addBox(run.upperTight);
                s.stopped |= run.stopped;
            }
            std::size_t nextSize = 0, subtreeSize = 0;
            for (std::size_t k = 0; k < splitting.size(); k++) {
                raiseTotal(sides[k].extra);
                if (sides[k].stopped)
                    continue;
                for (int n : {sides[k].lower, sides[k].upper})
                    (n > most ? nextSize : subtreeSize) += static_cast<std::size_t>(n);
            }
            LevelRecords& next = levels[0];
            const std::size_t size = nextSize + subtreeSize;
            std::size_t start = 0;
            for (const Span& kept : next.subtrees) {
                if (start + size <= kept.begin)
                    break;
                start = std::max(start, kept.end);
            }
            if (start + size > next.records.capacity() && !next.subtrees.empty()) {
                next.records.release(spares_); // freed once the subtrees are built
                next.subtrees.clear();
                start = 0;
            }
            next.records.reserve(start + size, 0, kLevelRoom * static_cast<std::size_t>(count));
            if (subtreeSize > 0) {
                const Span kept{start + nextSize, start + size};
                next.subtrees.insert(
                    std::find_if(next.subtrees.begin(), next.subtrees.end(),
                                 [&](const Span& k) { return k.begin > kept.begin; }),
                    kept);
            }
            BuildRecord* nextAt = next.records.data() + start;
            BuildRecord* subtreeAt = nextAt + nextSize;
            std::vector<SharedNode> below;
            below.reserve(2 * splitting.size());
            level.clear();
            for (std::size_t k = 0; k < splitting.size(); k++) {
                SharedNode& n = splitting[k];
                const Sides& s = sides[k];
                if (s.stopped) {
                    *n.target = nullptr;
                    continue;
                }
                auto take = [&](int size) {
                    BuildRecord*& at = size > most ? nextAt : subtreeAt;
                    BuildRecord* p = at;
                    at += size;
                    return p;
                };
                n.lowerOut = take(s.lower);
                BuildRecord* upperStart = take(s.upper);
                n.upperOut = upperStart + s.upper;
                Box cellBelow = n.tight;
                cellBelow.max[n.axis] = n.split;
                Box cellAbove = n.tight;
                cellAbove.min[n.axis] = n.split;
                place(&n.node->below, cellBelow, s.lowerTight, n.depth + 1, n.lowerOut, s.lower);
                place(&n.node->above, cellAbove, s.upperTight, n.depth + 1, upperStart, s.upper);
            }

            // 4. The records written to their places.
            runShared(runCount,
                      [&](std::size_t i) { scatterRun(splitting[runs[i].node], runs[i]); });
            std::swap(levels[0], levels[1]);
            if (!levels[0].records.data())
                levels[0].records = std::move(records_); // the root's records, read by now
        }
        for (LevelRecords& records : levels)
            records.records.release(spares_);
        nextSubtree_.store(0, std::memory_order_relaxed);
        // Largest first, so that the last subtrees to finish are small.
        std::stable_sort(subtrees_.begin(), subtrees_.end(),
                         [](const Subtree& a, const Subtree& b) { return a.count > b.count; });
    } catch (...) {
        subtrees_.clear();
        throw;
    }
}

void SDTree::Builder::countSizes(BuildNode* n) {
    if (n->flags & kSizesCounted)
        return;
    const int sides = __builtin_popcount(n->flags & kSideBits);
    n->subtreeNodes = 1;
    n->subtreeSides = sides > 1 ? sides : 0;
    n->flags |= kSizesCounted;
    if ((n->flags & kNodeTypeMask) == kNodeLeaf) {
        n->subtreeEntries = n->faceCount;
        n->subtreeGroups = groupsFor(n->faceCount);
        return;
    }
    n->subtreeEntries = n->subtreeGroups = 0;
    for (BuildNode* c : {n->below, n->above}) {
        if (!c)
            continue;
        countSizes(c);
        n->subtreeNodes += c->subtreeNodes;
        n->subtreeEntries += c->subtreeEntries;
        n->subtreeGroups += c->subtreeGroups;
        n->subtreeSides += c->subtreeSides;
    }
}

void SDTree::Builder::runSubtrees(int worker, JobStats& stats) {
    RecordBuffer& stack = stacks_[static_cast<std::size_t>(worker)];
    for (std::size_t i; (i = nextSubtree_.fetch_add(1, std::memory_order_relaxed)) <
                        subtrees_.size();) {
        const Subtree& s = subtrees_[i];
        const std::size_t count = static_cast<std::size_t>(s.count);
        if (s.records == records_.data()) {
            // The root, whose records the face walk left in records_ (the shared splits take
            // the array over when they run): they serve as the stack.
            stack = std::move(records_);
        } else {
            stack.reserve(count, 0);
            std::copy_n(s.records, count, stack.data());
        }
        buildSubtree(stack, count, s.target, s.cell, s.tight, s.count, s.depth, stats);
        if (*s.target)
            countSizes(*s.target); // here, while the subtree's nodes are in this cache
    }
}

void SDTree::FlatFree::operator()(void* p) const {
    std::free(p);
}

// Uninitialised storage for count elements of a trivial type, aligned for it and to a cache
// line; from 2 MB on, aligned to and rounded up to whole 2 MB pages that the system is asked to
// back with huge pages.
template <class T> SDTree::FlatArray<T> SDTree::allocateFlat(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    constexpr std::size_t kLine = 64;
    constexpr std::size_t kHugePage = std::size_t{1} << 21;
    static_assert(alignof(T) <= kLine);
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
    const std::size_t align = bytes >= kHugePage ? kHugePage : kLine;
    const std::size_t rounded = (bytes + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (!p)
        throw std::bad_alloc();
#if defined(__linux__)
    if (align == kHugePage)
        madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages nothing changes
#endif
    return FlatArray<T>(static_cast<T*>(p));
}

namespace {

// The coordinate of one side of a box, given by its side bit.
float boxSide(const Box& box, std::uint32_t sideBit) {
    const int bit = __builtin_ctz(sideBit) - 16; // 0-2 min x-z, 4-6 max x-z
    return bit & 4 ? box.max[bit & 3] : box.min[bit & 3];
}

// Orders the stores of fillLeaf on this thread before its stores that follow (those that tell
// other threads the work is done).
void streamWritten() {
#if ORVO_BUILD_LANES
    _mm_sfence();
#endif
}

} // namespace

// Lays the linked build nodes out depth first, the side below before the side above, with the
// leaf entries in the same order. Every subtree's place follows from the sizes of the subtrees
// before it, so the large subtrees are laid out on threads of their own.
void SDTree::flatten(BuildNode* root, Builder& builder) {
    if (!root)
        return;

    // 1. Subtree sizes (an aborted build may have made nodes that nothing links; they are left
    // out).
    Builder::countSizes(root);
    nodeCount_ = root->subtreeNodes;
    rootTighterEverywhere_ = (root->flags & kSideBits) == kSideBits;
    entryCount_ = root->subtreeEntries;
    groupCount_ = root->subtreeGroups;
    // Every element is written below (the entries past a leaf's last face too). Largest first.
    leafGroups_ = builder.flatArray<SDLeafGroup>(static_cast<std::size_t>(groupCount_));
    leafFaces_ = builder.flatArray<const SDTreeFace*>(static_cast<std::size_t>(groupCount_) *
                                                      SDLeafGroup::kLanes);
    // Two nodes more than the tree's, and six sides: the empty node (see SDTree.h) and a copy
    // of it, which only the traversal's look at the node after the current one reads.
    nodes_ = builder.flatArray<SDTreeNode>(static_cast<std::size_t>(nodeCount_) + 2);
    sideValues_ = builder.flatArray<float>(static_cast<std::size_t>(root->subtreeSides) + 6);
    builder.dropSpares();
    {
        SDTreeNode& empty = nodes_[static_cast<std::size_t>(nodeCount_)];
        empty.flags = kNodeLeaf | kSideBits;
        empty.faceCount = 0;
        empty.firstGroup = 0;
        empty.firstSide = static_cast<std::uint32_t>(root->subtreeSides);
        // In the order of the side bits: the low sides of x to z, then the high ones.
        float* values = sideValues_.get() + root->subtreeSides;
        std::fill_n(values, 3, std::numeric_limits<float>::max());
        std::fill_n(values + 3, 3, -std::numeric_limits<float>::max());
        nodes_[static_cast<std::size_t>(nodeCount_) + 1] = empty;
    }

    // 2. The layout of one subtree at the given places. Subtrees with at most `split` entries
    // are laid out whole; larger ones hand those to `defer` instead when one is given.
    struct Place {
        const BuildNode* source;
        std::uint32_t index, group, side;
    };
    auto place = [this](auto& self, const Place& at, int split, auto* defer) -> void {
        const BuildNode* n = at.source;
        SDTreeNode& out = nodes_[at.index];
        const std::uint32_t sides = n->flags & kSideBits;
        const std::uint32_t ownSides = __builtin_popcount(sides);
        out.flags = n->flags & (kNodeTypeMask | kSideBits);
        out.firstSide = 0;
        if (ownSides == 1) {
            out.side = boxSide(n->box, sides);
        } else if (sides) {
            out.firstSide = at.side;
            float* values = sideValues_.get() + at.side;
            for (std::uint32_t rest = sides; rest; rest &= rest - 1)
                *values++ = boxSide(n->box, rest & (~rest + 1));
        }
        const std::uint32_t side = at.side + (ownSides > 1 ? ownSides : 0);
        if ((n->flags & kNodeTypeMask) == kNodeLeaf) {
            out.faceCount = n->faceCount;
            out.firstGroup = at.group;
            fillLeaf(n->faces, n->faceCount,
                     leafFaces_.get() + std::size_t{at.group} * SDLeafGroup::kLanes,
                     leafGroups_.get() + at.group);
            return;
        }
        out.split = n->split;
        out.above = static_cast<std::uint32_t>(nodeCount_); // the empty node until placed
        Place next{nullptr, at.index + 1, at.group, side};
        const BuildNode* children[2] = {n->below, n->above};
        for (int k = 0; k < 2; k++) {
            const BuildNode* c = children[k];
            if (!c)
                continue;
            if (k == 0)
                out.flags |= kNodeBelow;
            else
                out.above = next.index;
            next.source = c;
            if (defer && c->subtreeEntries <= split)
                (*defer)(next);
            else
                self(self, next, split, defer);
            next.index += static_cast<std::uint32_t>(c->subtreeNodes);
            next.group += static_cast<std::uint32_t>(c->subtreeGroups);
            next.side += static_cast<std::uint32_t>(c->subtreeSides);
        }
    };
    struct NoDefer {
        void operator()(const Place&) const {}
    };
    const Place top{root, 0, 0, 0};
    const int threadCount = builder.workerCount();
    if (threadCount <= 1 || entryCount_ < 2 * kHandOffRecords) {
        place(place, top, 0, static_cast<NoDefer*>(nullptr));
        streamWritten();
        return;
    }

    // 3. The top of the tree here, its large subtrees on threads taking them in turn.
    std::vector<Place> subtrees;
    auto defer = [&subtrees](const Place& p) { subtrees.push_back(p); };
    place(place, top, std::max(kHandOffRecords, entryCount_ / (8 * threadCount)), &defer);
    streamWritten();
    builder.forEachTask(subtrees.size(), [&](std::size_t i) {
        place(place, subtrees[i], 0, static_cast<NoDefer*>(nullptr));
        streamWritten();
    });
}

// The face pointers and the lanes of one leaf; the lanes past its last face are zero. Each
// group is made here and then written out whole: with lanes, by stores that bypass the caches
// (the flat form is far larger than they are, and a line written whole needs no read first);
// the layout calls streamWritten before the arrays are read.
void SDTree::fillLeaf(const SDTreeFace* const* faces, int count, const SDTreeFace** outFaces,
                      SDLeafGroup* groups) {
    for (int first = 0; first < count; first += SDLeafGroup::kLanes) {
        const int n = std::min(SDLeafGroup::kLanes, count - first);
        alignas(64) SDLeafGroup g;
        alignas(64) const SDTreeFace* lanes[SDLeafGroup::kLanes];
        std::fill_n(reinterpret_cast<float*>(&g), sizeof(SDLeafGroup) / sizeof(float), 0.0f);
        std::fill_n(lanes, SDLeafGroup::kLanes, nullptr);
        for (int lane = 0; lane < n; lane++) {
            const SDTreeFace* f = faces[first + lane];
            lanes[lane] = f;
            auto put = [lane](float* x, float* y, float* z, const Point3& p) {
                x[lane] = p.x;
                y[lane] = p.y;
                z[lane] = p.z;
            };
            put(g.ax, g.ay, g.az, f->a);
            put(g.e1x, g.e1y, g.e1z, f->e1);
            put(g.e2x, g.e2y, g.e2z, f->e2);
        }
        SDLeafGroup& outGroup = groups[first / SDLeafGroup::kLanes];
        const SDTreeFace** outLanes = outFaces + first;
#if ORVO_BUILD_LANES
        static_assert(sizeof(SDLeafGroup) % 16 == 0 && alignof(SDLeafGroup) % 16 == 0);
        static_assert(sizeof(lanes) % 16 == 0);
        // The face pointers of a group fill one cache line of the array (aligned to lines).
        for (std::size_t k = 0; k < sizeof(SDLeafGroup) / 16; k++)
            _mm_stream_ps(reinterpret_cast<float*>(&outGroup) + 4 * k,
                          _mm_load_ps(reinterpret_cast<const float*>(&g) + 4 * k));
        for (std::size_t k = 0; k < sizeof(lanes) / 16; k++)
            _mm_stream_si128(reinterpret_cast<__m128i*>(outLanes) + k,
                             _mm_load_si128(reinterpret_cast<const __m128i*>(lanes) + k));
#else
        outGroup = g;
        std::copy_n(lanes, SDLeafGroup::kLanes, outLanes);
#endif
    }
}
