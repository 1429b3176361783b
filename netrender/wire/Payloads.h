#pragma once
// The payload records of the command packets, each with its byte image of 32-bit
// little-endian words (all unsigned unless stated):
//
//   ControlArgs (8): 0 sub-command, 4 value (not read for CTRL_ABORT and CLTR_PING).
//   SceneHeader (8): the project file's byte count as a signed 64-bit number, low word first;
//     both words 0xFFFFFFFF when the manager has no file.
//   CMD_BEGINSEQ (708): the manager's SequenceData image (704), then the priority class.
//   CMD_BEGINFRAME (448): the manager's FrameData image (its interface-list word 280 is 0).
//   RegionOrder (32): a RegionRect (28), then the channel flags to render and return.
//   ConnectInfo (16): processors, the constant 1, host version 5000, protocol version 513.
//   StepAnswer (8): result (the answer's own code or RESULT_ABORTED), elapsed milliseconds.
//   RegionReport (32): the RegionRect as ordered, then the result (206 or RESULT_ABORTED).
//   FrameProgressInfo (108): 100 bytes of text (NUL-terminated, at most 99 characters,
//     zero-filled), done, total.
//   RES_SENDSCENEOK, RES_DONESENDSCENEOK (4): one result word.
//
// Decoders take exactly the record's bytes and refuse anything else, leaving the target as it
// was.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/records/ByteImage.h"
#include "common/records/RegionRect.h"

struct SequenceData;
struct FrameData;

namespace netrender {

// Decodes `bytes` into `out` when they are exactly Record::kByteSize long.
template <class Record>
DecodeStatus decodePayload(std::span<const std::uint8_t> bytes, Record& out, const char* name) {
    if (bytes.size() != Record::kByteSize)
        return DecodeStatus::failure(std::string(name) + " of " + std::to_string(bytes.size()) +
                                     " bytes; it has " + std::to_string(Record::kByteSize));
    ByteImageReader in(bytes);
    return Record::decode(in, out);
}

struct ControlArgs {
    static constexpr std::size_t kByteSize = 8;
    std::uint32_t command = 0;
    std::uint32_t value = 0;

    void encode(ByteImageWriter& out) const;
    static DecodeStatus decode(ByteImageReader& in, ControlArgs& out);
};

struct SceneHeader {
    static constexpr std::size_t kByteSize = 8;
    // The byte count of a missing file.
    static constexpr std::int64_t kNoFile = -1;
    std::int64_t byteCount = 0;

    void encode(ByteImageWriter& out) const;
    static DecodeStatus decode(ByteImageReader& in, SceneHeader& out);
};

// The CMD_BEGINSEQ payload: the server reads only the priority class.
struct BeginSequencePayload {
    static constexpr std::size_t kByteSize = 708;
    static constexpr std::size_t kPriorityOffset = 704;
    static std::array<std::uint8_t, kByteSize> encode(const SequenceData& sd,
                                                      std::uint32_t priorityClass);
    static DecodeStatus decodePriority(std::span<const std::uint8_t> bytes,
                                       std::uint32_t& priorityClass);
};

struct RegionOrder {
    static constexpr std::size_t kByteSize = 32;
    RegionRect rect;
    std::uint32_t channels = 0;

    bool operator==(const RegionOrder&) const = default;
    void encode(ByteImageWriter& out) const;
    // Refuses a rectangle that cannot be a region and unknown channel bits.
    static DecodeStatus decode(ByteImageReader& in, RegionOrder& out);
};

struct ConnectInfo {
    static constexpr std::size_t kByteSize = 16;
    static constexpr std::uint32_t kHostVersion = 5000;
    static constexpr std::uint32_t kProtocolVersion = 513;
    std::uint32_t processors = 0;
    std::uint32_t one = 1;
    std::uint32_t hostVersion = kHostVersion;
    std::uint32_t protocolVersion = kProtocolVersion;

    // What a manager accepts: host version 5xxx and protocol version 0xxx.
    bool isCompatible() const { return hostVersion / 1000 == 5 && protocolVersion / 1000 == 0; }
    void encode(ByteImageWriter& out) const;
    static DecodeStatus decode(ByteImageReader& in, ConnectInfo& out);
};

struct StepAnswer {
    static constexpr std::size_t kByteSize = 8;
    std::int32_t result = 0;
    std::uint32_t elapsedMs = 0;

    void encode(ByteImageWriter& out) const;
    static DecodeStatus decode(ByteImageReader& in, StepAnswer& out);
};

struct RegionReport {
    static constexpr std::size_t kByteSize = 32;
    RegionRect rect;
    std::int32_t result = 0;

    void encode(ByteImageWriter& out) const;
    static DecodeStatus decode(ByteImageReader& in, RegionReport& out);
};

struct FrameProgressInfo {
    static constexpr std::size_t kByteSize = 108;
    static constexpr std::size_t kTextBytes = 100;
    std::string text; // cut to 99 characters when encoded
    std::uint32_t done = 0;
    std::uint32_t total = 0;

    void encode(ByteImageWriter& out) const;
    std::array<std::uint8_t, kByteSize> encode() const;
    // Refuses a text without its NUL inside the 100 bytes.
    static DecodeStatus decode(ByteImageReader& in, FrameProgressInfo& out);
};

// The one-word payloads of RES_SENDSCENEOK and RES_DONESENDSCENEOK.
struct ResultWord {
    static constexpr std::size_t kByteSize = 4;
    std::int32_t value = 0;

    void encode(ByteImageWriter& out) const;
    static DecodeStatus decode(ByteImageReader& in, ResultWord& out);
};

// Decodes `payload` with the record of `code` (checking its length, texts, rectangles and
// channel bits) and throws the record away: what a receiver's own decode of it will find.
// Codes without a payload record check the length only.
DecodeStatus checkCommandPayload(int code, std::span<const std::uint8_t> payload);

// The image of any payload record with encode(ByteImageWriter&).
template <class Record> std::array<std::uint8_t, Record::kByteSize> payloadBytes(const Record& r) {
    return encodeRecord(r);
}

} // namespace netrender
