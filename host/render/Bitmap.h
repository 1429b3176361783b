#pragma once
// The host's bitmap: an image with its storage (pixels, G-buffer channels, render
// information) as a renderer's output, and the stand-in of its window: the rectangles the
// renderer asked to refresh and the progress line it shows are recorded, so that a caller
// (or a test) can see what was drawn when.
//
// The storage is owned by the bitmap. Pixel and channel access is not locked (the
// renderer's frame-buffer callback serialises it); RefreshWindow and ShowProgressLine may be
// called from any thread.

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

private:
    std::unique_ptr<BitmapStorage> storage_;
    mutable std::mutex windowLock_;
    std::vector<Box2> refreshed_;
    int progressLine_ = -1;
};
