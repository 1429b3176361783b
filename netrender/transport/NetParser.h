#pragma once
// NetParser: the sink of a command connection. Each message the command chopper cuts is
// decoded as a CommandPacket; a packet with a wrong trailer, an unknown code or a payload of
// another length than its code's is dropped with one alert line, and every other packet goes
// to onCommand. sendCommand builds one packet and queues it whole on the connection.
//
// Nothing from the network opens a box: an unknown code is a log line only.

#include <cstdint>
#include <span>

#include "netrender/transport/NetSink.h"

namespace netrender {

class Log;
class NetLib;

class NetParser : public NetSink {
public:
    // `log` receives the alert lines; it may be null and must outlive the parser.
    explicit NetParser(Log* log = nullptr) : log_(log) {}

    int onMessage(std::span<const std::uint8_t> data, int socket) override;

    // One packet that passed the checks; the payload is valid only during the call.
    virtual int onCommand(int code, std::span<const std::uint8_t> payload, int socket);

    // Builds the packet and queues it whole: 0, or -1 (payload above 1480 bytes, socket
    // closed or failed).
    static int sendCommand(NetLib& lib, int socket, int code,
                           std::span<const std::uint8_t> payload = {});

    Log* log() const { return log_; }
    void setLog(Log* log) { log_ = log; }

private:
    Log* log_;
};

} // namespace netrender
