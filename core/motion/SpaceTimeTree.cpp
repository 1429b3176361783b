#include "core/motion/SpaceTimeTree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/FloatSteps.h"
#include "core/geometry/BuildThreads.h"
#include "core/geometry/KdBuild.h"
#include "core/geometry/TreeLayout.h"
#include "core/geometry/TreeSettings.h"

namespace {

constexpr int kStatusLevel = 500;
constexpr int kHandOffRecords = 1500;
constexpr int kRecordAbortStep = 256;
// A build makes at most this many leaf entries per face: where cutting the faces that straddle
// the split planes would go past a subtree's share of them, the subtree stays a leaf. Swept
// faces can otherwise be cut into hundreds of parts each, more than the memory holds.
constexpr long long kMaxPartsPerFace = 64;
// Bytes per face of the build data, as the build reports it.
constexpr long long kRecordReportBytes = 36;
// Components of a mean velocity below this count as 0, and a frame change below the square
// root of kFrameChange2 is not made.
constexpr double kStill = 0.001;
constexpr double kFrameChange2 = 0.00001;

constexpr double kInf = std::numeric_limits<double>::infinity();

float roundDown(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x)
        f = floatStepDown(f);
    return f;
}

float roundUp(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x)
        f = floatStepUp(f);
    return f;
}

// A space-time box in double precision, grown point by point.
struct DBox {
    double min[3] = {kInf, kInf, kInf};
    double max[3] = {-kInf, -kInf, -kInf};
    double tmin = kInf, tmax = -kInf;

    void add(const double p[3], double t) {
        for (int k = 0; k < 3; k++) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
        tmin = std::min(tmin, t);
        tmax = std::max(tmax, t);
    }
    // The smallest float box holding this one; an empty one stays inverted.
    TimeBox rounded() const {
        TimeBox b;
        if (!(tmin <= tmax))
            return b;
        for (int k = 0; k < 3; k++) {
            b.min[k] = roundDown(min[k]);
            b.max[k] = roundUp(max[k]);
        }
        b.tmin = roundDown(tmin);
        b.tmax = roundUp(tmax);
        return b;
    }
};

// The six space-time corners of a face's motion (its triangle at t0, then at t1), taken into
// the frame of velocity v.
struct Corners {
    double p[6][3];
    double t[6];
};

void faceCorners(const MovingFace& f, const float v[3], Corners& c) {
    for (int i = 0; i < 6; i++)
        c.t[i] = i < 3 ? f.t0 : f.t1;
    for (int k = 0; k < 3; k++) {
        const double a0 = f.a[k];
        const double a1 = a0 + f.da[k];
        const double e1 = f.e1[k], e2 = f.e2[k];
        const double e11 = e1 + f.de1[k], e21 = e2 + f.de2[k];
        c.p[0][k] = a0;
        c.p[1][k] = a0 + e1;
        c.p[2][k] = a0 + e2;
        c.p[3][k] = a1;
        c.p[4][k] = a1 + e11;
        c.p[5][k] = a1 + e21;
        for (int i = 0; i < 6; i++)
            c.p[i][k] -= static_cast<double>(v[k]) * c.t[i];
    }
}

// The swept triangle is made of convex combinations of its six corners, so it lies in their
// convex hull, and the part of the hull on one side of a plane is spanned by the corners on that
// side and the points where the segments between two corners cross the plane. keep < 0 keeps
// the side at or below the plane, keep > 0 the side at or above, into `below` and `above`
// (either may be null).
void cutCorners(const Corners& c, int axis, double plane, DBox* below, DBox* above) {
    for (int i = 0; i < 6; i++) {
        const double x = c.p[i][axis];
        if (below && x <= plane)
            below->add(c.p[i], c.t[i]);
        if (above && x >= plane)
            above->add(c.p[i], c.t[i]);
    }
    for (int i = 0; i < 6; i++) {
        for (int j = i + 1; j < 6; j++) {
            const double xi = c.p[i][axis], xj = c.p[j][axis];
            if (!((xi < plane && xj > plane) || (xi > plane && xj < plane)))
                continue;
            const double f = std::clamp((plane - xi) / (xj - xi), 0.0, 1.0);
            double x[3];
            for (int k = 0; k < 3; k++)
                x[k] = c.p[i][k] + (c.p[j][k] - c.p[i][k]) * f;
            x[axis] = plane;
            const double t = c.t[i] + (c.t[j] - c.t[i]) * f;
            if (below)
                below->add(x, t);
            if (above)
                above->add(x, t);
        }
    }
}

// The bounds of the part of the face's motion inside the cell, in the frame of velocity v.
TimeBox reframe(const MovingFace& f, const float v[3], const TimeBox& cell) {
    Corners c;
    faceCorners(f, v, c);
    DBox all;
    for (int i = 0; i < 6; i++)
        all.add(c.p[i], c.t[i]);
    // A plane with every corner on its kept side keeps them all and crosses nothing.
    TimeBox r = all.rounded();
    for (int axis = 0; axis < 3; axis++) {
        if (all.min[axis] < cell.min[axis]) {
            DBox atOrAbove;
            cutCorners(c, axis, cell.min[axis], nullptr, &atOrAbove);
            r.intersect(atOrAbove.rounded());
        }
        if (all.max[axis] > cell.max[axis]) {
            DBox atOrBelow;
            cutCorners(c, axis, cell.max[axis], &atOrBelow, nullptr);
            r.intersect(atOrBelow.rounded());
        }
    }
    r.intersect(cell);
    return r;
}

bool holdsSomething(const TimeBox& b, int axis) {
    return b.tmin <= b.tmax && b.max[axis] >= b.min[axis];
}

} // namespace

// The node fields the depth-first re-layout reads and writes.
struct SpaceTimeLayout {
    static bool isLeaf(const SpaceTimeNode& n) { return n.isLeaf(); }
    static int leafCount(const SpaceTimeNode& n) { return n.faceCount; }
    static const MovingFace* const* leafEntries(const SpaceTimeNode& n) { return n.faces; }
    static void setLeafEntries(SpaceTimeNode& n, const MovingFace* const* e) { n.faces = e; }
    static const SpaceTimeNode* child(const SpaceTimeNode& n, int side) {
        return side == 0 ? n.below : n.above;
    }
    static void setChild(SpaceTimeNode& n, int side, const SpaceTimeNode* c) {
        (side == 0 ? n.below : n.above) = c;
    }
};

struct BuildRecord {
    const MovingFace* face;
    TimeBox box;
};

class SpaceTimeTree::Builder : TreeBuildState {
public:
    Builder(SpaceTimeTree& tree, const Settings& settings, ConsoleRef console)
        : TreeBuildState(console), tree_(tree), s_(settings) {}

    void run(BlockPool<MovingFace>& faces);

private:
    struct Job {
        std::vector<BuildRecord> records;
        std::vector<BuildRecord> spare;
        TimeBox cell;
        float velocity[3] = {0, 0, 0};
        const SpaceTimeNode** target = nullptr;
        int depth = 1;
        long long budget = 0;
    };

    void runJob(int worker);
    bool changeFrame(float velocity[3], const double delta[3], double tlo, double thi,
                     TimeBox& cell, BuildRecord* records, int& count);
    // budget: the most leaf entries the subtree may hold, at least count.
    void buildNode(const SpaceTimeNode** target, const float velocity[3], TimeBox cell,
                   BuildRecord* records, int count, int depth, long long budget,
                   std::vector<BuildRecord>& spare);

    SpaceTimeTree& tree_;
    Settings s_;
    std::unique_ptr<Job[]> jobs_;
};

SpaceTimeTree::SpaceTimeTree() = default;
SpaceTimeTree::~SpaceTimeTree() = default;

void SpaceTimeTree::clear() {
    nodes_.clear();
    entries_.clear();
    std::vector<FaceLanes>().swap(lanes_);
    root_ = nullptr;
    box_.setEmpty();
    maxDepth_ = 0;
}

int SpaceTimeTree::leafThreshold(const Settings& s, int depth) {
    return treesettings::leafThreshold(s.maxLevels, s.faceLevelCoeff, depth);
}

void SpaceTimeTree::build(BlockPool<MovingFace>& faces, const Settings& settings,
                          ConsoleRef console) {
    clear();
    if (faces.count() < 1)
        return;
    Settings s = settings;
    s.maxLevels = treesettings::clampMaxLevels(s.maxLevels);
    s.faceLevelCoeff = treesettings::clampFaceLevelCoeff(s.faceLevelCoeff);
    s.minLeafSize = treesettings::clampMinLeafSize(s.minLeafSize);
    Builder builder(*this, s, console);
    try {
        builder.run(faces);
    } catch (...) {
        clear();
        throw;
    }
}

void SpaceTimeTree::Builder::run(BlockPool<MovingFace>& faces) {
    const int faceCount = faces.count();
    total_ = faceCount;
    console_.setProgress(0);
    console_.setTotal(faceCount);

    // 1. Builder threads: always at least one, even for a single-threaded build.
    threads_ = std::make_unique<BuildThreads>([this](int worker) { runJob(worker); });
    const bool threaded = threads_->startLogged(console_, kStatusLevel, s_.multithreaded);
    jobs_ = std::make_unique<Job[]>(static_cast<std::size_t>(std::max(threads_->count(), 1)));

    const long long bytes = static_cast<long long>(faceCount) * kRecordReportBytes;
    console_.log(LOG_SYSTEM, kStatusLevel,
                 "Allocating memory for build data of %i faces (%i bytes, %.1f MB).\n", faceCount,
                 static_cast<int>(bytes), static_cast<double>(bytes) / 1048576.0);
    Job& first = jobs_[0];
    if (threaded)
        threads_->claim(0);
    first.records.resize(static_cast<std::size_t>(faceCount));

    // 2. One record per face: the box of its six corners and its time interval.
    console_.log(LOG_SYSTEM, kStatusLevel, "Initializing face build data.\n");
    Box& treeBox = tree_.box_;
    treeBox.setEmpty();
    {
        const float still[3] = {0, 0, 0};
        BlockIterator<MovingFace> it = faces.begin();
        for (int i = 0; i < faceCount; i++) {
            const MovingFace* f = it.next();
            Corners c;
            faceCorners(*f, still, c);
            DBox b;
            for (int k = 0; k < 6; k++)
                b.add(c.p[k], c.t[k]);
            BuildRecord& r = first.records[static_cast<std::size_t>(i)];
            r.face = f;
            r.box = b.rounded();
            for (int k = 0; k < 3; k++) {
                treeBox.min[k] = std::min(treeBox.min[k], r.box.min[k]);
                treeBox.max[k] = std::max(treeBox.max[k], r.box.max[k]);
            }
        }
    }

    // 3. The node jobs from the root down, in the all-covering cell.
    first.cell = TimeBox::all();
    first.target = &tree_.root_;
    first.depth = 1;
    first.budget = kMaxPartsPerFace * faceCount;
    // Without threads (none could be made) the build runs here.
    const std::exception_ptr failure = threads_->runLogged(
        threaded, console_, kStatusLevel,
        [this] { return entriesMade(); });
    threads_.reset();
    jobs_.reset();
    tree_.maxDepth_ = maxDepth_.load();
    if (failure)
        std::rethrow_exception(failure);
    tree_.root_ = treelayout::relayout<SpaceTimeLayout>(tree_.root_, tree_.nodes_, tree_.entries_);
    if (s_.lanes)
        tree_.layOutLanes();

    console_.log(LOG_SYSTEM, kStatusLevel, "Number of node faces: %i\n", tree_.entries_.count());
    console_.log(LOG_SYSTEM, kStatusLevel, "Number of tree nodes: %i\n", tree_.nodes_.count());
    console_.log(LOG_SYSTEM, kStatusLevel, "Max tree depth: %i\n", tree_.maxDepth_);
}

void SpaceTimeTree::Builder::runJob(int worker) {
    Job& job = jobs_[worker];
    struct Release {
        Job& job;
        ~Release() {
            std::vector<BuildRecord>().swap(job.records);
            std::vector<BuildRecord>().swap(job.spare);
        }
    } release{job};
    buildNode(job.target, job.velocity, job.cell, job.records.data(),
              static_cast<int>(job.records.size()), job.depth, job.budget, job.spare);
}

void SpaceTimeTree::Builder::buildNode(const SpaceTimeNode** target, const float velocityIn[3],
                                       TimeBox cell, BuildRecord* records, int count, int depth,
                                       long long budget, std::vector<BuildRecord>& spare) {
    if (count < 1 || aborted()) {
        *target = nullptr;
        return;
    }
    noteDepth(depth);

    float velocity[3] = {velocityIn[0], velocityIn[1], velocityIn[2]};
    bool moving = false;

    // Frame change, every fifth level: the mean velocity of the faces' vertices.
    if (s_.framed && depth % 5 == 1) {
        double mean[3] = {0, 0, 0};
        double tlo = kInf, thi = -kInf;
        for (int i = 0; i < count; i++) {
            const MovingFace& f = *records[i].face;
            for (int k = 0; k < 3; k++)
                mean[k] += (3.0 * f.da[k] + f.de1[k] + f.de2[k]) * f.scale;
            tlo = std::min(tlo, static_cast<double>(records[i].box.tmin));
            thi = std::max(thi, static_cast<double>(records[i].box.tmax));
        }
        double delta[3];
        double delta2 = 0.0;
        for (int k = 0; k < 3; k++) {
            mean[k] /= 3.0 * count;
            if (std::fabs(mean[k]) < kStill)
                mean[k] = 0.0;
            else if (static_cast<double>(cell.max[k]) - cell.min[k] < kStill)
                mean[k] = velocity[k];
            delta[k] = mean[k] - velocity[k];
            delta2 += delta[k] * delta[k];
        }
        if (delta2 > kFrameChange2 && tlo <= thi)
            moving = changeFrame(velocity, delta, tlo, thi, cell, records, count);
        if (count < 1) {
            *target = nullptr;
            return;
        }
    }

    // Tight bounds, clipped to the cell.
    TimeBox tight;
    for (int i = 0; i < count; i++)
        tight.add(records[i].box);
    tight.intersect(cell);
    std::uint32_t flags = 0;
    if (moving) {
        flags = kSpaceTimeSides | kSpaceTimeMoving;
    } else {
        for (int k = 0; k < 3; k++) {
            if (tight.min[k] != cell.min[k])
                flags |= 0x10000u << k;
            if (tight.max[k] != cell.max[k])
                flags |= 0x100000u << k;
        }
    }

    SpaceTimeNode* node = tree_.nodes_.newElement();
    *node = SpaceTimeNode{};
    node->box = tight;
    for (int k = 0; k < 3; k++)
        node->velocity[k] = velocity[k];
    node->below = nullptr;
    node->above = nullptr;
    *target = node;

    // Split axis: the longest extent, ties keeping the earlier axis.
    float e[3];
    for (int k = 0; k < 3; k++)
        e[k] = tight.max[k] - tight.min[k];
    const int axis = kdbuild::longestAxis(e);

    bool leaf =
        depth > s_.maxLevels || count < leafThreshold(s_, depth) || e[axis] < s_.minLeafSize;
    const float split = (tight.min[axis] + tight.max[axis]) * 0.5f;
    if (!leaf) {
        int both = 0;
        for (int i = 0; i < count; i++)
            both += (records[i].box.min[axis] <= split) + (records[i].box.max[axis] >= split);
        const int factor = 7 - 4 * depth / s_.maxLevels;
        leaf = static_cast<float>(both) >= static_cast<float>(count * factor) * 0.33333334f ||
               both > budget;
    }
    if (leaf) {
        const MovingFace** faces = tree_.entries_.newElements(count);
        for (int i = 0; i < count; i++)
            faces[i] = records[i].face;
        node->faces = faces;
        node->faceCount = count;
        node->flags = flags | kSpaceTimeLeaf;
        countEntries(count);
        return;
    }
    node->split = split;
    node->flags = flags | static_cast<std::uint32_t>(axis);
    TimeBox cellBelow = tight, cellAbove = tight;
    cellBelow.max[axis] = split;
    cellAbove.min[axis] = split;

    int worker = -1;
    if (threads_ && s_.multithreaded && count > kHandOffRecords)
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
    // the ones across the plane cut in space and time.
    const kdbuild::Partition part = kdbuild::partition(
        records, count, axis, split, upper,
        [](const BuildRecord& r) -> const TimeBox& { return r.box; },
        [&](const BuildRecord& r, BuildRecord& below, BuildRecord& above) {
            Corners c;
            faceCorners(*r.face, velocity, c);
            DBox b, a;
            cutCorners(c, axis, split, &b, &a);
            below.box = b.rounded();
            above.box = a.rounded();
            below.box.intersect(r.box);
            above.box.intersect(r.box);
        },
        [axis](const BuildRecord& r) { return holdsSomething(r.box, axis); },
        [this] { return aborted(); }, kRecordAbortStep);
    const int lowerCount = part.lowerCount;
    const int upperCount = part.upperCount;
    const bool stopped = part.stopped;
    raiseTotal(part.extraParts);
    // Each side's share of the budget in proportion to its records (both covers them, so each
    // share covers its side's records).
    const long long parts = std::max(lowerCount + upperCount, 1);
    const long long budgetBelow = budget * lowerCount / parts;
    const long long budgetAbove = budget - budgetBelow;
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
        for (int k = 0; k < 3; k++)
            job.velocity[k] = velocity[k];
        job.target = &node->above;
        job.depth = depth + 1;
        job.budget = budgetAbove;
        threads_->post(worker);
        buildNode(&node->below, velocity, cellBelow, records, lowerCount, depth + 1, budgetBelow,
                  spare);
        return;
    }

    buildNode(&node->below, velocity, cellBelow, records, lowerCount, depth + 1, budgetBelow,
              spare);
    if (aborted()) {
        spare.resize(upperStart);
        *target = nullptr;
        return;
    }
    kdbuild::takeBackUpper(spare, upperStart, records);
    buildNode(&node->above, velocity, cellAbove, records, upperCount, depth + 1, budgetAbove,
              spare);
}

// Moves the node into the frame velocity + delta when that makes its records' boxes smaller in
// all (the mean of a few faces moving every which way does not). In the new frame a point moves
// by -delta t, so the cell grows by that over the records' times [tlo, thi]; the records are
// bounded again inside the grown cell. The velocity takes the change itself, also where the
// cell is all-covering and its bounds cannot show it. True when the frame changed.
bool SpaceTimeTree::Builder::changeFrame(float velocity[3], const double delta[3], double tlo,
                                         double thi, TimeBox& cell, BuildRecord* records,
                                         int& count) {
    float v[3] = {velocity[0], velocity[1], velocity[2]};
    TimeBox grown = cell;
    for (int k = 0; k < 3; k++) {
        if (std::fabs(delta[k]) <= kStill)
            continue;
        v[k] = static_cast<float>(velocity[k] + delta[k]);
        const double applied = static_cast<double>(v[k]) - velocity[k];
        const double lo = std::min(-applied * tlo, -applied * thi);
        const double hi = std::max(-applied * tlo, -applied * thi);
        if (grown.min[k] > -TimeBox::kAll)
            grown.min[k] = roundDown(grown.min[k] + lo);
        if (grown.max[k] < TimeBox::kAll)
            grown.max[k] = roundUp(grown.max[k] + hi);
    }
    TimeBox wide = grown;
    for (int k = 0; k < 3; k++) {
        wide.min[k] -= (std::fabs(wide.min[k]) + 1.0f) * 0.000001f;
        wide.max[k] += (std::fabs(wide.max[k]) + 1.0f) * 0.000001f;
    }
    std::vector<TimeBox> boxes(static_cast<std::size_t>(count));
    double before = 0.0, after = 0.0;
    for (int i = 0; i < count; i++) {
        const TimeBox& old = records[i].box;
        TimeBox& b = boxes[static_cast<std::size_t>(i)];
        b = reframe(*records[i].face, v, wide);
        for (int k = 0; k < 3; k++) {
            before += static_cast<double>(old.max[k]) - old.min[k];
            if (b.max[k] >= b.min[k])
                after += static_cast<double>(b.max[k]) - b.min[k];
        }
    }
    if (!(after < before))
        return false;
    int kept = 0;
    for (int i = 0; i < count; i++) {
        const TimeBox& b = boxes[static_cast<std::size_t>(i)];
        if (b.timeEmpty() || b.max[0] < b.min[0] || b.max[1] < b.min[1] || b.max[2] < b.min[2])
            continue;
        records[kept++] = {records[i].face, b};
    }
    count = kept;
    cell = grown;
    for (int k = 0; k < 3; k++)
        velocity[k] = v[k];
    return true;
}

void SpaceTimeTree::layOutLanes() {
    constexpr int kLanes = FaceLanes::kLanes;
    // A face's position s in its interval reaches 1 by a few float roundings at the most.
    constexpr double kSizeMargin = 1.0 + 1e-6;
    std::size_t groups = 0;
    BlockIterator<SpaceTimeNode> it = nodes_.begin();
    while (const SpaceTimeNode* n = it.next())
        if (n->isLeaf())
            groups += static_cast<std::size_t>((n->faceCount + kLanes - 1) / kLanes);
    lanes_.assign(groups, FaceLanes{});
    std::size_t next = 0;
    it = nodes_.begin();
    while (SpaceTimeNode* n = it.next()) {
        if (!n->isLeaf())
            continue;
        n->lanes = &lanes_[next];
        for (int i = 0; i < n->faceCount; i += kLanes) {
            FaceLanes& g = lanes_[next++];
            for (int k = 0; k < kLanes; k++) {
                g.t0[k] = 1.0f; // an empty interval past the last face
                g.t1[k] = 0.0f;
            }
            for (int k = 0; k < kLanes && i + k < n->faceCount; k++) {
                const MovingFace& f = *n->faces[i + k];
                double sizes[3] = {0, 0, 0};
                for (int c = 0; c < 3; c++) {
                    sizes[0] += std::fabs(double(f.a[c])) + std::fabs(double(f.da[c]));
                    sizes[1] += std::fabs(double(f.e1[c])) + std::fabs(double(f.de1[c]));
                    sizes[2] += std::fabs(double(f.e2[c])) + std::fabs(double(f.de2[c]));
                }
                g.sizeA[k] = roundUp(sizes[0] * kSizeMargin);
                g.sizeE1[k] = roundUp(sizes[1] * kSizeMargin);
                g.sizeE2[k] = roundUp(sizes[2] * kSizeMargin);
                for (int c = 0; c < 3; c++) {
                    g.a[c][k] = f.a[c];
                    g.e1[c][k] = f.e1[c];
                    g.e2[c][k] = f.e2[c];
                    g.da[c][k] = f.da[c];
                    g.de1[c][k] = f.de1[c];
                    g.de2[c][k] = f.de2[c];
                }
                g.t0[k] = f.t0;
                g.t1[k] = f.t1;
                g.scale[k] = f.scale;
            }
        }
    }
}

bool SpaceTimeRay::set(const Point3& o, const Point3& d, double& length) {
    length = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y +
                       static_cast<double>(d.z) * d.z);
    if (!(length > 0.0) || !std::isfinite(length) || !o.isFinite())
        return false;
    for (int k = 0; k < 3; k++) {
        origin[k] = o[k];
        dir[k] = d[k] / length;
        if (dir[k] > 1e-12) {
            inverse[k] = 1.0 / dir[k];
            dirClass[k] = 0;
        } else if (dir[k] < -1e-12) {
            inverse[k] = 1.0 / dir[k];
            dirClass[k] = 1;
        } else {
            inverse[k] = 1e18;
            dirClass[k] = 2;
        }
    }
    return true;
}
