#pragma once
// NetLib: the socket library of distributed rendering. One thread of its own runs a
// platform::EventLoop (the transport's thread); every socket event and timer tick arrives
// there and goes to the connection's NetReader and NetSink. Sockets are numbered by their
// place in the socket table; a number is never reused and a closed socket keeps its record,
// so later operations on it fail cleanly. Operations answer -1 for failure.
//
// Sending: every connection has a send queue. Send queues what the socket does not take at
// once, so a command packet or an end marker always leaves whole and in order after what was
// sent before it. SendStream sends a file or memory stream in chunks of 1500 bytes, one chunk
// per write-ready event, so that a long stream never holds the thread and other connections
// are served between chunks; a chunk the socket takes only in part is moved back, and its
// rest goes first at the next write event. At most one stream is in flight per socket.
//
// Closing: when the peer closes, a receive fails or the framing finds corrupt data, the sink's
// onClose runs and then the transport closes the descriptor and frees the reader. CloseSocket
// closes from any thread without calling the sink.
//
// Threads: any thread may call every public operation; the tables are guarded. Sink and
// timer callbacks run on the transport's thread one at a time, without a lock held, so they
// may call back into the library. `stop` (also run by the destructor) ends the thread and
// closes every socket; it must not be called from the transport's thread. A derived transport
// calls `stop` in its own destructor, so that no event reaches its overrides while it goes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/types.h>

#include "netrender/transport/NetAddress.h"
#include "netrender/transport/NetReader.h"
#include "netrender/transport/NetSink.h"
#include "netrender/transport/NetStream.h"
#include "platform/EventLoop.h"

namespace netrender {

// Told when a host-name lookup finished, on the transport's thread.
class HostLookupCallback {
public:
    virtual void onHostLookup(int handle, const NetAddress& address, const std::string& name,
                              int error) = 0;

protected:
    ~HostLookupCallback() = default;
};

class NetLib {
public:
    static constexpr int kStream = 1;
    static constexpr int kDatagram = 2;
    // Streams leave in chunks of this size, one per write-ready event.
    static constexpr std::size_t kChunkSize = 1500;
    // Reads take up to this much at a time: a result stream arrives in a few reads instead of
    // one per chunk.
    static constexpr std::size_t kReadSize = 64u << 10;
    // Most bytes a connection may have waiting in its send queue; a Send beyond it fails.
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

    NetLib();
    virtual ~NetLib();
    NetLib(const NetLib&) = delete;
    NetLib& operator=(const NetLib&) = delete;

    // Creates the event loop and starts the transport's thread, which first calls
    // onWindowCreated; returns once that has run. 0 on success; -1 when already started; else
    // the system error code.
    int Init();
    // Ends the transport's thread and closes every socket. Idempotent.
    void stop();
    bool isRunning() const;
    // True on the transport's thread.
    bool onTransportThread() const;

    int CreateSocket(int type, int handlerId);
    int AdoptSocket(int fd, int handlerId);
    // Binds to `address` (0.0.0.0 for any) and `port` and, for a stream socket, listens with a
    // backlog of 5. A datagram socket is unframed.
    int Listen(const NetAddress& address, std::uint16_t port, int type, int handlerId);
    // A datagram socket bound to `address` (an interface's broadcast address, to receive its
    // broadcasts) with address reuse and broadcast on, so that several processes of one
    // machine receive the same broadcasts.
    int ListenShared(const NetAddress& address, std::uint16_t port, int handlerId);
    // Starts a connect from an ephemeral port; the outcome arrives as the sink's onOpen.
    int Connect(const NetAddress& address, std::uint16_t port, int type, int handlerId);
    int SetBroadcast(int socket, bool on);
    // Queues `data` whole: its length, or -1 (socket closed or failed, queue full).
    int Send(int socket, std::span<const std::uint8_t> data);
    // One datagram; the bytes sent, or -1.
    int SendTo(int socket, const sockaddr_in& to, std::span<const std::uint8_t> data);
    // Opens `stream` for reading (with `name`; empty for a memory stream), sends its first
    // chunk and the rest at the next write events; the sink's onStreamSent(word) follows.
    // 0, or -1 when a stream is already in flight on the socket or the stream cannot be
    // opened or read. The stream must live until it is reported sent or the socket closes.
    int SendStream(int socket, const std::string& name, NetStream& stream, int word);
    // Closes the system socket; the record stays and later operations on it fail. 0 for any
    // socket number in the table (also one already closed), -1 for any other.
    int CloseSocket(int socket);
    int GetPeerAddress(int socket, NetAddress& out);
    int GetLocalAddress(int socket, NetAddress& out);
    // The local port of a socket, or -1.
    int GetLocalPort(int socket);
    int SetFramed(int socket, bool framed);
    int IsFramed(int socket);
    int HandlerId(int socket);
    // Whether a stream is being sent on the socket.
    bool IsSendingStream(int socket);
    // The socket number whose record holds the descriptor (the last such), or -1.
    int FindSocket(int fd);
    // A repeating timer of the transport's thread; each tick calls onTimer(id).
    bool SetTimer(std::uint32_t id, std::uint32_t periodMs);
    bool KillTimer(std::uint32_t id);
    // Looks the host name of `address` up off the transport's thread; the callback runs on
    // the transport's thread with the handle answered here. -1 when it cannot start.
    int LookupHostByAddress(const NetAddress& address, HostLookupCallback* callback);
    // Runs `call` on the transport's thread.
    void post(std::function<void()> call);

protected:
    // The reader of a new socket of `handlerId`; the base gives a raw reader without sink.
    virtual std::unique_ptr<NetReader> makeReader(int handlerId);
    virtual void onTimer(std::uint32_t id);
    // On the transport's thread before its first event.
    virtual void onWindowCreated();
    // One send call; a test seam. Answers what send(2) answers.
    virtual ssize_t systemSend(int fd, const std::uint8_t* data, std::size_t length);
    // The name of a host (off the transport's thread); error 0 on success.
    virtual std::pair<std::string, int> resolveHostName(const NetAddress& address);
    // Where the transport's own alerts go (the debug output).
    virtual void debugLine(const std::string& text);
    // Whether a connection from `peer` to a listening socket of `handlerId` is taken; one that
    // is not is closed at once, before any sink hears of it. The base takes every peer.
    virtual bool acceptPeer(int handlerId, const NetAddress& peer);

private:
    struct Outgoing {
        std::vector<std::uint8_t> bytes; // a queued piece of data, or
        NetStream* stream = nullptr;     // a stream
        std::size_t offset = 0;          // bytes of `bytes` sent
        int word = 0;
    };
    struct Record {
        std::mutex mutex; // guards the fields below
        int fd = -1;
        int type = kStream;
        std::shared_ptr<NetReader> reader;
        bool framed = true;
        int handlerId = -1;
        NetAddress peer;
        bool listening = false;
        bool connecting = false;
        bool watched = false;
        std::deque<Outgoing> queue;
        std::size_t queuedBytes = 0;
        NetStream* stream = nullptr; // in flight
        std::uint64_t streamSent = 0;
        int streamWord = 0;
        int streamState = -1; // 5 while sending
        bool hardFailed = false; // a send failed other than by would-block
    };
    struct Completion {
        enum Kind { Sent, Failed } kind;
        NetStream* stream;
        int word;
        std::uint64_t bytes;
        int error;
    };

    int listenWith(const NetAddress& address, std::uint16_t port, int type, int handlerId,
                   bool shared);
    Record* record(int socket);
    bool socketName(int socket, bool peer, sockaddr_in& out);
    template <class Result, class Fn> Result withRecord(int socket, Result none, Fn fn);
    int addRecord(int fd, int type, int handlerId);
    void watchSocket(int socket, Record& r);
    void onReadable(int socket);
    void onWritable(int socket);
    void acceptAll(Record& r);
    void closeFromEvent(int socket, int error);
    void closeRecordLocked(Record& r, std::shared_ptr<NetReader>& keep);
    // Sends what the queue holds, as far as the socket takes it; collects finished streams.
    void pumpLocked(Record& r, std::vector<Completion>& done);
    void report(int socket, const std::shared_ptr<NetReader>& reader,
                const std::vector<Completion>& done);

    std::unique_ptr<platform::EventLoop> loop_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<bool> running_{false};

    // Guards sockets_, lookups_, nextLookup_ and pendingCloses_; a record's lock may be held
    // when it is taken, never the other way round.
    mutable std::mutex tableMutex_;
    std::vector<std::unique_ptr<Record>> sockets_;
    std::vector<std::thread> lookups_;
    int nextLookup_ = 1;
    std::vector<int> pendingCloses_; // closed by other threads, still to close on the loop
};

} // namespace netrender
