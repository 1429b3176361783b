#pragma once
// OVRegionData: one image region handed to renderRegion, and its result. The caller owns the
// record (one per rendering thread) and reuses it for as many regions as it likes; the core
// sizes its channel buffers through allocate; the record frees its buffers and the image
// sampler's per-region object when it is released or destroyed. Only the owning thread
// touches a record while it renders.
//
// Buffers hold width x height pixels, row-major from (x0, y0): pixel (x, y) is element
// (y - y0) x width + (x - x0). A buffer exists exactly while its channel flag is set, and
// holds `capacity` pixels.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/records/ByteImage.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

// The per-pixel channels of a region, as flag bits. Colour and transparency are always there.
enum RegionChannel : int {
    kChannelColor = 0x1,            // final colour, three floats
    kChannelTransparency = 0x2,     // transparency per component, three floats
    kChannelZ = 0x4,                // depth, a float
    kChannelNodeId = 0x8,           // an int
    kChannelMtlId = 0x10,           // an int
    kChannelMtlColor = 0x20,        // three floats
    kChannelMtlTransparency = 0x40, // three floats
    kChannelNormal = 0x80,          // three floats
    kChannelUnclampedColor = 0x100, // three floats
    kChannelVelocity = 0x200,       // two floats
    kChannelRenderId = 0x400,       // an int
    kChannelBasic = kChannelColor | kChannelTransparency,
    kChannelAll = 0x7FF,
};

struct RegionChannelInfo {
    int flag;
    int bytesPerPixel; // in the system's own element sizes: 12, 8 or 4
};

// The eleven channels in buffer order, which is also the order of the channel blocks in the
// distributed-rendering result stream.
inline constexpr std::array<RegionChannelInfo, 11> kRegionChannels = {{
    {kChannelColor, 12},
    {kChannelTransparency, 12},
    {kChannelZ, 4},
    {kChannelNodeId, 4},
    {kChannelRenderId, 4},
    {kChannelMtlId, 4},
    {kChannelMtlColor, 12},
    {kChannelMtlTransparency, 12},
    {kChannelNormal, 12},
    {kChannelUnclampedColor, 12},
    {kChannelVelocity, 8},
}};

// Bytes per pixel of all set channels together (unknown bits count nothing).
int regionPixelBytes(int flags);

// Base of the image sampler's per-region objects. The sampler creates one the first time a
// record reaches it and reuses it for later regions of that record; the record deletes it.
class RegionSampleData {
public:
    virtual ~RegionSampleData() = default;
};

struct OVRegionData {
    static constexpr std::size_t kByteSize = 84;

    int capacity = 0;     // pixels each allocated buffer holds
    int channelFlags = 0; // RegionChannel bits: which buffers exist
    int x0 = 0, x1 = 0;   // first column, column after the last
    int y0 = 0, y1 = 0;   // first row, row after the last
    int width = 0, height = 0;
    int regionIndex = 0;

    std::unique_ptr<Color[]> color;
    std::unique_ptr<Color[]> transparency;
    std::unique_ptr<float[]> z;
    std::unique_ptr<int[]> nodeId;
    std::unique_ptr<int[]> renderId;
    std::unique_ptr<int[]> mtlId;
    std::unique_ptr<Color[]> mtlColor;
    std::unique_ptr<Color[]> mtlTransparency;
    std::unique_ptr<Point3[]> normal;
    std::unique_ptr<Color[]> unclampedColor;
    std::unique_ptr<Point2[]> velocity;

    std::unique_ptr<RegionSampleData> samplerData;

    // Sizes the buffers for the region (width x height) and the channel flags; colour and
    // transparency are always included. A region that fits the capacity keeps the buffers
    // and their contents; a larger one frees every buffer, sets the capacity to its pixel
    // count and allocates one buffer per set flag. A flag set since the last call gets a
    // buffer of the current capacity and a cleared one loses its buffer, so a buffer always
    // exists exactly for the set flags. A negative or over-large size throws
    // std::invalid_argument and leaves the record as it was.
    void allocate(int flags);

    // Frees every buffer and the sampler's per-region object and zeroes the record.
    void release();

    // The buffer of channel i of kRegionChannels as bytes (capacity x its bytes per pixel),
    // or null when the channel has no buffer.
    std::uint8_t* channelBytes(int i);

    // Byte image (84 bytes): the nine ints, then the eleven buffer slots and the sampler slot
    // as 0. A decoded record holds no buffers, so its capacity is 0 whatever the image says;
    // the decoder refuses a short buffer, inconsistent extents and unknown channel bits. On
    // failure the record is left as it was; on success its old buffers are freed.
    void encode(ByteImageWriter& out) const;
    std::array<std::uint8_t, kByteSize> encode() const;
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, OVRegionData& out);
    static DecodeStatus decode(ByteImageReader& in, OVRegionData& out);
};
