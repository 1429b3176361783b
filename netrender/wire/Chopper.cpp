/*
 * Cuts a connection's byte stream into messages under one of three rules, chosen once by
 * makeChopper. A chopper keeps no bytes between calls: each chop judges the held bytes afresh from
 * the oldest one and answers wait, message or corrupt. The caller owns the buffer, so the lengths
 * in the answer tell it what to deliver and what to drop.
 */
#include "netrender/wire/Chopper.h"

#include "common/records/ByteImage.h"
#include "netrender/log/Log.h"
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/RegionResult.h"

namespace netrender {

namespace {

class CommandChopper final : public Chopper {
public:
    explicit CommandChopper(Log* log) : log_(log) {}

    ChopAnswer chop(std::span<const std::uint8_t> held) override {
        // The payload length is the fourth header word, so nothing can be judged before all 16
        // header bytes are there.
        if (held.size() < kCommandHeaderSize)
            return {};
        ByteImageReader r(held);
        const std::uint32_t magic = r.getUInt();
        const std::uint32_t header = r.getUInt();
        r.getUInt();
        const std::uint32_t length = r.getUInt();
        if (magic != kCommandMagic || header != kCommandHeaderSize) {
            if (log_)
                log_->Alert("Error in command flow - bad packet header!");
            return {ChopAnswer::Corrupt, 0, 0};
        }
        // Checked before the wait below: otherwise a huge claimed length would keep the connection
        // waiting for bytes that a buffer sized by maxMessage need not hold.
        if (length > kMaxPayloadSize) {
            if (log_)
                log_->Alert("Error in command flow - payload length %u is above %u!", length,
                            unsigned(kMaxPayloadSize));
            return {ChopAnswer::Corrupt, 0, 0};
        }
        // A payload of 8 bytes makes 16 + 8 + 4 = 28; with 27 held the answer is still wait, and
        // with 40 held the last 12 stay for the next message. The trailer is counted here but not
        // compared; decodeCommandPacket does that.
        const std::size_t total = kCommandHeaderSize + length + kCommandTrailerSize;
        if (held.size() < total)
            return {};
        return {ChopAnswer::Message, total, total};
    }
    std::size_t maxMessage() const override { return kMaxPacketSize; }

private:
    Log* log_;
};

class ResultChopper final : public Chopper {
public:
    explicit ResultChopper(Log* log) : log_(log) {}

    ChopAnswer chop(std::span<const std::uint8_t> held) override {
        ResultStart start = validateResultStart(held);
        if (start.kind == ResultStart::Kind::Wait)
            return {};
        if (start.kind == ResultStart::Kind::Corrupt) {
            if (log_) {
                if (start.problem == "bad magic")
                    log_->Alert("Error in dataflow - bad magic!\r");
                else
                    log_->Alert("Error in dataflow - %s!", start.problem.c_str());
            }
            return {ChopAnswer::Corrupt, 0, 0};
        }
        std::span<const std::uint8_t> stream = held.first(start.length);
        // Decoded only to find a checksum mismatch worth logging; the view is dropped and the
        // answer below does not depend on it.
        RegionResultView v;
        if (decodeRegionResult(stream, v) && !v.checksumMatches && log_)
            log_->Alert("Chopper: Data integrity error - checksums mismatch!");
        return {ChopAnswer::Message, start.length, start.length};
    }
    std::size_t maxMessage() const override {
        return std::size_t(RegionResultHeader::kByteSize + kMaxRegionPayload);
    }

private:
    Log* log_;
};

class RawChopper final : public Chopper {
public:
    ChopAnswer chop(std::span<const std::uint8_t> held) override {
        return {ChopAnswer::Message, held.size(), held.size()};
    }
    std::size_t maxMessage() const override { return 1 << 16; }
};

} // namespace

std::unique_ptr<Chopper> makeChopper(ChopperKind kind, Log* log) {
    switch (kind) {
    case ChopperKind::Command:
        return std::make_unique<CommandChopper>(log);
    case ChopperKind::Result:
        return std::make_unique<ResultChopper>(log);
    case ChopperKind::Raw:
        // Raw shares the return after the switch, so the function yields a chopper on every path.
        break;
    }
    return std::make_unique<RawChopper>();
}

} // namespace netrender
