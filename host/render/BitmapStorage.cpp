/*
 * Holds a bitmap's colour pixels in one row-major array and passes channel requests on to a
 * GBuffer of the same size. Row reads and writes share the same bounds checks and index formula.
 * The G-buffer and the render information are made on first need and owned here, so the raw
 * pointers handed out do not outlive the storage.
 */
#include "host/render/BitmapStorage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

BitmapStorage::BitmapStorage(int width, int height, float aspect)
    : width_(width), height_(height), aspect_(aspect) {
    CheckImageSize(width, height, "bitmap");
    if (!std::isfinite(aspect) || aspect <= 0.0f)
        throw std::invalid_argument("bitmap pixel aspect must be a positive number");
    // Allocation waits for the size check, since a negative size cast to size_t would become
    // enormous.
    pixels_ = ZeroedArray<BMM_Color_64>(size_t(width) * size_t(height));
}

int BitmapStorage::GetLinearPixels(int x, int y, int n, BMM_Color_64* out) const {
    if (!out || n < 0 || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    // The start is inside the row, so at least one column remains: width 640, x 630 and n 20 copy
    // 10 pixels.
    int count = std::min(n, width_ - x);
    std::copy_n(pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)), count, out);
    return 1;
}

int BitmapStorage::PutPixels(int x, int y, int n, const BMM_Color_64* in) {
    if (!in || n < 0 || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    int count = std::min(n, width_ - x);
    std::copy_n(in, count, pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)));
    return 1;
}

uint32_t BitmapStorage::CreateChannels(uint32_t mask) {
    // A mask without channel bits must not bring an empty G-buffer into being.
    if (!(mask & GB_CHAN_ALL))
        return ChannelsPresent();
    if (!gbuffer_)
        gbuffer_ = std::make_unique<GBuffer>(width_, height_);
    return gbuffer_->CreateChannels(mask);
}

void BitmapStorage::DeleteChannels(uint32_t mask) {
    if (gbuffer_)
        gbuffer_->DeleteChannels(mask);
}

void* BitmapStorage::GetChannel(uint32_t chan, GBufElemType& type) {
    if (!gbuffer_) {
        type = GB_TYPE_NONE;
        return nullptr;
    }
    return gbuffer_->GetChannel(chan, type);
}

RenderInfo* BitmapStorage::AllocRenderInfo() {
    if (!renderInfo_)
        renderInfo_ = std::make_unique<RenderInfo>();
    return renderInfo_.get();
}
