/*
 * Sizes the pixel buffers of an image region and turns the region's description into bytes and
 * back. The caller sets width and height first, then allocate makes the buffers match the channel
 * flags, reusing memory while the region fits the capacity. The byte image carries just the nine
 * ints, so a decoded record needs allocate before pixels can be stored in it.
 */
#include "common/records/OVRegionData.h"

#include <climits>
#include <stdexcept>
#include <string>

#include "common/records/RegionRect.h"

// kRegionChannels states these sizes as plain numbers; a padded Color would make byte counts taken
// from it disagree with the real buffers.
static_assert(sizeof(Color) == 12 && sizeof(Point3) == 12 && sizeof(Point2) == 8 &&
                  sizeof(float) == 4 && sizeof(int) == 4,
              "region buffers hold the system's element sizes");

// Colour and transparency alone give 24 bytes, adding depth gives 28, and the full set gives 96.
int regionPixelBytes(int flags) {
    int bytes = 0;
    for (const RegionChannelInfo& c : kRegionChannels)
        if (flags & c.flag)
            bytes += c.bytesPerPixel;
    return bytes;
}

namespace {

// Gives or takes the buffer of one channel so that it exists exactly when wanted.
template <class T> void fit(std::unique_ptr<T[]>& buffer, bool wanted, int capacity) {
    // A buffer that already exists is kept whatever its size, so allocate must free outgrown ones
    // beforehand. New int and float elements start uninitialised.
    if (!wanted)
        buffer.reset();
    else if (!buffer)
        buffer = std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(capacity));
}

} // namespace

void OVRegionData::allocate(int flags) {
    if (width < 0 || height < 0)
        throw std::invalid_argument("OVRegionData::allocate: negative region size " +
                                    std::to_string(width) + "x" + std::to_string(height));
    // Widened before multiplying: 65536 x 65536 is 4294967296, which would overflow an int. Both
    // size checks come before the first change to the record.
    long long pixels = static_cast<long long>(width) * height;
    if (pixels > INT_MAX)
        throw std::invalid_argument("OVRegionData::allocate: region of " + std::to_string(pixels) +
                                    " pixels is too large");
    flags |= kChannelBasic;
    channelFlags = flags;
    // Compared with the capacity, not the previous region: after 64x64 (4096 pixels), 32x32 reuses
    // the buffers, while 80x60 (4800) replaces them. The old buffers go before new ones are
    // requested, which keeps peak memory down.
    if (pixels > capacity) {
        color.reset();
        transparency.reset();
        z.reset();
        nodeId.reset();
        renderId.reset();
        mtlId.reset();
        mtlColor.reset();
        mtlTransparency.reset();
        normal.reset();
        unclampedColor.reset();
        velocity.reset();
        capacity = static_cast<int>(pixels);
    }
    // Passes the capacity rather than the current pixel count, so a channel added during a small
    // region still fits a later one that grows back to the capacity.
    fit(color, flags & kChannelColor, capacity);
    fit(transparency, flags & kChannelTransparency, capacity);
    fit(z, flags & kChannelZ, capacity);
    fit(nodeId, flags & kChannelNodeId, capacity);
    fit(renderId, flags & kChannelRenderId, capacity);
    fit(mtlId, flags & kChannelMtlId, capacity);
    fit(mtlColor, flags & kChannelMtlColor, capacity);
    fit(mtlTransparency, flags & kChannelMtlTransparency, capacity);
    fit(normal, flags & kChannelNormal, capacity);
    fit(unclampedColor, flags & kChannelUnclampedColor, capacity);
    fit(velocity, flags & kChannelVelocity, capacity);
}

// Move assignment from a fresh record deletes the buffers and the sampler object, which allocate
// leaves alone.
void OVRegionData::release() {
    *this = OVRegionData();
}

std::uint8_t* OVRegionData::channelBytes(int i) {
    // Must follow the order of kRegionChannels, where renderId precedes mtlId; the assertion below
    // compares the counts, not the order.
    void* const buffers[] = {color.get(),          transparency.get(),    z.get(),
                             nodeId.get(),         renderId.get(),        mtlId.get(),
                             mtlColor.get(),       mtlTransparency.get(), normal.get(),
                             unclampedColor.get(), velocity.get()};
    static_assert(std::size(buffers) == kRegionChannels.size());
    if (i < 0 || i >= static_cast<int>(std::size(buffers)))
        return nullptr;
    return static_cast<std::uint8_t*>(buffers[i]);
}

void OVRegionData::encode(ByteImageWriter& out) const {
    for (int v : {capacity, channelFlags, x0, x1, y0, y1, width, height, regionIndex})
        out.putInt(v);
    for (std::size_t i = 0; i < kRegionChannels.size() + 1; i++)
        out.putPointerSlot();
}

std::array<std::uint8_t, OVRegionData::kByteSize> OVRegionData::encode() const {
    return encodeRecord(*this);
}

DecodeStatus OVRegionData::decode(std::span<const std::uint8_t> bytes, OVRegionData& out) {
    return decodeRecord(bytes, out, "OVRegionData");
}

DecodeStatus OVRegionData::decode(ByteImageReader& in, OVRegionData& out) {
    in.getInt(); // capacity: no buffers come with the image
    // Capacity stays 0 here, so the next allocate for a non-empty region creates its buffers
    // afresh.
    OVRegionData r;
    r.channelFlags = in.getInt();
    r.x0 = in.getInt();
    r.x1 = in.getInt();
    r.y0 = in.getInt();
    r.y1 = in.getInt();
    r.width = in.getInt();
    r.height = in.getInt();
    r.regionIndex = in.getInt();
    for (std::size_t i = 0; i < kRegionChannels.size() + 1; i++)
        in.skipPointerSlot();
    // Flags of 0x801 leave 0x800 after the mask and are refused, with 2048 in the message.
    if (r.channelFlags & ~kChannelAll)
        return DecodeStatus::failure("OVRegionData has unknown channel bits " +
                                     std::to_string(r.channelFlags & ~kChannelAll));
    std::string problem =
        checkRegionExtents("OVRegionData", r.x0, r.y0, r.x1, r.y1, r.width, r.height);
    if (!problem.empty())
        return DecodeStatus::failure(problem);
    out = std::move(r);
    return DecodeStatus::success();
}
