// The readers of distributed rendering on any bytes: the command connection's framing and
// packet checks, the manager's data connection with its region result streams, the payload
// decoders of every code and the discovery datagrams. The first byte picks the reader (and,
// for the connections, where the bytes are split between two receives); whatever a reader
// delivers must have passed its checks.

#include <cstdint>
#include <span>

#include "common/records/OVRegionData.h"
#include "netrender/manager/NetManagerCmd.h"
#include "netrender/transport/NetParser.h"
#include "netrender/transport/NetReader.h"
#include "netrender/log/WindowLog.h"
#include "netrender/wire/Discovery.h"
#include "netrender/wire/Payloads.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"

namespace {

using namespace netrender;

class CheckingParser : public NetParser {
public:
    using NetParser::NetParser;
    int onCommand(int code, std::span<const std::uint8_t> p, int) override {
        if (wirePayloadLength(code) != p.size())
            __builtin_trap();
        // The payload decoders meet only what passed the framing, as in the roles.
        (void)checkCommandPayload(code, p);
        return 0;
    }
};

class CheckingResultSink : public NetSink {
public:
    int onMessage(std::span<const std::uint8_t> data, int) override {
        RegionResultView v;
        if (!decodeRegionResult(data, v))
            __builtin_trap();
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    WindowLog log;
    switch (data[0] % 4) {
    case 0: {
        CheckingParser parser(&log);
        NetReader reader(makeChopper(ChopperKind::Command, &log), &parser);
        reader.receive(bytes.first(cut), 0);
        reader.receive(bytes.subspan(cut), 0);
        if (reader.capacity() > bytes.size() + 2000)
            __builtin_trap();
        break;
    }
    case 1: {
        CheckingResultSink sink;
        NetReader reader(makeChopper(ChopperKind::Result, &log), &sink);
        reader.receive(bytes.first(cut), 0);
        reader.receive(bytes.subspan(cut), 0);
        if (reader.capacity() > bytes.size() + 2000)
            __builtin_trap();
        break;
    }
    case 3: {
        // A stream the manager accepted, written into a frame record that it may not fit.
        const ResultStart start = validateResultStart(bytes);
        if (start.kind != ResultStart::Kind::Complete)
            break;
        RegionResultView v;
        if (!decodeRegionResult(bytes.first(start.length), v) || v.header.type != RW_RENDERREGION)
            break;
        OVRegionData frame;
        frame.x0 = 10;
        frame.y0 = 20;
        frame.width = 37;
        frame.height = 23;
        frame.x1 = frame.x0 + frame.width;
        frame.y1 = frame.y0 + frame.height;
        frame.allocate(kChannelAll);
        writeRegionIntoFrame(frame, v);
        break;
    }
    default: {
        Datagram d = recogniseDatagram(bytes);
        if (d.computerName.size() >= kComputerNameBytes)
            __builtin_trap();
    }
    }
    return 0;
}
