/*
 * Builds and takes apart the packets of the command connection. Encoding and decoding share the
 * same layout constants, and both refuse a payload above the limit, so an encoded packet also
 * passes the decoder. The decoder checks sizes before it touches the bytes they cover, and fills
 * the view only after the last check.
 */
#include "netrender/wire/CommandPacket.h"

#include <algorithm>
#include <string>

namespace netrender {

std::vector<std::uint8_t> encodeCommandPacket(int code, std::span<const std::uint8_t> payload) {
    if (payload.size() > kMaxPayloadSize)
        return {};
    // Sized in full up front, because the header goes through the writer while payload and trailer
    // are copied to fixed positions.
    std::vector<std::uint8_t> packet(kCommandHeaderSize + payload.size() + kCommandTrailerSize);
    ByteImageWriter w(packet);
    w.putUInt(kCommandMagic);
    w.putUInt(kCommandHeaderSize);
    w.putInt(code);
    w.putUInt(std::uint32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + kCommandHeaderSize);
    std::copy(kCommandTrailer.begin(), kCommandTrailer.end(),
              packet.end() - kCommandTrailerSize);
    return packet;
}

DecodeStatus decodeCommandPacket(std::span<const std::uint8_t> packet, CommandPacketView& out) {
    if (packet.size() < kCommandHeaderSize + kCommandTrailerSize)
        return DecodeStatus::failure(shortImageMessage(
            "CommandPacket", packet.size(), kCommandHeaderSize + kCommandTrailerSize));
    ByteImageReader r(packet);
    const std::uint32_t magic = r.getUInt();
    const std::uint32_t header = r.getUInt();
    const int code = r.getInt();
    const std::uint32_t length = r.getUInt();
    if (magic != kCommandMagic || header != kCommandHeaderSize)
        return DecodeStatus::failure("CommandPacket has a bad header");
    if (length > kMaxPayloadSize)
        return DecodeStatus::failure("CommandPacket payload length " + std::to_string(length) +
                                     " is above " + std::to_string(kMaxPayloadSize));
    // The length is at most 1480 here, so the sum cannot wrap. A claimed payload of 8 needs
    // exactly 28 bytes; 27 or 29 are refused.
    if (packet.size() != kCommandHeaderSize + length + kCommandTrailerSize)
        return DecodeStatus::failure("CommandPacket of " + std::to_string(packet.size()) +
                                     " bytes claims a payload of " + std::to_string(length));
    if (!std::equal(kCommandTrailer.begin(), kCommandTrailer.end(),
                    packet.end() - kCommandTrailerSize))
        return DecodeStatus::failure("CommandPacket code " + std::to_string(code) +
                                     " has a wrong trailer");
    // Reached only when every check has passed, so a refused packet leaves the caller's view as it
    // was. The payload is not copied: the packet's bytes must outlive the view.
    out.code = code;
    out.payload = packet.subspan(kCommandHeaderSize, length);
    return DecodeStatus::success();
}

} // namespace netrender
