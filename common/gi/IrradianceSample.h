#pragma once
// IrradianceSample: one record of the irradiance cache, 37 consecutive 32-bit words. The map
// keeps it in its point tree, the map file stores the same words in the same order, and the
// sample computation fills its colours, gradients and hit distance.
//
//   words  0-2   position      world point of the sample (screen mode: image x, y, 0)
//   words  3-5   normal        unit GI face normal (screen mode: the shading normal)
//   word   6     radiusSq      squared radius of influence (lookup mode 2); 0 when created
//   words  7-9   irradiance    the colour lookups return
//   words 10-12  irradiance2   the second colour
//   words 13-15  direction     unit direction of the ray that made it (screen mode: 3-D point)
//   word  16     pass          prepass index that made it (int)
//   words 17-25  gradient      rotation gradient of irradiance, one row per channel (r, g, b)
//   words 26-34  gradient2     rotation gradient of irradiance2
//   word  35     level         ray level of the creating context (int; screen mode: node key)
//   word  36     hitDistance   mean hit distance of its hemisphere rays; 1e18 until computed
//
// The point tree reads words 0-2 and, in its radius mode, word 6. A plain value type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/records/ByteImage.h"

struct IrradianceSample {
    static constexpr std::size_t kWords = 37;
    static constexpr std::size_t kByteSize = kWords * 4;

    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float radiusSq = 0.0f;
    float irradiance[3] = {0, 0, 0};
    float irradiance2[3] = {0, 0, 0};
    float direction[3] = {0, 0, 0};
    std::int32_t pass = 0;
    float gradient[3][3] = {};
    float gradient2[3][3] = {};
    std::int32_t level = 0;
    float hitDistance = 1e18f;

    void encode(ByteImageWriter& out) const;
    std::array<std::uint8_t, kByteSize> encode() const;
    // A short buffer is refused and leaves out as it was; any 37 words are a sample.
    static DecodeStatus decode(ByteImageReader& in, IrradianceSample& out);
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, IrradianceSample& out);
};

static_assert(sizeof(IrradianceSample) == IrradianceSample::kByteSize,
              "an irradiance sample is 37 words in memory as in the file");
