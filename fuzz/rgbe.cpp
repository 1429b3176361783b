// The Radiance RGBE reader: the header reader, the size check with a small pixel limit, the
// run-length and flat pixel readers, as the HDR environment map calls them, over the bytes
// as an in-memory file. The rest of the input after a failed RLE read is also read flat.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "plugin/maps/RGBEReader.h"

namespace {

// Small enough that a hostile size is refused rather than allocated.
constexpr long long kMaxPixels = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f)
        return 0;
    int length = 0, count = 0;
    RGBEInfo info;
    if (readRGBEHeader(f, &length, &count, &info) == 0 &&
        checkRGBEImageSize(length, count, kMaxPixels) == 0) {
        std::vector<float> pixels(size_t(length) * size_t(count) * 3);
        if (readRGBEPixelsRLE(f, pixels.data(), length, count) != 0) {
            std::vector<float> rest(256 * 3);
            readRGBEPixels(f, rest.data(), 256);
        }
    }
    std::fclose(f);
    return 0;
}
