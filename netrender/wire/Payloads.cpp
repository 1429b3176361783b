/*
 * Turns the payload records of the command packets into bytes and back, field by field in wire
 * order. The record decoders read from a reader and leave the length check to decodePayload, which
 * runs before them; they themselves refuse only bad contents. checkCommandPayload ties the records
 * to the packet codes, so a payload can be tested by its code alone.
 */
#include "netrender/wire/Payloads.h"

#include <algorithm>

#include "common/records/FrameData.h"
#include "common/records/OVRegionData.h"
#include "netrender/wire/Protocol.h"
#include "common/records/SequenceData.h"

namespace netrender {

void ControlArgs::encode(ByteImageWriter& out) const {
    out.putUInt(command);
    out.putUInt(value);
}

// Any two words make valid arguments, so this cannot fail; whether the sub-command is known is
// left to whoever acts on it.
DecodeStatus ControlArgs::decode(ByteImageReader& in, ControlArgs& out) {
    out.command = in.getUInt();
    out.value = in.getUInt();
    return DecodeStatus::success();
}

void SceneHeader::encode(ByteImageWriter& out) const {
    // Shifting the unsigned copy keeps the sign out of the high word. kNoFile (-1) becomes
    // 0xFFFFFFFF twice, and decode turns those two words back into -1.
    const auto bits = std::uint64_t(byteCount);
    out.putUInt(std::uint32_t(bits));
    out.putUInt(std::uint32_t(bits >> 32));
}

DecodeStatus SceneHeader::decode(ByteImageReader& in, SceneHeader& out) {
    const std::uint64_t low = in.getUInt();
    const std::uint64_t high = in.getUInt();
    // Both words are held in 64 bits, so the shift loses nothing: low 0 and high 1 give
    // 4294967296.
    out.byteCount = std::int64_t(high << 32 | low);
    return DecodeStatus::success();
}

std::array<std::uint8_t, BeginSequencePayload::kByteSize>
BeginSequencePayload::encode(const SequenceData& sd, std::uint32_t priorityClass) {
    std::array<std::uint8_t, kByteSize> bytes{};
    ByteImageWriter w(bytes);
    // The sequence image has to come first and fill its 704 bytes, since the priority class is
    // written wherever the writer then stands and decodePriority reads it at offset 704.
    sd.encode(w);
    w.putUInt(priorityClass);
    return bytes;
}

DecodeStatus BeginSequencePayload::decodePriority(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t& priorityClass) {
    if (bytes.size() != kByteSize)
        return DecodeStatus::failure("CMD_BEGINSEQ payload of " + std::to_string(bytes.size()) +
                                     " bytes; it has " + std::to_string(kByteSize));
    // Skips the sequence image unread, so its contents are not checked here.
    ByteImageReader r(bytes.subspan(kPriorityOffset));
    priorityClass = r.getUInt();
    return DecodeStatus::success();
}

void RegionOrder::encode(ByteImageWriter& out) const {
    rect.encode(out);
    out.putUInt(channels);
}

DecodeStatus RegionOrder::decode(ByteImageReader& in, RegionOrder& out) {
    // Decoded into a local and copied out at the end, so a bad rectangle or channel word leaves
    // the caller's order untouched.
    RegionOrder o;
    if (DecodeStatus st = RegionRect::decode(in, o.rect); !st)
        return st;
    o.channels = in.getUInt();
    // Masks away the known channels; a single bit left over refuses the order, and the message
    // gives just those leftover bits.
    if (o.channels & ~std::uint32_t(kChannelAll))
        return DecodeStatus::failure("RegionOrder has unknown channel bits " +
                                     std::to_string(o.channels & ~std::uint32_t(kChannelAll)));
    out = o;
    return DecodeStatus::success();
}

void ConnectInfo::encode(ByteImageWriter& out) const {
    out.putUInt(processors);
    out.putUInt(one);
    out.putUInt(hostVersion);
    out.putUInt(protocolVersion);
}

// The versions are taken as they come, without judging them; isCompatible is a separate question
// for the caller. Version 5000 passes it because 5000 / 1000 is 5, and protocol 513 because 513 /
// 1000 is 0.
DecodeStatus ConnectInfo::decode(ByteImageReader& in, ConnectInfo& out) {
    out.processors = in.getUInt();
    out.one = in.getUInt();
    out.hostVersion = in.getUInt();
    out.protocolVersion = in.getUInt();
    return DecodeStatus::success();
}

void StepAnswer::encode(ByteImageWriter& out) const {
    out.putInt(result);
    out.putUInt(elapsedMs);
}

DecodeStatus StepAnswer::decode(ByteImageReader& in, StepAnswer& out) {
    out.result = in.getInt();
    out.elapsedMs = in.getUInt();
    return DecodeStatus::success();
}

void RegionReport::encode(ByteImageWriter& out) const {
    rect.encode(out);
    out.putInt(result);
}

DecodeStatus RegionReport::decode(ByteImageReader& in, RegionReport& out) {
    RegionReport r;
    if (DecodeStatus st = RegionRect::decode(in, r.rect); !st)
        return st;
    r.result = in.getInt();
    out = r;
    return DecodeStatus::success();
}

void FrameProgressInfo::encode(ByteImageWriter& out) const {
    std::array<std::uint8_t, kTextBytes> text{};
    // At most 99 characters are copied into the zeroed array, so the last byte stays NUL and
    // decode finds its terminator even when the text was cut.
    const std::size_t n = std::min(this->text.size(), kTextBytes - 1);
    std::copy_n(this->text.begin(), n, text.begin());
    // The writer takes words, so four characters are packed at a time with the first in the lowest
    // byte: "Abcd" goes out as 0x64636241, which lies in the image in reading order. The loop
    // relies on kTextBytes being a multiple of 4.
    for (std::size_t i = 0; i < kTextBytes; i += 4)
        out.putUInt(std::uint32_t(text[i]) | std::uint32_t(text[i + 1]) << 8 |
                    std::uint32_t(text[i + 2]) << 16 | std::uint32_t(text[i + 3]) << 24);
    out.putUInt(done);
    out.putUInt(total);
}

std::array<std::uint8_t, FrameProgressInfo::kByteSize> FrameProgressInfo::encode() const {
    return encodeRecord(*this);
}

DecodeStatus FrameProgressInfo::decode(ByteImageReader& in, FrameProgressInfo& out) {
    std::string text;
    bool terminated = false;
    // Undoes the packing, lowest byte first. Reading goes on past the first NUL, because all 25
    // words must be consumed before done and total come up; characters after that NUL are dropped.
    for (std::size_t i = 0; i < kTextBytes; i += 4) {
        const std::uint32_t w = in.getUInt();
        for (int b = 0; b < 4; b++) {
            const char c = char(w >> (8 * b));
            if (c == '\0')
                terminated = true;
            else if (!terminated)
                text.push_back(c);
        }
    }
    const std::uint32_t done = in.getUInt();
    const std::uint32_t total = in.getUInt();
    // A text filling all 100 bytes without a NUL is refused, before anything is stored in the
    // caller's record.
    if (!terminated)
        return DecodeStatus::failure("FrameProgressInfo text has no terminating NUL");
    out.text = std::move(text);
    out.done = done;
    out.total = total;
    return DecodeStatus::success();
}

void ResultWord::encode(ByteImageWriter& out) const { out.putInt(value); }

DecodeStatus ResultWord::decode(ByteImageReader& in, ResultWord& out) {
    out.value = in.getInt();
    return DecodeStatus::success();
}

// Picks the record by code and decodes into a local that is then discarded, so the verdict comes
// from the same decoders a receiver uses. A RegionOrder with an unknown channel bit, for example,
// fails here although its 32 bytes are the right length.
DecodeStatus checkCommandPayload(int code, std::span<const std::uint8_t> p) {
    ControlArgs control;
    SceneHeader scene;
    RegionOrder order;
    ConnectInfo connect;
    StepAnswer step;
    RegionReport report;
    FrameProgressInfo progress;
    ResultWord result;
    std::uint32_t priority = 0;
    FrameData frame;
    switch (code) {
    case CMD_BEGINFRAME:
        // FrameData is decoded straight from the bytes rather than through decodePayload, so its
        // length is checked here.
        if (p.size() != FrameData::kByteSize)
            return DecodeStatus::failure("FrameData of " + std::to_string(p.size()) + " bytes");
        return FrameData::decode(p, frame);
    case CMD_CONTROL: return decodePayload(p, control, "ControlArgs");
    case CMD_SENDSCENE: return decodePayload(p, scene, "SceneHeader");
    case CMD_BEGINSEQ: return BeginSequencePayload::decodePriority(p, priority);
    case CMD_RENDERREGION: return decodePayload(p, order, "RegionOrder");
    case RES_CONNECTOK: return decodePayload(p, connect, "ConnectInfo");
    case RES_BEGINSEQOK:
    case RES_BEGINFRAMEOK: return decodePayload(p, step, "StepAnswer");
    case RES_RENDERREGIONOK: return decodePayload(p, report, "RegionReport");
    case RES_FRAMEBEGINPROGRESS: return decodePayload(p, progress, "FrameProgressInfo");
    case RES_SENDSCENEOK:
    case RES_DONESENDSCENEOK: return decodePayload(p, result, "ResultWord");
    default:
        break;
    }
    // Codes without a case above have no contents to decode. wirePayloadLength either gives the
    // one length allowed, which the payload must match exactly, or nothing, and then the code is
    // refused whatever its payload.
    const auto length = wirePayloadLength(code);
    if (!length)
        return DecodeStatus::failure(GetCodeText(code) + " does not travel");
    if (p.size() != *length)
        return DecodeStatus::failure(GetCodeText(code) + " payload of " +
                                     std::to_string(p.size()) + " bytes; it has " +
                                     std::to_string(*length));
    return DecodeStatus::success();
}

} // namespace netrender
