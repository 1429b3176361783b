#pragma once
// NetSink: everything that receives from a connection of the transport. Every operation runs
// on the transport's thread and answers an int that the transport ignores; the base class does
// nothing and answers -1.

#include <cstddef>
#include <cstdint>
#include <span>

struct sockaddr_in;

namespace netrender {

class NetStream;

class NetSink {
public:
    virtual ~NetSink() = default;
    // A connection was accepted (error 0) or an outgoing connect completed (with its error).
    virtual int onOpen(int socket, int error);
    // The peer closed the connection, or the transport closed it after corrupt data (EPROTO)
    // or a receive error. The socket is closed right after this returns.
    virtual int onClose(int socket, int error);
    // A received chunk on an unframed socket, with the sender's address.
    virtual int onRaw(std::span<const std::uint8_t> data, int socket, const sockaddr_in& from);
    // One complete message cut by the connection's chopper.
    virtual int onMessage(std::span<const std::uint8_t> data, int socket);
    // A stream has been sent whole (also after one that failed to be read).
    virtual int onStreamSent(int socket, int word, NetStream* stream, std::uint64_t bytesSent);
    // Reading a stream failed while it was being sent.
    virtual int onStreamFailed(int error, int socket, int word, NetStream* stream,
                               std::uint64_t bytesSent);
};

} // namespace netrender
