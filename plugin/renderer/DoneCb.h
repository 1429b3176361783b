#pragma once
// DoneCb: the renderer's DoneCallback for one frame or field. It marks a region in the frame
// buffer when its rendering starts, and copies a finished region's colour, alpha and G-buffer
// channels into the host bitmap. RenderAtTime makes one on its stack for the length of the
// frame; the local region threads and the distributed-rendering manager call it.
//
// For a field (mask 1 even, mask 2 odd) the region's rows are field rows: region row r goes to
// bitmap row 2r (even field) or 2r + 1 (odd field). Start marks are drawn only for a whole
// frame, clipped to the region (and to the bitmap), so a region one pixel wide or high or an
// empty bucket never gets marks outside itself. Pixels outside the bitmap are never written:
// a region (from a render server, say) that reaches past the bitmap is cut at its edges.
//
// A callback that marks final (a frame whose pixels nothing changes after its regions: no
// frame stamp, no render effect) marks each region handed to regionFinal final in the bitmap,
// and its copies skip the bitmap rows already final: a final row is never written again, so
// the host may read it while the rest renders.
//
// Threads: every read and write of the bitmap, its G-buffer channels and the row buffer
// happens under the callback's own lock; the window refreshes happen after it is released.

#include <mutex>
#include <vector>

#include "common/DoneCallback.h"
#include "host/render/BitmapStorage.h"

class Bitmap;
class Console;
struct OVRegionData;

// Field masks of a frame or field render.
constexpr int kFieldEven = 1;
constexpr int kFieldOdd = 2;
constexpr int kFieldFrame = 3;

class DoneCb final : public DoneCallback {
public:
    // bitmap and console may be null (nothing is drawn / no markers are set).
    DoneCb(Bitmap* bitmap, int netRender, int fieldMask, Console* console, int inMtlEdit,
           bool marksFinal = false);
    DoneCb(const DoneCb&) = delete;
    DoneCb& operator=(const DoneCb&) = delete;

    // Draws the region's start marks (whole frames, not in the material editor) and refreshes
    // the region; under distributed rendering, instead of refreshing, reads the region's
    // pixels back into the record's colour buffer.
    void regionStarted(OVRegionData* region) override;
    // Copies the finished region into the bitmap and refreshes the rows written.
    void regionDone(OVRegionData* region) override;
    // regionDone, then (when marking final) the region's pixels are marked final.
    void regionFinal(OVRegionData* region) override;

    // Copies region row r into bitmap row b: colour and alpha through the row buffer (only
    // when the record has colour and transparency), then every G-buffer channel the bitmap
    // has. Caller holds the lock.
    void copyRow(const OVRegionData& region, int r, int b);

private:
    // copyRow through a row buffer of the caller's (storage width pixels).
    void copyRow(const OVRegionData& region, int r, int b, BMM_Color_64* rowBuffer);
    // The bitmap row that region row r goes to.
    int bitmapRow(int r) const;
    void drawMarks(const OVRegionData& region);
    void write(OVRegionData* region, bool final);
    void readBack(OVRegionData& region);

    Bitmap* bitmap_;
    BitmapStorage* storage_;
    int storageWidth_ = 0, storageHeight_ = 0;
    int netRender_;
    int fieldMask_;
    Console* console_;
    int inMtlEdit_;
    bool marksFinal_;
    std::mutex lock_;
    std::vector<BMM_Color_64> rowBuffer_; // one bitmap row, indexed by column
};
