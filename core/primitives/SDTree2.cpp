#include "core/primitives/SDTree2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <memory>
#include <vector>

#include "core/geometry/BuildThreads.h"
#include "core/geometry/KdBuild.h"
#include "core/geometry/TreeLayout.h"
#include "core/geometry/TreeSettings.h"

namespace {

constexpr int kStatusLevel = 500;
constexpr int kHandOffRecords = 1500;
constexpr int kRecordAbortStep = 256;
// Bytes per element of the build data, as the build reports it.
constexpr long long kRecordReportBytes = 36;
// The leaf interval is widened by these factors (single precision) before its elements are
// asked, so that an element on the leaf's boundary is not missed.
constexpr double kWidenLow = static_cast<double>(0.9999f);
constexpr double kWidenHigh = static_cast<double>(1.0001f);
// Components of a direction within this of zero count as zero.
constexpr double kZeroDirection = 0.000001;
// Room for every entry a front-to-back traversal can push: at most two per level.
constexpr int kStackSize = 2 * (SDTree2::kMaxLevelsLimit + 2) + 5;

// Slots of the traversal's record of elements asked over the whole ray.
constexpr int kAskedBits = 5;
constexpr int kAskedSlots = 1 << kAskedBits;

inline std::size_t askedSlot(const PrimitiveElement* e) {
    return static_cast<std::size_t>(
        (reinterpret_cast<std::uintptr_t>(e) * 0x9E3779B97F4A7C15ull) >> (64 - kAskedBits));
}

// Leaf entries are tested against the ray in chunks of this many.
constexpr int kChunk = 64;

// Whether the ray between lo and hi meets an entry's part at the ray's time: the clips of the
// node test (SlabTestD) on all three axes, applied to the part's box. Every hit of the element
// inside the leaf lies in the part, so a part the ray misses holds none of them.
inline bool meetsPart(const SDTree2Entry& e, const TreeRay& ray, double lo, double hi,
                      double& enter) {
    if (!(ray.time >= e.timeStart && ray.time <= e.timeEnd))
        return false;
    double tmin = lo, tmax = hi;
    for (int a = 0; a < 3; a++) {
        const double o = ray.origin[a];
        const double r = ray.inverseDirection[a];
        double nearT, farT;
        switch (ray.dirClass[a]) {
        case kDirPositive:
            nearT = r * (double(e.box.min[a]) - o);
            farT = r * (double(e.box.max[a]) - o);
            break;
        case kDirNegative:
            nearT = r * (double(e.box.max[a]) - o);
            farT = r * (double(e.box.min[a]) - o);
            break;
        default:
            if (!(e.box.min[a] <= ray.origin[a] && ray.origin[a] <= e.box.max[a]))
                return false;
            continue;
        }
        if (!(tmin >= nearT))
            tmin = nearT;
        if (tmax > farT)
            tmax = farT;
    }
    // Each clip only narrows the interval, so one check at the end answers as a check after
    // every axis would.
    enter = tmin;
    return tmin <= tmax * SLAB_TOLERANCE_D;
}

constexpr std::uint32_t sideMin(int axis) { return 0x10000u << axis; }
constexpr std::uint32_t sideMax(int axis) { return 0x100000u << axis; }
constexpr std::uint32_t sides(int axis) { return sideMin(axis) | sideMax(axis); }

struct BuildRecord {
    const PrimitiveElement* element;
    PrimitiveBounds bounds;
};

bool holdsSomething(const PrimitiveBounds& b, int axis) {
    return !b.timeEmpty() && b.box.max[axis] >= b.box.min[axis];
}

// The node fields the depth-first re-layout reads and writes.
struct SDTree2Layout {
    static bool isLeaf(const SDTree2Node& n) { return n.isLeaf(); }
    static int leafCount(const SDTree2Node& n) { return n.count; }
    static const SDTree2Entry* leafEntries(const SDTree2Node& n) { return n.entries; }
    static void setLeafEntries(SDTree2Node& n, const SDTree2Entry* e) { n.entries = e; }
    static const SDTree2Node* child(const SDTree2Node& n, int side) {
        return side == 0 ? n.below : n.above;
    }
    static void setChild(SDTree2Node& n, int side, const SDTree2Node* c) {
        (side == 0 ? n.below : n.above) = c;
    }
};

} // namespace

class SDTree2::Builder : TreeBuildState {
public:
    Builder(SDTree2& tree, ConsoleRef console) : TreeBuildState(console), tree_(tree) {}

    void run(int n, PrimitiveSet* const* sets);

private:
    struct Job {
        std::vector<BuildRecord> records;
        std::vector<BuildRecord> spare;
        PrimitiveBounds cell;
        const SDTree2Node** target = nullptr;
        int depth = 1;
    };

    void runJob(int worker);
    void buildNode(const SDTree2Node** target, const PrimitiveBounds& cell, BuildRecord* records,
                   int count, int depth, std::vector<BuildRecord>& spare);

    SDTree2& tree_;
    std::unique_ptr<Job[]> jobs_;
};

SDTree2::SDTree2() = default;
SDTree2::~SDTree2() = default;

void SDTree2::setMaxLevels(int levels) { maxLevels_ = treesettings::clampMaxLevels(levels); }

void SDTree2::setFaceLevelCoeff(float coeff) {
    faceLevelCoeff_ = treesettings::clampFaceLevelCoeff(coeff);
}

void SDTree2::setMinLeafSize(float size) { minLeafSize_ = treesettings::clampMinLeafSize(size); }

int SDTree2::leafThreshold(int depth) const {
    return treesettings::leafThreshold(maxLevels_, faceLevelCoeff_, depth);
}

void SDTree2::clear() {
    nodes_.clear();
    entries_.clear();
    root_ = nullptr;
    box_.setEmpty();
    maxDepth_ = 0;
    elementCount_ = 0;
}

void SDTree2::build(int n, PrimitiveSet* const* sets, ConsoleRef console) {
    clear();
    if (n < 1 || !sets)
        return;
    long long total = 0;
    for (int i = 0; i < n; i++)
        if (sets[i])
            total += std::max(sets[i]->count(), 0);
    if (total <= 0)
        return;
    if (total > (1 << 30))
        throw std::length_error("SDTree2::build: too many elements");
    elementCount_ = static_cast<int>(total);
    Builder builder(*this, console);
    try {
        builder.run(n, sets);
    } catch (...) {
        clear();
        throw;
    }
}

void SDTree2::Builder::run(int n, PrimitiveSet* const* sets) {
    const int elementCount = tree_.elementCount_;
    total_ = elementCount;
    console_.setProgress(0);
    console_.setTotal(elementCount);

    // Threads: always at least one, even for a single-threaded build.
    threads_ = std::make_unique<BuildThreads>([this](int worker) { runJob(worker); });
    const bool threaded = threads_->startLogged(console_, kStatusLevel, tree_.multithreaded_);
    jobs_ = std::make_unique<Job[]>(static_cast<std::size_t>(std::max(threads_->count(), 1)));
    const long long bytes = static_cast<long long>(elementCount) * kRecordReportBytes;
    console_.log(LOG_SYSTEM, kStatusLevel,
                 "Allocating memory for build data of %i faces (%i bytes, %.1f MB).\n",
                 elementCount, static_cast<int>(bytes), static_cast<double>(bytes) / 1048576.0);
    Job& first = jobs_[0];
    if (threaded)
        threads_->claim(0);
    first.records.reserve(static_cast<std::size_t>(elementCount));

    // One record per element with its bounds; the tree box grows by all of them.
    console_.log(LOG_SYSTEM, kStatusLevel, "Initializing face build data.\n");
    tree_.box_.setEmpty();
    std::vector<PrimitiveElement*> taken;
    taken.reserve(static_cast<std::size_t>(elementCount));
    for (int i = 0; i < n; i++) {
        PrimitiveSet* set = sets[i];
        if (!set)
            continue;
        (void)set->kind();
        set->rewind();
        const int count = set->count();
        for (int k = 0; k < count; k++) {
            PrimitiveElement* e = set->next();
            if (!e || static_cast<int>(taken.size()) >= elementCount)
                break;
            set->elementAdded(e);
            taken.push_back(e);
            BuildRecord r{e, {}};
            set->getBounds(r.bounds, e);
            // Bounds that hold nothing (or no number) keep the element out of the tree.
            bool usable = !r.bounds.timeEmpty();
            for (int a = 0; a < 3 && usable; a++)
                usable = r.bounds.box.min[a] <= r.bounds.box.max[a];
            if (!usable)
                continue;
            tree_.box_.addBox(r.bounds.box);
            first.records.push_back(r);
        }
    }

    // The node jobs, from the root down, in the inverted cell that every side differs from.
    first.cell = PrimitiveBounds{};
    first.target = &tree_.root_;
    first.depth = 1;
    // Without threads (none could be made) the build runs here. The sets hear of their
    // elements' release once every job has ended.
    const std::exception_ptr failure = threads_->runLogged(
        threaded, console_, kStatusLevel,
        [this] { return entriesMade(); },
        [&taken] {
            for (PrimitiveElement* e : taken)
                e->owner->elementReleased(e);
        });
    threads_.reset();
    jobs_.reset();
    tree_.maxDepth_ = maxDepth_.load();
    if (failure)
        std::rethrow_exception(failure);
    tree_.root_ = treelayout::relayout<SDTree2Layout>(tree_.root_, tree_.nodes_, tree_.entries_);

    console_.log(LOG_SYSTEM, kStatusLevel, "Number of node primitives: %i\n",
                 tree_.entries_.count());
    console_.log(LOG_SYSTEM, kStatusLevel, "Number of tree nodes: %i\n", tree_.nodes_.count());
    console_.log(LOG_SYSTEM, kStatusLevel, "Max tree depth: %i\n", tree_.maxDepth_);
}

void SDTree2::Builder::runJob(int worker) {
    Job& job = jobs_[worker];
    struct Release {
        Job& job;
        ~Release() {
            std::vector<BuildRecord>().swap(job.records);
            std::vector<BuildRecord>().swap(job.spare);
        }
    } release{job};
    buildNode(job.target, job.cell, job.records.data(), static_cast<int>(job.records.size()),
              job.depth, job.spare);
}

void SDTree2::Builder::buildNode(const SDTree2Node** target, const PrimitiveBounds& cell,
                                 BuildRecord* records, int count, int depth,
                                 std::vector<BuildRecord>& spare) {
    if (count < 1 || aborted()) {
        *target = nullptr;
        return;
    }
    noteDepth(depth);

    // Tight bounds of the records, and the sides where they are tighter than the cell.
    PrimitiveBounds tight;
    for (int i = 0; i < count; i++)
        tight.add(records[i].bounds);
    std::uint32_t flags = 0;
    for (int a = 0; a < 3; a++) {
        if (tight.box.min[a] != cell.box.min[a])
            flags |= sideMin(a);
        if (tight.box.max[a] != cell.box.max[a])
            flags |= sideMax(a);
    }
    SDTree2Node* node = tree_.nodes_.newElement();
    *node = SDTree2Node{tight.box, tight.timeStart, tight.timeEnd, flags, 0.0f, 0,
                        nullptr,   nullptr,         nullptr};
    *target = node;

    // Split axis: the longest extent, ties keeping the earlier axis.
    float e[3];
    for (int a = 0; a < 3; a++)
        e[a] = tight.box.max[a] - tight.box.min[a];
    const int axis = kdbuild::longestAxis(e);

    const int maxLevels = tree_.maxLevels_;
    bool leaf = depth > maxLevels || count < tree_.leafThreshold(depth) ||
                e[axis] < tree_.minLeafSize_;
    const float split = (tight.box.min[axis] + tight.box.max[axis]) * 0.5f;
    if (!leaf) {
        int below = 0, above = 0;
        for (int i = 0; i < count; i++) {
            const Box& b = records[i].bounds.box;
            below += b.max[axis] <= split || b.min[axis] < split;
            above += b.max[axis] > split;
        }
        const int factor = 7 - 4 * depth / maxLevels;
        leaf = static_cast<float>(below + above) >=
               static_cast<float>(count * factor) * 0.33333334f;
    }
    if (leaf) {
        SDTree2Entry* entries = tree_.entries_.newElements(count);
        for (int i = 0; i < count; i++) {
            const PrimitiveBounds& b = records[i].bounds;
            const PrimitiveElement* e = records[i].element;
            entries[i] = {e, b.box, b.timeStart, b.timeEnd, e->owner->asksWholeRay()};
        }
        node->entries = entries;
        node->count = count;
        countEntries(count);
        return;
    }
    node->flags = flags | static_cast<std::uint32_t>(axis);
    node->split = split;
    PrimitiveBounds cellBelow = tight, cellAbove = tight;
    cellBelow.box.max[axis] = split;
    cellAbove.box.min[axis] = split;

    // Hand the upper side to an idle builder thread when there is enough work in it.
    int worker = -1;
    if (threads_ && tree_.multithreaded_ && count > kHandOffRecords)
        worker = threads_->claimIdle();
    std::vector<BuildRecord>* upperList = &spare;
    if (worker >= 0) {
        Job& job = jobs_[worker];
        job.records.clear();
        job.records.reserve(static_cast<std::size_t>(count));
        upperList = &job.records;
    }
    std::vector<BuildRecord>& upper = *upperList;
    const std::size_t upperStart = upper.size();

    // Partition: lower records written back from the array's start, upper ones appended, and
    // the ones across the plane cut by their set (which writes the boxes and may leave the
    // time intervals as they came).
    const kdbuild::Partition part = kdbuild::partition(
        records, count, axis, split, upper,
        [](const BuildRecord& r) -> const Box& { return r.bounds.box; },
        [axis, split](const BuildRecord& r, BuildRecord& below, BuildRecord& above) {
            r.element->owner->splitBounds(r.element, axis, split, below.bounds, above.bounds);
            below.bounds.intersect(r.bounds);
            above.bounds.intersect(r.bounds);
        },
        [axis](const BuildRecord& r) { return holdsSomething(r.bounds, axis); },
        [this] { return aborted(); }, kRecordAbortStep);
    const int lowerCount = part.lowerCount;
    const int upperCount = part.upperCount;
    const bool stopped = part.stopped;
    raiseTotal(part.extraParts);
    if (stopped) {
        upper.resize(upperStart);
        if (worker >= 0)
            threads_->release(worker);
        *target = nullptr;
        return;
    }

    if (worker >= 0) {
        Job& job = jobs_[worker];
        job.cell = cellAbove;
        job.target = &node->above;
        job.depth = depth + 1;
        threads_->post(worker);
        buildNode(&node->below, cellBelow, records, lowerCount, depth + 1, spare);
        return;
    }

    buildNode(&node->below, cellBelow, records, lowerCount, depth + 1, spare);
    if (aborted()) {
        spare.resize(upperStart);
        node->above = nullptr;
        return;
    }
    // The upper records come back from the spare list into the front of the array (each
    // record gave at most one of them, so they fit).
    kdbuild::takeBackUpper(spare, upperStart, records);
    buildNode(&node->above, cellAbove, records, upperCount, depth + 1, spare);
}

// ---------------------------------------------------------------------------------------------
// Queries

bool SDTree2::intersectRay(const Point3& origin, const Point3& direction, double tmin,
                           double tmax, float time, TreeHit& hit, int flags, const void* skip,
                           const void* skipCopy) const {
    PrimitivePath path;
    return intersectRay(origin, direction, tmin, tmax, time, hit, flags, skip, path, skipCopy);
}

bool SDTree2::intersectRay(const Point3& origin, const Point3& direction, double tmin,
                           double tmax, float time, TreeHit& hit, int flags, const void* skip,
                           PrimitivePath& path, const void* skipCopy) const {
    hit.t = 1e30;
    if (!root_)
        return false;
    TreeRay ray;
    ray.skip = skip;
    ray.skipCopy = skipCopy;
    ray.time = time;
    ray.hit = &hit;
    ray.flags = flags;
    ray.tmin = ray.initialTmin = tmin;
    ray.tmax = ray.initialTmax = tmax;
    for (int a = 0; a < 3; a++) {
        const double d = direction[a];
        ray.origin[a] = origin[a];
        ray.direction[a] = direction[a];
        if (d < -kZeroDirection) {
            ray.dirClass[a] = kDirNegative;
            ray.inverseDirection[a] = 1.0 / d;
        } else if (d > kZeroDirection) {
            ray.dirClass[a] = kDirPositive;
            ray.inverseDirection[a] = 1.0 / d;
        } else {
            ray.dirClass[a] = kDirZero;
            ray.inverseDirection[a] = 1e18;
        }
    }
    if (!traverse(ray, path))
        return false;
    if (const PrimitiveElement* e = hit.path.last())
        e->owner->hitNotify(ray);
    return true;
}

bool SDTree2::traverse(TreeRay& ray, PrimitivePath& path) const {
    struct Entry {
        const SDTree2Node* node;
        double tmin, tmax;
    };
    Entry stack[kStackSize];
    int top = 0;
    // The elements of sets that ask the whole ray (PrimitiveSet::asksWholeRay) asked so far,
    // by address; a collision only means an element is asked again, for the same answer.
    const PrimitiveElement* asked[kAskedSlots] = {};
    const TreeHit& hit = *ray.hit;
    const SDTree2Node* node = root_;
    bool found = false;
    for (;;) {
        bool visit = node != nullptr && ray.time >= node->timeStart && ray.time <= node->timeEnd;
        if (visit) {
            const std::uint32_t flags = node->flags;
            // The slab operations of SlabTestD, called inline.
            if (visit && (flags & sides(0)))
                visit = slab::slabTestOnAxis<0>(ray.dirClass[0], node->box, ray) != 0;
            if (visit && (flags & sides(1)))
                visit = slab::slabTestOnAxis<1>(ray.dirClass[1], node->box, ray) != 0;
            if (visit && (flags & sides(2)))
                visit = slab::slabTestOnAxis<2>(ray.dirClass[2], node->box, ray) != 0;
        }
        if (visit && hit.t < ray.tmin)
            visit = false;
        if (visit && !node->isLeaf()) {
            const int a = node->axis();
            const double t = (static_cast<double>(node->split) - ray.origin[a]) *
                             ray.inverseDirection[a];
            const SDTree2Node* near;
            const SDTree2Node* far;
            switch (ray.dirClass[a]) {
            case kDirPositive:
                near = node->below;
                far = node->above;
                if (t < ray.tmax) {
                    if (t > ray.tmin) {
                        if (top < kStackSize)
                            stack[top++] = {far, t, ray.tmax};
                        ray.tmax = t;
                        node = near;
                    } else {
                        node = far;
                    }
                } else {
                    node = near;
                }
                continue;
            case kDirNegative:
                near = node->above;
                far = node->below;
                if (t > ray.tmin) {
                    if (t < ray.tmax) {
                        if (top < kStackSize)
                            stack[top++] = {far, t, ray.tmax};
                        ray.tmax = t;
                    }
                    node = near;
                } else {
                    node = far;
                }
                continue;
            default:
                node = node->split <= ray.origin[a] ? node->above : node->below;
                continue;
            }
        }
        if (visit) {
            // A leaf: its elements, asked over the interval widened by a hair.
            const double nodeTmax = ray.tmax;
            ray.tmin = std::max(ray.tmin * kWidenLow, ray.initialTmin);
            ray.tmax = std::min(ray.tmax * kWidenHigh, ray.initialTmax);
            // The parts the ray meets before its hit so far, a chunk at a time: their
            // elements' records (and the line after each, where a set keeps what its test
            // reads first) are asked for before the first is tested, so that their misses
            // overlap. They are asked nearest part first, each only while the ray still meets
            // its part before the hit found so far. An element already asked over the whole
            // ray is passed over.
            const SDTree2Entry* entries = node->entries;
            for (int first = 0; first < node->count; first += kChunk) {
                const int n = std::min(node->count - first, kChunk);
                double whole = std::min(ray.initialTmax, hit.t);
                std::uint64_t met = 0;
                double enter[kChunk];
                for (int i = 0; i < n; i++) {
                    const SDTree2Entry& entry = entries[first + i];
                    if (asked[askedSlot(entry.element)] == entry.element ||
                        !meetsPart(entry, ray, ray.initialTmin, whole, enter[i]))
                        continue;
                    met |= std::uint64_t{1} << i;
                    const char* bytes = reinterpret_cast<const char*>(entry.element);
                    __builtin_prefetch(bytes);
                    __builtin_prefetch(bytes + 64);
                }
                while (met) {
                    int i = __builtin_ctzll(met);
                    for (std::uint64_t rest = met & (met - 1); rest; rest &= rest - 1) {
                        const int k = __builtin_ctzll(rest);
                        if (enter[k] < enter[i])
                            i = k;
                    }
                    met &= ~(std::uint64_t{1} << i);
                    const SDTree2Entry& entry = entries[first + i];
                    const PrimitiveElement* e = entry.element;
                    // Only elements that ask the whole ray are recorded, so a recorded one
                    // is passed over without reading it.
                    const PrimitiveElement*& slot = asked[askedSlot(e)];
                    if (slot == e)
                        continue;
                    if (hit.t < whole) {
                        whole = std::min(ray.initialTmax, hit.t);
                        double again;
                        if (!meetsPart(entry, ray, ray.initialTmin, whole, again))
                            continue;
                    }
                    if (entry.wholeRay)
                        slot = e;
                    if (!path.push(e))
                        continue;
                    if (e->owner->intersect(path, ray))
                        found = true;
                    path.pop();
                }
            }
            if (found && hit.t <= nodeTmax)
                return true;
        }
        if (top == 0)
            return found;
        const Entry& entry = stack[--top];
        node = entry.node;
        ray.tmin = entry.tmin;
        ray.tmax = entry.tmax;
    }
}
