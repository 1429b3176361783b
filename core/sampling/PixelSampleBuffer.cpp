/*
 * Computes the pixels of one image region in a grown rectangle of records. setup lays the records
 * out, the base pass traces n x n samples per pixel and accumulate adds each to its own pixel and,
 * weighted, to the neighbours its taps reach; writeRegion then divides the sums by their weights,
 * while mark lists the pixels that differ from a neighbour. In a shared pass the threads claim
 * rows through an atomic counter, but the region's own thread alone adds samples into the records.
 * It adds them in row order, because floating-point sums and nearest-sample ties depend on the
 * order of adding.
 */
#include "core/sampling/PixelSampleBuffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/qmc/RadicalInverse.h"
#include "core/sampling/ImageSamplerBase.h"
#include "core/render/RayContext.h"
#include "core/sampling/RegionSampling.h"

namespace {

// Where a sample's G-buffer values go when it is the nearest one seen so far.
void takeIfNearer(SampleResult& acc, const SampleResult& s, float sx, float sy) {
    // The stored distance is squared, so no root is needed. With <= an equally near later sample
    // replaces the earlier one, which makes the outcome depend on the order of the calls.
    const float dx = acc.x - sx, dy = acc.y - sy;
    const float d2 = dx * dx + dy * dy;
    if (d2 <= acc.distance) {
        acc.distance = d2;
        acc.takeNearestValues(s);
    }
}

// Pixel (3, 7) gets the centre (3.5, 7.5), the point from which takeIfNearer measures.
SampleResult freshAccumulator(int x, int y) {
    SampleResult a = SampleResult::empty();
    a.x = x + 0.5f;
    a.y = y + 0.5f;
    return a;
}

// The relative offsets of the neighbours an edge test compares, edge neighbours first.
constexpr int kNeighbours[8][2] = {{0, -1},  {0, 1},  {-1, 0}, {1, 0},
                                   {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

} // namespace

void PixelSampleBuffer::setup(int x0, int y0, int x1, int y1, RegionSampling& s,
                              const EdgeTest* edge) {
    // The base table must be built by now, since its R sets the margin. A region from 0 to 32 with
    // R = 2 grows to -2 .. 34, which makes ewidth 36, so record coordinates can be negative.
    sampling = &s;
    edgeTest = edge;
    const int r = baseTable->R;
    ex0 = x0 - r;
    ey0 = y0 - r;
    ex1 = x1 + r;
    ey1 = y1 + r;
    ewidth = ex1 - ex0;
    eheight = ey1 - ey0;
    // Widened before the multiplication, so that the product is not formed in int.
    const std::int64_t needed = static_cast<std::int64_t>(ewidth) * eheight;
    if (needed > capacity) {
        // The old arrays go first, so that old and new are never held together. Nothing needs
        // copying, as the loop below rewrites every record in use.
        records.reset();
        refineList.reset();
        nextRefineList.reset();
        capacity = needed;
        records = std::make_unique<PixelRecord[]>(capacity);
        // One slot per record is enough for a list, because mark flags a pixel when it appends it
        // and skips flagged ones.
        if (fineTable) {
            refineList = std::make_unique<PixelRecord*[]>(capacity);
            nextRefineList = std::make_unique<PixelRecord*[]>(capacity);
        }
    }
    // The walk is row by row, the same layout that record() computes from x and y.
    PixelRecord* p = records.get();
    for (int y = ey0; y < ey1; y++) {
        for (int x = ex0; x < ex1; x++, p++) {
            p->x = x;
            p->y = y;
            p->flags = 0;
            p->filtered = freshAccumulator(x, y);
            p->filteredWeight = 0;
            p->own = freshAccumulator(x, y);
            p->ownCount = 0;
        }
    }
}

// The sample counts once, unweighted, in its own pixel's sums, and also reaches that pixel's
// filtered sums through the tap with dx = dy = 0. The two sums serve different readers: mark
// compares the first, writeRegion outputs the second.
void PixelSampleBuffer::accumulate(PixelRecord& p, const SampleResult& s,
                                   std::span<const FilterTap> taps, float sx, float sy) {
    p.own.colour += s.colour;
    p.own.transparency += s.transparency;
    p.own.unclamped += s.unclamped;
    takeIfNearer(p.own, s, sx, sy);
    p.ownCount++;
    for (const FilterTap& tap : taps) {
        const int tx = p.x + tap.dx, ty = p.y + tap.dy;
        // Records in the margin therefore end with incomplete filtered sums. Pixels of the region
        // itself do not, since every pixel within R of them is sampled too.
        if (!inside(tx, ty))
            continue;
        PixelRecord& t = *record(tx, ty);
        t.filtered.colour += s.colour * tap.weight;
        t.filtered.transparency += s.transparency * tap.weight;
        t.filtered.unclamped += s.unclamped * tap.weight;
        // A zero-weight tap still hands on the G-buffer values of a nearer sample.
        takeIfNearer(t.filtered, s, sx, sy);
        t.filteredWeight += tap.weight;
    }
}

void PixelSampleBuffer::traceSample(RegionSampling& sampling, int x, int y, int k,
                                    const FilterTable& table, PlacedSample& out) const {
    // Works only on its arguments and on members that stay fixed during the pass, so helpers can
    // call it on the owner's buffer with their own sampling.
    const int n = table.n;
    const int count = n * n;
    RayContext& rc = *sampling.context;
    // Has to come first: it sets the qmcOffset read below and resets qmcDimension to 0, which
    // would undo the later assignment of 1.
    sampling.prepare(x, y, k, count);
    float su, sv;
    if (!rand) {
        // With n = 4, k = 6 falls in column 2, row 1: su = 0.625, sv = 0.375, and the list index
        // is k itself.
        su = (k % n + 0.5f) / n;
        sv = (k / n + 0.5f) / n;
        out.list = k;
    } else {
        // Here k runs along x in steps of 1 / count, while y comes from the radical inverse of the
        // offset plus k. The sum is unsigned, so it wraps instead of overflowing.
        su = (k + 0.5f) / count;
        sv = static_cast<float>(radicalInverse(
            static_cast<std::uint32_t>(rc.ray.qmc.qmcOffset) + static_cast<std::uint32_t>(k), 0));
        rc.ray.qmc.qmcDimension = 1;
        // The position need not be a cell centre, so the tap list of the cell containing it is
        // used. The clamp matters when a value just under 1 rounds to 1.0f: with n = 4 that would
        // give cell 4, past the last one.
        const int col = std::min(n - 1, static_cast<int>(n * su));
        const int row = std::min(n - 1, static_cast<int>(n * sv));
        out.list = col + n * row;
    }
    out.sx = x + su;
    out.sy = y + sv;
    sampling.trace(out.sx, out.sy, out.s);
}

void PixelSampleBuffer::samplePixel(PixelRecord& p, const FilterTable& table) {
    const int count = table.n * table.n;
    for (int k = 0; k < count; k++) {
        PlacedSample t;
        traceSample(*sampling, p.x, p.y, k, table, t);
        accumulate(p, t.s, table.list(t.list), t.sx, t.sy);
    }
}

bool PixelSampleBuffer::sampleRow(int y) {
    for (int x = ex0; x < ex1; x++) {
        samplePixel(*record(x, y), *baseTable);
        // Polled after each pixel's samples, so an aborted row is left partly added to the
        // records.
        if (sampling->console.getAbort())
            return false;
    }
    return !sampling->console.getAbort();
}

bool PixelSampleBuffer::basePass(BasePassSharing* sharing) {
    if (sharing)
        return sharedBasePass(*sharing);
    for (int y = ey0; y < ey1; y++)
        if (!sampleRow(y))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Shared base passes

// A base pass in progress, open to helpers. Rows are the grown area's, counted from its top.
class BasePassShare {
public:
    enum RowState : std::uint8_t {
        // Has to be 0, the value make_unique gives every element of the state array.
        kPending = 0, // not taken, or being traced
        kStored = 1,  // traced into stored[row]
        kDropped = 2, // given up by a helper (abort, stop or failure): the owner traces it
    };

    explicit BasePassShare(const PixelSampleBuffer& b)
        : buffer(b), rows(b.eheight),
          rowSamples(static_cast<std::size_t>(b.ewidth) *
                     static_cast<std::size_t>(b.baseTable->n * b.baseTable->n)),
          state(std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(rows))),
          stored(static_cast<std::size_t>(rows)) {}

    // Rows nobody has taken yet.
    int left() const { return rows - std::min(next.load(std::memory_order_relaxed), rows); }
    // For the thread that claimed the row only. The vector is never resized, so threads can fill
    // different slots without a lock.
    PlacedSample* storeRow(int row) {
        auto& slot = stored[static_cast<std::size_t>(row)];
        slot = std::make_unique<PlacedSample[]>(rowSamples);
        return slot.get();
    }
    // The acquire pairs with the release in publish: an owner that sees kStored also sees the
    // samples written before it.
    RowState rowState(int row) const {
        return static_cast<RowState>(
            state[static_cast<std::size_t>(row)].load(std::memory_order_acquire));
    }
    // A helper's row is ready for the owner (stored or dropped); wakes the owner.
    void publish(int row, RowState s) {
        state[static_cast<std::size_t>(row)].store(s, std::memory_order_release);
        published.fetch_add(1, std::memory_order_release);
        published.notify_all();
    }

    const PixelSampleBuffer& buffer;
    const int rows;
    const std::size_t rowSamples;
    // Can run past rows, because a thread that finds no row left has still added one; left()
    // clamps it.
    std::atomic<int> next{0}; // the next row to take
    std::unique_ptr<std::atomic<std::uint8_t>[]> state;
    std::vector<std::unique_ptr<PlacedSample[]>> stored;
    std::atomic<std::uint32_t> published{0};
    std::atomic<bool> stop{false}; // the owner has left the pass: helpers give up their rows
    int helpers = 0;               // under the sharing's lock
};

// A false result leaves out only partly filled, so the row must not be added. The owner passes no
// share, as it is the one that sets stop.
bool PixelSampleBuffer::traceRow(int y, RegionSampling& s, PlacedSample* out,
                                 const BasePassShare* share) const {
    const int count = baseTable->n * baseTable->n;
    for (int x = ex0; x < ex1; x++) {
        for (int k = 0; k < count; k++)
            traceSample(s, x, y, k, *baseTable, *out++);
        if (s.console.getAbort() || (share && share->stop.load(std::memory_order_relaxed)))
            return false;
    }
    return true;
}

void PixelSampleBuffer::addRow(int y, const PlacedSample* row) {
    const int count = baseTable->n * baseTable->n;
    // Must walk pixels and samples in the order traceRow wrote them, which is also the order of
    // sampleRow.
    for (int x = ex0; x < ex1; x++) {
        PixelRecord& p = *record(x, y);
        for (int k = 0; k < count; k++, row++)
            accumulate(p, row->s, baseTable->list(row->list), row->sx, row->sy);
    }
}

// Each round adds all finished rows that are next in order, then claims another row, and waits
// only when none is left to claim. If a helper holds row 0, the owner traces row 1 into the store
// and adds it once row 0 is in.
bool PixelSampleBuffer::sharedBasePass(BasePassSharing& sharing) {
    BasePassShare share(*this);
    sharing.open(share);
    // However the pass ends, no helper works on it once it is gone.
    struct Closing {
        BasePassSharing& sharing;
        BasePassShare& share;
        ~Closing() {
            // Raised before close waits, so helpers give up after their current pixel instead of
            // finishing the row. The guard is declared after share and so runs while share still
            // exists.
            share.stop.store(true, std::memory_order_relaxed);
            sharing.close(share);
        }
    } closing{sharing, share};

    int added = 0; // rows added into the records, in order
    for (;;) {
        for (; added < share.rows; added++) {
            const BasePassShare::RowState s = share.rowState(added);
            if (s == BasePassShare::kPending)
                break;
            if (s == BasePassShare::kStored) {
                addRow(ey0 + added, share.stored[static_cast<std::size_t>(added)].get());
                // Freed as soon as it is added, so only rows waiting for an earlier one take up
                // memory.
                share.stored[static_cast<std::size_t>(added)].reset();
            } else if (!sampleRow(ey0 + added)) {
                return false;
            }
        }
        if (added == share.rows)
            return true;
        const int row = share.next.fetch_add(1, std::memory_order_relaxed);
        if (row < share.rows) {
            if (row == added) {
                // Every row above is in: added at once, as without helpers.
                if (!sampleRow(ey0 + row))
                    return false;
                added++;
            } else {
                if (!traceRow(ey0 + row, *sampling, share.storeRow(row), nullptr))
                    return false;
                // Relaxed is enough, since the owner both writes and reads this row's state.
                share.state[static_cast<std::size_t>(row)].store(BasePassShare::kStored,
                                                                 std::memory_order_relaxed);
            }
            continue;
        }
        // Every row is taken: wait for the helpers' rows.
        const std::uint32_t seen = share.published.load(std::memory_order_acquire);
        // The counter is read before the state. A row published after this check has changed the
        // counter from seen, so the wait returns at once and no wake-up is lost.
        if (share.rowState(added) == BasePassShare::kPending)
            share.published.wait(seen, std::memory_order_acquire);
    }
}

void BasePassSharing::open(BasePassShare& share) {
    std::lock_guard<std::mutex> hold(lock_);
    open_.push_back(&share);
}

void BasePassSharing::close(BasePassShare& share) {
    std::unique_lock<std::mutex> hold(lock_);
    // Taken off the list first, so no new helper can join while the wait below lets go of the
    // lock.
    open_.erase(std::remove(open_.begin(), open_.end(), &share), open_.end());
    left_.wait(hold, [&] { return share.helpers == 0; });
}

bool BasePassSharing::help(Orvo& core) {
    BasePassShare* share = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        int most = 0;
        for (BasePassShare* s : open_) {
            const int left = s->left();
            if (left > most && !s->stop.load(std::memory_order_relaxed)) {
                most = left;
                share = s;
            }
        }
        if (!share)
            return false;
        // Counted under the same lock as the search, so close cannot miss this helper and let the
        // share be destroyed.
        share->helpers++;
    }
    struct Leaving {
        BasePassSharing& sharing;
        BasePassShare& share;
        ~Leaving() {
            // The decrement is the helper's last use of the share; once the lock is released the
            // owner may destroy it.
            std::lock_guard<std::mutex> hold(sharing.lock_);
            share.helpers--;
            sharing.left_.notify_all();
        }
    } leaving{*this, *share};
    // A row this helper took is handed back, traced or not, also when tracing it throws.
    struct Handing {
        BasePassShare& share;
        int row;
        BasePassShare::RowState state = BasePassShare::kDropped;
        ~Handing() { share.publish(row, state); }
    };

    RegionSampling sampling(core);
    const PixelSampleBuffer& buffer = share->buffer;
    while (!share->stop.load(std::memory_order_relaxed)) {
        const int row = share->next.fetch_add(1, std::memory_order_relaxed);
        if (row >= share->rows)
            break;
        // Set up straight after the claim, because the owner would wait forever for a claimed row
        // that is never published.
        Handing handing{*share, row};
        if (!buffer.traceRow(buffer.ey0 + row, sampling, share->storeRow(row), share))
            break;
        handing.state = BasePassShare::kStored;
    }
    return true;
}

void PixelSampleBuffer::writeRegion(OVRegionData& region) const {
    for (int y = region.y0; y < region.y1; y++) {
        for (int x = region.x0; x < region.x1; x++) {
            const PixelRecord& r =
                records[static_cast<std::ptrdiff_t>(y - ey0) * ewidth + (x - ex0)];
            const float w = r.filteredWeight;
            Color c, t, u;
            // A pixel with almost no total weight keeps default colours instead of being divided
            // by nearly zero. The test uses the magnitude, so a negative sum still normalises.
            if (std::fabs(w) > 1e-12f) {
                const float inv = 1.0f / w;
                c = r.filtered.colour * inv;
                t = r.filtered.transparency * inv;
                u = r.filtered.unclamped * inv;
            }
            writeRegionPixel(region, x, y, r.filtered, c, t, u);
        }
    }
}

// Needs the EdgeTest given to setup. Only this pixel is flagged, not the neighbour it differs
// from, which has to be passed to mark itself.
void PixelSampleBuffer::mark(PixelRecord** list, int& count, int x, int y) {
    if (!inside(x, y))
        return;
    PixelRecord& p = *record(x, y);
    if (p.flags & PixelRecord::kMarked)
        return;
    // A pixel without samples gets a factor of 0 rather than a division by zero.
    const float inv = p.ownCount ? 1.0f / p.ownCount : 0.0f;
    const Color pc = p.own.colour * inv, pt = p.own.transparency * inv;
    for (const auto& d : kNeighbours) {
        const int nx = x + d[0], ny = y + d[1];
        if (!inside(nx, ny))
            continue;
        const PixelRecord& q = *record(nx, ny);
        const float qinv = q.ownCount ? 1.0f / q.ownCount : 0.0f;
        // 1 for the edge neighbours, 2 for the diagonal ones.
        const float g = static_cast<float>(d[0] * d[0] + d[1] * d[1]);
        if (edgeTest->differ(p.own, pc, pt, q.own, q.own.colour * qinv, q.own.transparency * qinv,
                             g)) {
            p.flags |= PixelRecord::kMarked;
            list[count++] = &p;
            return;
        }
    }
}
