#pragma once
// The host's bitmap: an image with its storage (pixels, G-buffer channels, render
// information) as a renderer's output, and the stand-in of its window: the rectangles the
// renderer asked to refresh and the progress line it shows are recorded, so that a caller
// (or a test) can see what was drawn when.
//
// The storage is owned by the bitmap. Pixel and channel access is not locked (the
// renderer's frame-buffer callback serialises it); RefreshWindow and ShowProgressLine may be
// called from any thread.
//
// Final rows: while a listener is set, the bitmap keeps which pixels the renderer has written
// for the last time in this render (MarkFinal). A row whose every pixel is marked is final:
// nothing writes it again, so another thread (the image file writer) may read it while the
// rest renders. The listener hears of each row once, on the marking thread, as it becomes
// final. Marking and RowFinal are serialised like pixel access; without a listener nothing
// is kept and no row is final.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/core/Box.h"
#include "host/render/BitmapStorage.h"

class Bitmap {
public:
    // A bitmap with storage of the given size (see BitmapStorage for the checks).
    Bitmap(int width, int height, float aspect = 1.0f);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    virtual ~Bitmap() = default;

    int Width() const { return storage_->Width(); }
    int Height() const { return storage_->Height(); }
    float Aspect() const { return storage_->Aspect(); }
    BitmapStorage* Storage() { return storage_.get(); }

    int GetLinearPixels(int x, int y, int n, BMM_Color_64* out) const {
        return storage_->GetLinearPixels(x, y, n, out);
    }
    int PutPixels(int x, int y, int n, const BMM_Color_64* in) {
        return storage_->PutPixels(x, y, n, in);
    }
    uint32_t CreateChannels(uint32_t mask) { return storage_->CreateChannels(mask); }
    void* GetChannel(uint32_t chan, GBufElemType& type) {
        return storage_->GetChannel(chan, type);
    }

    // Asks the window to show a rectangle again (inclusive corners, clipped to the
    // image; an empty result is not recorded); null means the whole image.
    void RefreshWindow(const Box2* rect = nullptr);
    // The rectangles asked for so far, in order.
    std::vector<Box2> RefreshedRects() const;
    void ClearRefreshedRects();

    // Shows a marker line at row y while the render runs there; -1 hides it.
    void ShowProgressLine(int y);
    int ProgressLine() const;

    // Rows [y0, y1) have become final.
    using FinalRowsListener = std::function<void(int y0, int y1)>;
    // Sets (or, with an empty one, clears) the listener; every mark made before is dropped.
    // Not while a render runs.
    void SetFinalRowsListener(FinalRowsListener listener);
    // The pixels x0 <= x < x1, y0 <= y < y1 (clipped to the image) are final; a pixel may be
    // marked more than once.
    void MarkFinal(int x0, int y0, int x1, int y1);
    bool RowFinal(int y) const;

private:
    std::unique_ptr<BitmapStorage> storage_;
    mutable std::mutex windowLock_;
    std::vector<Box2> refreshed_;
    int progressLine_ = -1;
    FinalRowsListener finalListener_;
    std::vector<uint64_t> finalBits_; // a bit per pixel, rows of finalWords_ words
    std::vector<int> finalCount_;     // marked pixels per row
    size_t finalWords_ = 0;
};
