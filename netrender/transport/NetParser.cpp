/*
 * Turns one framed message into a command call, or drops it. onMessage decodes the packet, looks
 * up its code and compares the payload length, and the first check that fails ends the work with
 * -1 before onCommand is reached. sendCommand is the way out: it encodes a packet and hands it to
 * the library's send queue.
 */
#include "netrender/transport/NetParser.h"

#include "netrender/log/Log.h"
#include "netrender/transport/NetLib.h"
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/Protocol.h"

namespace netrender {

int NetParser::onMessage(std::span<const std::uint8_t> data, int socket) {
    CommandPacketView packet;
    if (DecodeStatus st = decodeCommandPacket(data, packet); !st) {
        if (log_)
            log_->Alert("NetParser: packet dropped (connection %i): %s", socket,
                        st.message.c_str());
        return -1;
    }
    const auto expected = wirePayloadLength(packet.code);
    if (!expected) {
        if (log_)
            log_->Alert("NetParser: packet dropped (connection %i): %s", socket,
                        GetCodeText(packet.code).c_str());
        return -1;
    }
    // The match is exact in both directions, so an onCommand override can rely on its code's
    // payload length.
    if (packet.payload.size() != *expected) {
        if (log_)
            log_->Alert("NetParser: packet dropped (connection %i): %s with a payload of %zu "
                        "bytes instead of %zu",
                        socket, GetCodeText(packet.code).c_str(), packet.payload.size(),
                        *expected);
        return -1;
    }
    return onCommand(packet.code, packet.payload, socket);
}

int NetParser::onCommand(int, std::span<const std::uint8_t>, int) { return -1; }

int NetParser::sendCommand(NetLib& lib, int socket, int code,
                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet = encodeCommandPacket(code, payload);
    // An empty packet means the payload could not be encoded; nothing is queued then.
    if (packet.empty())
        return -1;
    return lib.Send(socket, packet) == int(packet.size()) ? 0 : -1;
}

} // namespace netrender
