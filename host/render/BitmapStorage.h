#pragma once
// The pixels of a bitmap: width x height pixels of 16-bit red, green, blue and alpha, read
// and written by runs along a row, plus the optional G-buffer and render information.
//
// Pixel (x, y) has x from the left and y from the top. Run access is checked: a run that
// starts outside the image fails and changes nothing; a run that starts inside and reaches
// past the row's end is cut at the row's end. The storage does not lock: during a render
// its one writer (the renderer's frame-buffer callback) serialises access.

#include <cstdint>
#include <memory>
#include <vector>

#include "host/render/GBuffer.h"
#include "host/render/RenderInfo.h"
#include "host/render/ZeroedArray.h"

// One pixel: 16 bits per component, 0 .. 65535.
struct BMM_Color_64 {
    uint16_t r = 0, g = 0, b = 0, a = 0;
    constexpr bool operator==(const BMM_Color_64& o) const {
        return r == o.r && g == o.g && b == o.b && a == o.a;
    }
};
static_assert(sizeof(BMM_Color_64) == 8);

class BitmapStorage {
public:
    // Sizes must be positive, the image at most kMaxImagePixels pixels and the aspect a
    // positive number; otherwise std::invalid_argument says why.
    BitmapStorage(int width, int height, float aspect = 1.0f);
    BitmapStorage(const BitmapStorage&) = delete;
    BitmapStorage& operator=(const BitmapStorage&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    float Aspect() const { return aspect_; }

    // Copies `n` pixels of row y starting at column x into `out` (1), or fails (0) when
    // (x, y) lies outside the image, n < 0 or out is null. Pixels past the row end are
    // not touched in `out`.
    int GetLinearPixels(int x, int y, int n, BMM_Color_64* out) const;
    // Writes `n` pixels from `in` into row y starting at column x; same checks.
    int PutPixels(int x, int y, int n, const BMM_Color_64* in);

    // G-buffer channels: created on demand by CreateChannels; null before.
    uint32_t CreateChannels(uint32_t mask);
    void DeleteChannels(uint32_t mask);
    uint32_t ChannelsPresent() const { return gbuffer_ ? gbuffer_->ChannelsPresent() : 0; }
    void* GetChannel(uint32_t chan, GBufElemType& type);
    GBuffer* GetGBuffer() { return gbuffer_.get(); }

    // The render information record, made on first request.
    RenderInfo* AllocRenderInfo();
    // Null until AllocRenderInfo.
    RenderInfo* GetRenderInfo() { return renderInfo_.get(); }

private:
    int width_, height_;
    float aspect_;
    ZeroedArray<BMM_Color_64> pixels_; // width x height, rows top first
    std::unique_ptr<GBuffer> gbuffer_;
    std::unique_ptr<RenderInfo> renderInfo_;
};
