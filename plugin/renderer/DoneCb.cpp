/*
 * Moves finished render regions into the host bitmap and draws marks on regions that are just
 * starting. A region record comes in with unclipped coordinates; its rows are mapped to bitmap
 * rows, its columns are cut to the bitmap, and each row is converted to 16-bit pixels and to the
 * G-buffer channels the bitmap has. One mutex covers the bitmap, its channels and the shared row
 * buffer, and the private helpers expect their caller to hold it. Window refreshes are made after
 * the lock is dropped.
 */
#include "plugin/renderer/DoneCb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/Console.h"
#include "common/records/OVRegionData.h"
#include "host/core/Box.h"
#include "host/render/Bitmap.h"
#include "host/render/GBuffer.h"
#include "platform/ParallelBlocks.h"

namespace {

constexpr BMM_Color_64 kWhite{65535, 65535, 65535, 65535};
constexpr BMM_Color_64 kBlack{0, 0, 0, 0};

// floor(clamp(v, 0, 1) x scale); a non-finite value counts as 0 (NaN) or as its clamp (inf).
int quantise(float v, float scale) {
    // The test is negated because NaN fails every comparison, so NaN takes this branch along with
    // the negatives.
    if (!(v >= 0.0f))
        return 0;
    // The result is cut, not rounded: 0.5 at scale 255 is 127.5 and becomes 127.
    return static_cast<int>(std::floor(std::min(v, 1.0f) * scale));
}

// floor(clamp(c x 65535, 0, 65535)).
std::uint16_t toPixel(float c) {
    if (!(c > 0.0f))
        return 0;
    // The clamp comes before the cast because converting a float beyond the 16-bit range is
    // undefined.
    return static_cast<std::uint16_t>(std::floor(std::min(c * 65535.0f, 65535.0f)));
}

// 1 - mean transparency, the pixel's coverage in [0, 1].
float opacity(const Color& tr) {
    // Transparency (0.2, 0.4, 0.6) has mean 0.4 and gives 0.6. Inputs outside [0, 1] can push the
    // result out of range; callers pass it through quantise, which clamps it.
    return 1.0f - (tr.r + tr.g + tr.b) / 3.0f;
}

// The G-buffer channel of the bitmap as an array of T, or null without it.
template <class T> T* channel(BitmapStorage* storage, std::uint32_t chan) {
    GBufElemType type;
    void* p = storage->GetChannel(chan, type);
    // The element size must match T, otherwise indexing the channel as T would step through it
    // wrongly; a mismatch is treated like an absent channel.
    return p && GBufferChannelSize(chan) == int(sizeof(T)) ? static_cast<T*>(p) : nullptr;
}

// True when the record's size agrees with its corners and its pixels fit its capacity, which keeps
// (y - y0) * width + (x - x0) inside the buffers. The product is taken in 64 bits: 50000 x 50000
// would overflow an int. An empty region passes.
bool holdsRegion(const OVRegionData& r) {
    return r.width >= 0 && r.height >= 0 && r.x1 - r.x0 == r.width && r.y1 - r.y0 == r.height &&
           static_cast<long long>(r.width) * r.height <= r.capacity;
}

} // namespace

DoneCb::DoneCb(Bitmap* bitmap, int netRender, int fieldMask, Console* console, int inMtlEdit,
               bool marksFinal)
    : bitmap_(bitmap), storage_(bitmap ? bitmap->Storage() : nullptr), netRender_(netRender),
      fieldMask_(fieldMask), console_(console), inMtlEdit_(inMtlEdit), marksFinal_(marksFinal) {
    // Without a bitmap the sizes stay 0 and the row buffer empty, and the later methods rely on
    // that. The sizes are read once, so the storage must keep its dimensions while this object
    // lives.
    if (storage_) {
        storageWidth_ = storage_->Width();
        storageHeight_ = storage_->Height();
        rowBuffer_.resize(static_cast<std::size_t>(storageWidth_));
    }
}

int DoneCb::bitmapRow(int r) const {
    // Region row 3 goes to bitmap row 6 in the even field, to 7 in the odd field and to 3 in a
    // whole frame.
    switch (fieldMask_) {
    case kFieldEven:
        return 2 * r;
    case kFieldOdd:
        return 2 * r + 1;
    default:
        return r;
    }
}

void DoneCb::regionStarted(OVRegionData* region) {
    if (!region || inMtlEdit_ || !storage_)
        return;
    if (fieldMask_ == kFieldFrame) {
        std::lock_guard<std::mutex> hold(lock_);
        drawMarks(*region);
    }
    if (!netRender_) {
        // Box2 takes inclusive corners, hence the - 1 on the exclusive x1 and y1; a region without
        // pixels gives an empty box and no refresh.
        const Box2 rect(region->x0, region->y0, region->x1 - 1, region->y1 - 1);
        if (!rect.IsEmpty())
            bitmap_->RefreshWindow(&rect);
        return;
    }
    if (fieldMask_ == kFieldFrame) {
        std::lock_guard<std::mutex> hold(lock_);
        // This runs after drawMarks, so the colours read back include the marks.
        readBack(*region);
    }
}

void DoneCb::drawMarks(const OVRegionData& r) {
    const int x0 = r.x0, x1 = r.x1, y0 = r.y0, y1 = r.y1;
    // Corner ticks are at most 5 rows long and at most half the height, so upper and lower ticks
    // do not meet in the middle: height 20 gives 5, height 6 gives 3.
    const int n = std::min((y1 - y0) / 2, 5);
    // Each mark pixel is written only inside the region and the bitmap.
    const auto put = [&](int x, int y, const BMM_Color_64& c) {
        if (x >= x0 && x < x1 && y >= y0 && y < y1 && x >= 0 && x < storageWidth_ && y >= 0 &&
            y < storageHeight_)
            storage_->PutPixels(x, y, 1, &c);
    };
    // White frame rows and corner ticks.
    for (int x = x0; x < x1; x++) {
        put(x, y0, kWhite);
        put(x, y1 - 1, kWhite);
    }
    for (int i = 0; i < n; i++) {
        put(x0, y0 + i, kWhite);
        put(x1 - 1, y0 + i, kWhite);
        put(x0, y1 - 1 - i, kWhite);
        put(x1 - 1, y1 - 1 - i, kWhite);
    }
    // Black inner rows and ticks, so the marks show on a white image too.
    for (int x = x0 + 1; x < x1 - 1; x++) {
        put(x, y0 + 1, kBlack);
        put(x, y1 - 2, kBlack);
    }
    // The black ticks begin one row in and end before the white ones: with n = 5 they cover
    // offsets 1 to 3, and with n of 2 or less there are none.
    for (int i = 1; i <= n - 2; i++) {
        put(x0 + 1, y0 + i, kBlack);
        put(x1 - 2, y0 + i, kBlack);
        put(x0 + 1, y1 - 1 - i, kBlack);
        put(x1 - 2, y1 - 1 - i, kBlack);
    }
}

// Caller holds the lock, as the shared row buffer is used. Region rows are taken as bitmap rows
// without mapping, so this fits whole frames only.
void DoneCb::readBack(OVRegionData& r) {
    if (!r.color || !holdsRegion(r))
        return;
    const int cx0 = std::max(r.x0, 0), cx1 = std::min(r.x1, storageWidth_);
    if (cx0 >= cx1)
        return;
    for (int y = std::min(r.y1, storageHeight_) - 1; y >= std::max(r.y0, 0); y--) {
        storage_->GetLinearPixels(cx0, y, cx1 - cx0, &rowBuffer_[static_cast<std::size_t>(cx0)]);
        for (int x = cx0; x < cx1; x++) {
            const BMM_Color_64& p = rowBuffer_[static_cast<std::size_t>(x)];
            constexpr float kScale = 1.5259022e-5f; // 1 / 65535
            // The index uses the uncut width and origin, so cut columns still count: with x0 = -2,
            // y0 = 0 and width 10, bitmap pixel (0, 1) is entry 12.
            r.color[static_cast<std::size_t>((y - r.y0) * r.width + (x - r.x0))] =
                Color(p.r * kScale, p.g * kScale, p.b * kScale);
        }
    }
}

void DoneCb::regionDone(OVRegionData* region) {
    write(region, false);
}

void DoneCb::regionFinal(OVRegionData* region) {
    write(region, marksFinal_);
}

void DoneCb::write(OVRegionData* region, bool final) {
    if (!region)
        return;
    const OVRegionData& r = *region;
    if (console_)
        Console::setMarkerf(__LINE__, "ORender",
                            "DoneCb::regionDone(), copying region (%i,%i)-(%i,%i) to frame buffer",
                            r.x0, r.y0, r.x1, r.y1);
    if (storage_ && holdsRegion(r)) {
        // First and last bitmap rows hit, for the refresh below. Odd-field rows 10 to 12 land on
        // 21, 23 and 25, so the refresh spans 21 to 25, including the other field's rows between.
        int first = -1, last = -1;
        for (int row = r.y0; row < r.y1; row++) {
            const int b = bitmapRow(row);
            if (b < 0 || b >= storageHeight_)
                continue;
            if (first < 0)
                first = b;
            last = b;
        }
        {
            // Held by this thread for the whole parallel copy. The blocks must not lock it
            // themselves, since a std::mutex is not recursive.
            std::lock_guard<std::mutex> hold(lock_);
            // A whole frame (from the distributed-rendering manager) is copied on every
            // processor; rows are independent, each block has a row buffer of its own.
            constexpr std::size_t kLeastRows = 64;
            // holdsRegion has ruled out a negative row count, which would wrap to a huge size
            // here.
            platform::forEachBlock(std::size_t(r.y1 - r.y0), kLeastRows,
                                   [&](std::size_t from, std::size_t to) {
                std::vector<BMM_Color_64> own;
                BMM_Color_64* buffer = rowBuffer_.data();
                // Only the block that starts at row 0 may use the member buffer; the others would
                // overwrite its pixels while it is in use.
                if (from != 0) {
                    own.resize(rowBuffer_.size());
                    buffer = own.data();
                }
                for (int row = r.y0 + int(from); row < r.y0 + int(to); row++)
                    if (const int b = bitmapRow(row);
                        b >= 0 && b < storageHeight_ && !bitmap_->RowFinal(b))
                        copyRow(r, row, b, buffer);
            });
            // Marking follows the copy, since rows marked first could be skipped by the loop
            // above. A field is marked row by row because its bitmap rows are not adjacent.
            if (final && fieldMask_ == kFieldFrame)
                bitmap_->MarkFinal(r.x0, r.y0, r.x1, r.y1);
            else if (final)
                for (int row = r.y0; row < r.y1; row++)
                    bitmap_->MarkFinal(r.x0, bitmapRow(row), r.x1, bitmapRow(row) + 1);
        }
        // Still -1 when every row fell outside the bitmap, and then there is nothing to refresh.
        if (first >= 0) {
            const Box2 rect(r.x0, first, r.x1 - 1, last);
            if (!rect.IsEmpty())
                bitmap_->RefreshWindow(&rect);
        }
    }
    if (console_)
        Console::setMarker(__LINE__, "ORender", "DoneCb::regionDone(), finished copying region");
}

void DoneCb::copyRow(const OVRegionData& r, int row, int b) {
    copyRow(r, row, b, rowBuffer_.data());
}

void DoneCb::copyRow(const OVRegionData& r, int row, int b, BMM_Color_64* rowBuffer) {
    // With no storage the width is 0, so the span is empty and the method returns before storage_
    // is used.
    const int cx0 = std::max(r.x0, 0), cx1 = std::min(r.x1, storageWidth_);
    if (cx0 >= cx1 || b < 0 || b >= storageHeight_)
        return;
    const std::size_t k0 = static_cast<std::size_t>(row - r.y0) * static_cast<std::size_t>(r.width);
    const auto k = [&](int x) { return k0 + static_cast<std::size_t>(x - r.x0); };
    // Channels are whole-bitmap arrays, row after row: at width 640, column 5 of row 2 is element
    // 1285.
    const auto g = [&](int x) {
        return static_cast<std::size_t>(x) +
               static_cast<std::size_t>(storageWidth_) * static_cast<std::size_t>(b);
    };

    if (r.color && r.transparency) {
        for (int x = cx0; x < cx1; x++) {
            const Color& c = r.color[k(x)];
            rowBuffer[static_cast<std::size_t>(x)] = {
                toPixel(c.r), toPixel(c.g), toPixel(c.b),
                static_cast<std::uint16_t>(quantise(opacity(r.transparency[k(x)]), 65535.0f))};
        }
    }

    // A channel the bitmap has but the record lacks is filled with a neutral value, here a very
    // distant depth and zero in those below, so old values do not remain. Coverage is the
    // exception: without transparency it is left untouched.
    if (float* z = channel<float>(storage_, GB_CHAN_Z))
        for (int x = cx0; x < cx1; x++)
            z[g(x)] = r.z ? r.z[k(x)] : -1.0e30f;
    if (auto* real = channel<std::uint32_t>(storage_, GB_CHAN_REALPIX))
        for (int x = cx0; x < cx1; x++)
            real[g(x)] = PackRealPixel(r.unclampedColor ? r.unclampedColor[k(x)] : Color(0, 0, 0));
    if (auto* mtl = channel<std::uint8_t>(storage_, GB_CHAN_MTL_ID))
        for (int x = cx0; x < cx1; x++)
            mtl[g(x)] = r.mtlId ? static_cast<std::uint8_t>(r.mtlId[k(x)] & 0xFF) : 0;
    if (auto* col = channel<Color24>(storage_, GB_CHAN_COLOR))
        for (int x = cx0; x < cx1; x++) {
            const Color c = r.mtlColor ? r.mtlColor[k(x)] : Color(0, 0, 0);
            col[g(x)] = {static_cast<std::uint8_t>(quantise(c.r, 255.0f)),
                         static_cast<std::uint8_t>(quantise(c.g, 255.0f)),
                         static_cast<std::uint8_t>(quantise(c.b, 255.0f))};
        }
    if (auto* tr = channel<Color24>(storage_, GB_CHAN_TRANSP))
        for (int x = cx0; x < cx1; x++) {
            const Color c = r.mtlTransparency ? r.mtlTransparency[k(x)] : Color(0, 0, 0);
            tr[g(x)] = {static_cast<std::uint8_t>(quantise(c.r, 255.0f)),
                        static_cast<std::uint8_t>(quantise(c.g, 255.0f)),
                        static_cast<std::uint8_t>(quantise(c.b, 255.0f))};
        }
    if (auto* normal = channel<std::uint32_t>(storage_, GB_CHAN_NORMAL))
        for (int x = cx0; x < cx1; x++)
            normal[g(x)] = PackNormal(r.normal ? r.normal[k(x)] : Point3(0, 0, 0));
    if (auto* vel = channel<Point2>(storage_, GB_CHAN_VELOC))
        for (int x = cx0; x < cx1; x++)
            vel[g(x)] = r.velocity ? r.velocity[k(x)] : Point2(0, 0);
    // Ids keep their low 16 bits, so 70000 is stored as 4464; material ids above keep 8, so 300
    // becomes 44.
    if (auto* node = channel<std::uint16_t>(storage_, GB_CHAN_NODE_ID))
        for (int x = cx0; x < cx1; x++)
            node[g(x)] = r.nodeId ? static_cast<std::uint16_t>(r.nodeId[k(x)] & 0xFFFF) : 0;
    if (auto* rid = channel<std::uint16_t>(storage_, GB_CHAN_NODE_RENDER_ID))
        for (int x = cx0; x < cx1; x++)
            rid[g(x)] = r.renderId ? static_cast<std::uint16_t>(r.renderId[k(x)] & 0xFFFF) : 0;
    if (auto* cov = channel<std::uint8_t>(storage_, GB_CHAN_COVERAGE); cov && r.transparency)
        for (int x = cx0; x < cx1; x++)
            cov[g(x)] = static_cast<std::uint8_t>(quantise(opacity(r.transparency[k(x)]), 255.0f));

    storage_->PutPixels(cx0, b, cx1 - cx0, &rowBuffer[static_cast<std::size_t>(cx0)]);
}
