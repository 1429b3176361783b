#pragma once
// NetReader: one connection's receive buffer and framing. Received bytes are appended; the
// chopper cuts complete messages off the front, which go to the sink one by one, each once, in
// order. Once the chopper calls the bytes corrupt the reader frees its buffer and takes
// nothing more; the transport then closes the connection. The buffer holds at most the
// chopper's longest message plus one receive. Used on the transport's thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "netrender/wire/Chopper.h"

namespace netrender {

class NetSink;

class NetReader {
public:
    // `sink` may be null (messages are then dropped); it is not owned.
    NetReader(std::unique_ptr<Chopper> chopper, NetSink* sink);

    // Takes newly received bytes of `socket`; false once the stream is corrupt.
    bool receive(std::span<const std::uint8_t> bytes, int socket);

    NetSink* sink() const { return sink_; }
    bool isCorrupt() const { return corrupt_; }
    std::size_t held() const { return held_; }
    std::size_t capacity() const { return buffer_.size(); }

private:
    std::unique_ptr<Chopper> chopper_;
    NetSink* sink_;
    std::vector<std::uint8_t> buffer_;
    std::size_t held_ = 0;
    bool corrupt_ = false;
};

} // namespace netrender
