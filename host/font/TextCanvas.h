#pragma once
// An off-screen bitmap for text: 32 bits a pixel, top-down rows, bytes blue, green, red and
// a fourth that nothing reads (the order of a Windows device-independent bitmap). Fonts draw
// into it (HostFont); the caller reads the bytes back.

#include <cstdint>
#include <memory>
#include <vector>

class TextCanvas {
public:
    // The largest canvas `create` makes, in pixels.
    static constexpr int64_t kMaxPixels = int64_t(1) << 26;

    // A canvas of width x height pixels, every byte 255 (white); null when a size is not
    // positive or the canvas would pass kMaxPixels. Sizes are multiplied in 64 bits.
    static std::unique_ptr<TextCanvas> create(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // The four bytes of pixel (x, y); the caller keeps inside the canvas.
    uint8_t* pixel(int x, int y) { return &bytes_[(size_t(y) * size_t(width_) + size_t(x)) * 4]; }
    const uint8_t* pixel(int x, int y) const {
        return &bytes_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
    }
    // Darkens pixel (x, y) towards black by `coverage` (0 nothing, 255 black); pixels outside
    // the canvas are ignored, so text may run off its edges.
    void cover(int x, int y, uint8_t coverage);

private:
    TextCanvas(int width, int height);
    int width_, height_;
    std::vector<uint8_t> bytes_;
};
