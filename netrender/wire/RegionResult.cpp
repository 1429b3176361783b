/*
 * Builds, checks and takes apart the streams that carry region results. To send,
 * encodeRegionResult lays out header, rectangle and channel data in one buffer; to receive,
 * validateResultStart judges the front of a buffer that may still be growing, and
 * decodeRegionResult splits one whole stream into a view. Both directions take the expected size
 * from regionPayloadSize, so a change there alters what is built and what is accepted alike.
 */
#include "netrender/wire/RegionResult.h"

#include <algorithm>
#include <cstring>

#include "common/records/OVRegionData.h"

namespace netrender {

void RegionResultHeader::encode(ByteImageWriter& out) const {
    // The list order is the wire order and must match the order of the reads in decode.
    for (std::uint32_t v : {magic, type, index, channels, payloadSize, checksum})
        out.putUInt(v);
}

std::array<std::uint8_t, RegionResultHeader::kByteSize> RegionResultHeader::encode() const {
    return encodeRecord(*this);
}

DecodeStatus RegionResultHeader::decode(ByteImageReader& in, RegionResultHeader& out) {
    out.magic = in.getUInt();
    out.type = in.getUInt();
    out.index = in.getUInt();
    out.channels = in.getUInt();
    out.payloadSize = in.getUInt();
    out.checksum = in.getUInt();
    return DecodeStatus::success();
}

std::uint32_t resultChecksum(std::span<const std::uint8_t> payload) {
    // The sum of every byte XOR 0xA0, eight bytes at a time: the bytes of a word are added in
    // four 16-bit lanes, at most 2 x 255 a word, folded into the sum every 128 words before
    // a lane can overflow. A stream is a few hundred kilobytes, summed on both sides.
    constexpr std::uint64_t kFlip = 0xA0A0A0A0A0A0A0A0ull;
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    constexpr std::uint64_t kEvenLanes = 0x0000FFFF0000FFFFull;
    const std::uint8_t* p = payload.data();
    std::size_t n = payload.size();
    std::uint32_t sum = 0;
    while (n >= 8) {
        // A lane gains at most 510 a word, so 128 words reach 65280, which still fits in 16 bits;
        // 129 could reach 65790.
        const std::size_t words = std::min<std::size_t>(n / 8, 128);
        std::uint64_t lanes = 0;
        for (std::size_t i = 0; i < words; i++, p += 8) {
            std::uint64_t w;
            // The machine's byte order does not matter here, since every byte is flipped with the
            // same value and then only added.
            std::memcpy(&w, p, sizeof w);
            w ^= kFlip;
            lanes += (w & kEvenBytes) + ((w >> 8) & kEvenBytes);
        }
        lanes = (lanes & kEvenLanes) + ((lanes >> 16) & kEvenLanes);
        sum += std::uint32_t(lanes) + std::uint32_t(lanes >> 32);
        n -= words * 8;
    }
    // The last 0 to 7 bytes are added singly: a payload of the one byte 0x01 sums to 0xA1, an
    // empty payload to 0.
    for (; n > 0; n--)
        sum += std::uint32_t(*p++ ^ 0xA0u);
    return sum;
}

std::uint64_t regionPayloadSize(std::int64_t width, std::int64_t height, std::uint32_t channels) {
    // A negative side would turn into a huge unsigned factor below, so it counts as no pixels.
    if (width < 0 || height < 0)
        return RegionRect::kByteSize;
    return RegionRect::kByteSize + std::uint64_t(regionPixelBytes(int(channels & kChannelAll))) *
                                       std::uint64_t(width) * std::uint64_t(height);
}

std::array<std::uint8_t, RegionResultHeader::kByteSize> endMarker() {
    RegionResultHeader h;
    h.type = RW_RENDERREGIONLAST;
    return h.encode();
}

std::vector<std::uint8_t> encodeRegionResult(std::uint32_t index, std::uint32_t channels,
                                             const RegionRect& rect,
                                             std::span<const std::uint8_t> channelData) {
    const std::uint64_t size = regionPayloadSize(rect.width, rect.height, channels);
    // The size is never below the rectangle's 28 bytes, so the subtraction cannot wrap, and the
    // upper limit keeps the later cast to 32 bits exact.
    if (channels & ~std::uint32_t(kChannelAll) || size > kMaxRegionPayload ||
        channelData.size() != size - RegionRect::kByteSize)
        return {};
    std::vector<std::uint8_t> stream(RegionResultHeader::kByteSize + size);
    std::span<std::uint8_t> payload(stream.data() + RegionResultHeader::kByteSize, size);
    ByteImageWriter rw(payload);
    rect.encode(rw);
    std::copy(channelData.begin(), channelData.end(), payload.begin() + RegionRect::kByteSize);
    RegionResultHeader h;
    h.index = index;
    h.channels = channels;
    h.payloadSize = std::uint32_t(size);
    // Summed only now because the checksum covers both the rectangle and the channel data, which
    // were written through spans into the stream itself.
    h.checksum = resultChecksum(payload);
    ByteImageWriter hw(stream);
    h.encode(hw);
    return stream;
}

namespace {

ResultStart corrupt(std::string problem) {
    return {ResultStart::Kind::Corrupt, 0, std::move(problem)};
}

} // namespace

ResultStart validateResultStart(std::span<const std::uint8_t> held) {
    // A default ResultStart means Wait, so nothing is judged, not even the magic, before all 24
    // header bytes are there.
    if (held.size() < RegionResultHeader::kByteSize)
        return {};
    ByteImageReader r(held);
    RegionResultHeader h;
    RegionResultHeader::decode(r, h);
    if (h.magic != kResultMagic)
        return corrupt("bad magic");
    if (h.type == RW_RENDERREGIONLAST) {
        if (h.index || h.channels || h.payloadSize || h.checksum)
            return corrupt("end marker with non-zero words");
        return {ResultStart::Kind::Complete, RegionResultHeader::kByteSize, {}};
    }
    if (h.type != RW_RENDERREGION)
        return corrupt("unknown stream type " + std::to_string(h.type));
    if (h.channels & ~std::uint32_t(kChannelAll))
        return corrupt("unknown channel bits " + std::to_string(h.channels));
    // Tested before waiting for more bytes, so an impossible size is refused on the header alone.
    if (h.payloadSize < RegionRect::kByteSize || h.payloadSize > kMaxRegionPayload)
        return corrupt("payload size " + std::to_string(h.payloadSize) + " out of range");
    if (held.size() < RegionResultHeader::kByteSize + RegionRect::kByteSize)
        return {};
    RegionRect rect;
    if (DecodeStatus st = RegionRect::decode(held.subspan(RegionResultHeader::kByteSize), rect);
        !st)
        return corrupt(st.message);
    // Once 52 bytes are held, the claimed size can be checked against the rectangle, long before
    // the pixels have arrived.
    const std::uint64_t expected = regionPayloadSize(rect.width, rect.height, h.channels);
    if (expected != h.payloadSize)
        return corrupt("payload size " + std::to_string(h.payloadSize) + " for a " +
                       std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                       " region of channels " + std::to_string(h.channels) + " that has " +
                       std::to_string(expected));
    const std::size_t length = RegionResultHeader::kByteSize + h.payloadSize;
    if (held.size() < length)
        return {};
    // Bytes after the stream are allowed; length tells the caller where the next one begins.
    return {ResultStart::Kind::Complete, length, {}};
}

DecodeStatus decodeRegionResult(std::span<const std::uint8_t> stream, RegionResultView& out) {
    ResultStart start = validateResultStart(stream);
    if (start.kind == ResultStart::Kind::Corrupt)
        return DecodeStatus::failure("region result: " + start.problem);
    // Unlike validateResultStart, this refuses trailing bytes as well as missing ones.
    if (start.kind == ResultStart::Kind::Wait || start.length != stream.size())
        return DecodeStatus::failure("region result of " + std::to_string(stream.size()) +
                                     " bytes is not one whole stream");
    RegionResultView v;
    ByteImageReader r(stream);
    RegionResultHeader::decode(r, v.header);
    // For an end marker the rectangle and channelData keep their defaults and checksumMatches
    // stays true.
    if (v.header.type == RW_RENDERREGION) {
        std::span<const std::uint8_t> payload = stream.subspan(RegionResultHeader::kByteSize);
        RegionRect::decode(payload, v.rect);
        v.channelData = payload.subspan(RegionRect::kByteSize);
        // A mismatch does not fail the decode; the caller has to look at the flag.
        v.checksumMatches = resultChecksum(payload) == v.header.checksum;
    }
    out = v;
    return DecodeStatus::success();
}

} // namespace netrender
