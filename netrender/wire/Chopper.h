#pragma once
// Chopper: the framing rule that cuts the bytes held for a connection into messages.
//
//   command: a CommandPacket is complete when 16 + payload length + 4 bytes are held; a wrong
//     magic or header size, or a payload length above 1480, is corrupt.
//   result: a region result stream is complete when 24 + payload size bytes are held; its start
//     is checked by validateResultStart (RegionResult.h); a checksum mismatch is logged and the
//     stream delivered all the same.
//   raw: whatever is held is one message (discovery sockets).
//
// Each refusal writes one alert line to the chopper's log (if it has one). Used on the
// transport's thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace netrender {

class Log;

enum class ChopperKind { Command, Result, Raw };

struct ChopAnswer {
    enum Kind : int { Wait = 0, Message = 1, Discard = 2, Corrupt = -1 };
    int kind = Wait;
    std::size_t messageLength = 0; // for Message
    std::size_t consume = 0;       // for Message and Discard
};

class Chopper {
public:
    virtual ~Chopper() = default;
    // Looks at the bytes held, oldest first.
    virtual ChopAnswer chop(std::span<const std::uint8_t> held) = 0;
    // The longest message this rule can deliver: a buffer never needs to hold more than this
    // and one receive.
    virtual std::size_t maxMessage() const = 0;
};

// `log` may be null and must outlive the chopper.
std::unique_ptr<Chopper> makeChopper(ChopperKind kind, Log* log);

} // namespace netrender
