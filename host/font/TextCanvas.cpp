/*
 * Sizes are checked before the pixels are allocated, and drawing then only ever darkens the white
 * canvas.
 */
#include "host/font/TextCanvas.h"

std::unique_ptr<TextCanvas> TextCanvas::create(int width, int height) {
    if (width <= 0 || height <= 0 || int64_t(width) * int64_t(height) > kMaxPixels)
        return nullptr;
    return std::unique_ptr<TextCanvas>(new TextCanvas(width, height));
}

TextCanvas::TextCanvas(int width, int height)
    : width_(width), height_(height), bytes_(size_t(width) * size_t(height) * 4, 255) {}

void TextCanvas::cover(int x, int y, uint8_t coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage == 0)
        return;
    uint8_t* p = pixel(x, y);
    // Overlapping covers multiply, rounding down: two of 128 take 255 to 127, then 63. The fourth
    // byte is left alone.
    for (int i = 0; i < 3; i++)
        p[i] = uint8_t(unsigned(p[i]) * (255u - coverage) / 255u);
}
