/*
 * Writes a pixel rectangle as seven ints and reads it back, accepting it only when its stored size
 * agrees with its corners.
 */
#include "common/records/RegionRect.h"

#include <string>

std::string checkRegionExtents(const char* record, std::int64_t x0, std::int64_t y0,
                               std::int64_t x1, std::int64_t y1, std::int64_t width,
                               std::int64_t height) {
    std::string r(record);
    // The arguments are 64-bit so that the subtraction cannot overflow for corners read as 32-bit
    // ints: the widest span, 2147483647 - (-2147483648) = 4294967295, still fits.
    if (width != x1 - x0 || height != y1 - y0)
        return r + " size " + std::to_string(width) + "x" + std::to_string(height) +
               " does not match its corners (" + std::to_string(x0) + "," + std::to_string(y0) +
               ")-(" + std::to_string(x1) + "," + std::to_string(y1) + ")";
    // Corners 10 and 4 with width -6 agree with each other and pass the first test, so the sign
    // needs its own check.
    if (width < 0 || height < 0 || width > RegionRect::kMaxExtent ||
        height > RegionRect::kMaxExtent)
        return r + " size " + std::to_string(width) + "x" + std::to_string(height) +
               " is outside 0.." + std::to_string(RegionRect::kMaxExtent);
    return {};
}

void RegionRect::encode(ByteImageWriter& out) const {
    // The order is the wire format and must match the reads in decode.
    for (int v : {x0, y0, x1, y1, width, height, index})
        out.putInt(v);
}

std::array<std::uint8_t, RegionRect::kByteSize> RegionRect::encode() const {
    return encodeRecord(*this);
}

DecodeStatus RegionRect::decode(ByteImageReader& in, RegionRect& out) {
    RegionRect r;
    r.x0 = in.getInt();
    r.y0 = in.getInt();
    r.x1 = in.getInt();
    r.y1 = in.getInt();
    r.width = in.getInt();
    r.height = in.getInt();
    r.index = in.getInt();
    std::string problem =
        checkRegionExtents("RegionRect", r.x0, r.y0, r.x1, r.y1, r.width, r.height);
    if (!problem.empty())
        return DecodeStatus::failure(problem);
    // Assigned only after the check, so a refused rectangle leaves the caller's one unchanged.
    out = r;
    return DecodeStatus::success();
}

DecodeStatus RegionRect::decode(std::span<const std::uint8_t> bytes, RegionRect& out) {
    return decodeRecord(bytes, out, "RegionRect");
}
