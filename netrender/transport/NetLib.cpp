/*
 * Runs TCP and UDP sockets on one event-loop thread and lets other threads use them through small
 * numbers, which are indexes into a table of records. Init starts the thread and has to come
 * before Listen, Connect or SetTimer; stop ends it and closes what is left. Incoming bytes go from
 * onReadable to the record's reader or its sink, and outgoing messages and streams wait in the
 * record's queue until pumpLocked sends them. The table has one lock and each record its own;
 * where both are needed, the record's is taken first. Sinks are called with neither held, so they
 * may call back into this class.
 */
#include "netrender/transport/NetLib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <future>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/core/HostDebug.h"
#include "platform/Priority.h"

namespace netrender {

namespace {

// An interrupted call counts as "try later" as well: the data stays queued for the next write
// event.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A command and its answer are a few small packets each: they go out as they are written
// rather than waiting for the peer's delayed acknowledgement of the last one (some 40 ms).
void sendAtOnce(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The format must hold exactly one conversion for a long long, such as %lli; text beyond 159
// characters is cut.
std::string formatted(const char* format, long long value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace

NetLib::NetLib() = default;

NetLib::~NetLib() { stop(); }

int NetLib::Init() {
    // An object starts only once: stop leaves loop_ set, so Init after stop also returns -1.
    if (loop_)
        return -1;
    std::error_code error;
    loop_ = platform::EventLoop::create(error);
    if (!loop_)
        return error.value() ? error.value() : -1;
    // Set before the thread starts, because SetTimer and post refuse to work while it is false and
    // onWindowCreated may need them.
    running_ = true;
    // As with a window, creation has run before Init returns: the sockets onWindowCreated
    // opens exist by then, so a search right after start-up does not go out on a socket that
    // is not open yet (and is lost).
    std::promise<void> created;
    std::future<void> ready = created.get_future();
    thread_ = std::thread([this, &created] {
        // Stored before onWindowCreated runs, so that a CloseSocket called from there knows it is
        // on the transport's thread.
        threadId_ = std::this_thread::get_id();
        // Answers go out at once even while render workers fill the processors.
        platform::preferShortTurns();
        onWindowCreated();
        created.set_value();
        loop_->run();
        debugLine("DNL::Proc::QUIT\r\n");
    });
    ready.wait();
    return 0;
}

// Must be called from a thread other than the transport's, which it joins. The loop ends first so
// that no event still uses a record, then the lookups are waited for, and the descriptors are
// closed last. A second call finds nothing left to do.
void NetLib::stop() {
    if (!loop_)
        return;
    if (thread_.joinable()) {
        loop_->quit();
        thread_.join();
    }
    // From here on post drops its calls, so a lookup that ends later does not reach its callback.
    running_ = false;
    std::vector<std::thread> lookups;
    {
        // The threads are moved out and joined without the lock, since a name lookup can take long
        // and would hold up everybody who needs the table.
        std::lock_guard<std::mutex> lock(tableMutex_);
        lookups.swap(lookups_);
    }
    for (std::thread& t : lookups)
        t.join();
    std::vector<Record*> records;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        for (auto& r : sockets_)
            records.push_back(r.get());
        // These descriptors were given up by CloseSocket on another thread, but the posted call
        // that closes them has not run.
        for (int fd : pendingCloses_) {
            loop_->forget(fd);
            ::close(fd);
        }
        pendingCloses_.clear();
    }
    for (Record* r : records) {
        std::shared_ptr<NetReader> keep;
        std::lock_guard<std::mutex> lock(r->mutex);
        closeRecordLocked(*r, keep);
    }
}

bool NetLib::isRunning() const { return running_; }

bool NetLib::onTransportThread() const { return std::this_thread::get_id() == threadId_.load(); }

// The pointer stays good after the lock is released: the table holds records by unique_ptr, so its
// growth moves the pointers and not the records. A number out of range, such as the -1 of a failed
// CreateSocket, gives null.
NetLib::Record* NetLib::record(int socket) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    if (socket < 0 || size_t(socket) >= sockets_.size())
        return nullptr;
    return sockets_[size_t(socket)].get();
}

int NetLib::addRecord(int fd, int type, int handlerId) {
    auto r = std::make_unique<Record>();
    r->fd = fd;
    r->type = type;
    r->framed = type == kStream;
    r->handlerId = handlerId;
    // The reader is made before the table is locked, so a table lookup within makeReader would not
    // deadlock.
    r->reader = makeReader(handlerId);
    std::lock_guard<std::mutex> lock(tableMutex_);
    sockets_.push_back(std::move(r));
    return int(sockets_.size() - 1);
}

// Only opens the descriptor and its record. Events start with watchSocket, which Listen and
// Connect call after binding.
int NetLib::CreateSocket(int type, int handlerId) {
    if (type != kStream && type != kDatagram)
        return -1;
    const int kind = type == kStream ? SOCK_STREAM : SOCK_DGRAM;
    const int fd = ::socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (type == kStream)
        sendAtOnce(fd);
    return addRecord(fd, type, handlerId);
}

// On success the record owns the descriptor. On -1 it is not closed and still belongs to the
// caller, as acceptAll relies on.
int NetLib::AdoptSocket(int fd, int handlerId) {
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    sendAtOnce(fd);
    return addRecord(fd, kStream, handlerId);
}

// The caller holds the record's lock and checks r.watched afterwards, as that is the only sign of
// failure. The callbacks carry the socket's number instead of a pointer, and look the record up
// again for each event.
void NetLib::watchSocket(int socket, Record& r) {
    if (!loop_ || r.fd < 0)
        return;
    if (loop_->watch(
            r.fd, [this, socket] { onReadable(socket); }, [this, socket] { onWritable(socket); }))
        return;
    r.watched = true;
    // A connect under way reports its end as a write event, so interest is needed even with an
    // empty queue.
    loop_->setWriteInterest(r.fd, r.connecting || !r.queue.empty());
}

// With the address marked for reuse, several sockets that all set the option can bind the same UDP
// port, for instance to hear the same broadcasts.
int NetLib::ListenShared(const NetAddress& address, std::uint16_t port, int handlerId) {
    return listenWith(address, port, kDatagram, handlerId, true);
}

int NetLib::Listen(const NetAddress& address, std::uint16_t port, int type, int handlerId) {
    return listenWith(address, port, type, handlerId, false);
}

int NetLib::listenWith(const NetAddress& address, std::uint16_t port, int type, int handlerId,
                       bool shared) {
    if (!loop_)
        return -1;
    const int n = CreateSocket(type, handlerId);
    Record* r = record(n);
    if (!r)
        return -1;
    std::shared_ptr<NetReader> keep;
    std::lock_guard<std::mutex> lock(r->mutex);
    const int one = 1;
    // Has to precede bind to have an effect. For a stream it allows binding again while old
    // connections on the port are still in TIME_WAIT.
    if (type == kStream || shared)
        setsockopt(r->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (shared)
        setsockopt(r->fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a = address.toSocketAddress(port);
    if (bind(r->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == kStream && listen(r->fd, 5) != 0)) {
        closeRecordLocked(*r, keep);
        return -1;
    }
    // Marked before the socket is watched, so that its first event accepts a connection instead of
    // reading from it.
    r->listening = type == kStream;
    watchSocket(n, *r);
    if (!r->watched) {
        closeRecordLocked(*r, keep);
        return -1;
    }
    return n;
}

// Returns before the connection stands; the outcome comes through onOpen. Data sent until then is
// queued.
int NetLib::Connect(const NetAddress& address, std::uint16_t port, int type, int handlerId) {
    if (!loop_ || type != kStream)
        return -1;
    const int n = CreateSocket(kStream, handlerId);
    Record* r = record(n);
    if (!r)
        return -1;
    std::shared_ptr<NetReader> keep;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->peer = address;
    sockaddr_in any = NetAddress().toSocketAddress(0);
    sockaddr_in to = address.toSocketAddress(port);
    if (bind(r->fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        (connect(r->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS)) {
        closeRecordLocked(*r, keep);
        return -1;
    }
    // Set even if connect succeeded at once, so that onOpen comes from onWritable in both cases.
    r->connecting = true;
    watchSocket(n, *r);
    if (!r->watched) {
        closeRecordLocked(*r, keep);
        return -1;
    }
    return n;
}

int NetLib::SetBroadcast(int socket, bool on) {
    Record* r = record(socket);
    if (!r)
        return -1;
    std::lock_guard<std::mutex> lock(r->mutex);
    const int value = on ? 1 : 0;
    return r->fd >= 0 && setsockopt(r->fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0
               ? 0
               : -1;
}

// Takes the whole message or nothing. The returned size means queued, not delivered: if 100 bytes
// are given and the system takes 60, the result is 100 and the other 40 follow on write events.
int NetLib::Send(int socket, std::span<const std::uint8_t> data) {
    Record* r = record(socket);
    if (!r)
        return -1;
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->fd < 0 || r->type != kStream || r->listening || r->hardFailed ||
        r->queuedBytes + data.size() > kMaxQueuedBytes)
        return -1;
    if (data.empty())
        return 0;
    Outgoing o;
    o.bytes.assign(data.begin(), data.end());
    r->queuedBytes += data.size();
    r->queue.push_back(std::move(o));
    // A size of 1 means that nothing was waiting, so the message may go out now; otherwise it has
    // to stay behind the earlier entries. The only entry holds plain bytes, so no stream can
    // complete here and the list stays empty.
    if (r->queue.size() == 1 && !r->connecting) {
        std::vector<Completion> none;
        pumpLocked(*r, none);
    }
    // Interest remains only while something is left to send.
    if (r->watched)
        loop_->setWriteInterest(r->fd, !r->queue.empty() && !r->hardFailed);
    return r->hardFailed ? -1 : int(data.size());
}

// Goes past the queue: a datagram is handed over now or fails with -1, also when the system's
// buffer is full, and is not tried again. Holding the lock keeps the descriptor open during the
// call.
int NetLib::SendTo(int socket, const sockaddr_in& to, std::span<const std::uint8_t> data) {
    Record* r = record(socket);
    if (!r)
        return -1;
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->fd < 0)
        return -1;
    const ssize_t n =
        ::sendto(r->fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    return n < 0 ? -1 : int(n);
}

// Sends a stream after whatever is queued, one stream at a time per socket; state 5 marks it as
// under way. The stream is borrowed, so the caller keeps it alive until its completion is reported
// or the socket is closed. Closing the socket drops it without a completion.
int NetLib::SendStream(int socket, const std::string& name, NetStream& stream, int word) {
    Record* r = record(socket);
    if (!r)
        return -1;
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->fd < 0 || r->type != kStream || r->listening || r->streamState == 5)
        return -1;
    if (stream.openCount() != 0)
        debugLine("*** ALERT! - Stream open state not defined properly!\r");
    if (stream.openRead(name, 0) != 0) {
        debugLine("*** ALERT! - Can not open stream!\r");
        return -1;
    }
    r->stream = &stream;
    r->streamState = 5;
    r->streamWord = word;
    r->streamSent = 0;
    Outgoing o;
    o.stream = &stream;
    o.word = word;
    // With entries waiting, a chunk sent here would overtake them.
    if (r->queue.empty() && !r->connecting) {
        // The first chunk leaves at once.
        std::uint8_t chunk[kChunkSize];
        std::size_t count = 0;
        // An error at the end of the stream is let through, since a short last chunk may come with
        // one.
        if (stream.read(chunk, kChunkSize, count) != 0 && !stream.atEnd()) {
            debugLine("*** ALERT! - Stream has failed to be read\r");
            stream.close();
            r->stream = nullptr;
            r->streamState = -1;
            return -1;
        }
        if (count > 0) {
            const ssize_t sent = systemSend(r->fd, chunk, count);
            if (sent < 0 && !wouldBlock(errno)) {
                debugLine(formatted("*** ALERT! - Could not send any data! Error code: %lli\r",
                                    errno));
                r->hardFailed = true;
                return -1;
            }
            const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
            // What the system did not take is read again later: with 1000 bytes read and 600 sent,
            // the stream goes back by 400 and streamSent grows by 600.
            if (taken < count)
                stream.seekBy(-std::int64_t(count - taken));
            r->streamSent += taken;
        }
    }
    // Queued even if the first chunk was the whole stream, because pumpLocked is what notices the
    // end, closes the stream and reports it.
    r->queue.push_back(std::move(o));
    if (r->watched)
        loop_->setWriteInterest(r->fd, true);
    return 0;
}

// Sends from the front of the queue under the record's lock. Several messages may leave in one
// call, but a stream gives up its turn after one chunk so that other sockets are served.
// Completions are only collected in done; report passes them on once the lock is released.
void NetLib::pumpLocked(Record& r, std::vector<Completion>& done) {
    while (!r.queue.empty() && !r.hardFailed) {
        Outgoing& o = r.queue.front();
        if (!o.stream) {
            const ssize_t sent =
                systemSend(r.fd, o.bytes.data() + o.offset, o.bytes.size() - o.offset);
            if (sent < 0) {
                if (!wouldBlock(errno)) {
                    debugLine(formatted(
                        "*** ALERT! - Could not send any data! Error code: %lli\r\n", errno));
                    r.hardFailed = true;
                }
                return;
            }
            // A message sent in part stays in front with its offset moved on.
            o.offset += std::size_t(sent);
            if (o.offset < o.bytes.size())
                return;
            // Counted off only when the whole message has left: of 1000 bytes with 600 sent, all
            // 1000 still count towards the limit.
            r.queuedBytes -= o.bytes.size();
            r.queue.pop_front();
            continue;
        }
        NetStream& stream = *o.stream;
        // The end is looked for before reading, so the call after the last chunk completes the
        // stream. An empty stream completes here with 0 bytes.
        if (stream.atEnd()) {
            debugLine(formatted("!-> Succesfully sent stream: %lli\r",
                                static_cast<long long>(r.streamSent)));
            stream.close();
            done.push_back({Completion::Sent, &stream, o.word, r.streamSent, 0});
            r.stream = nullptr;
            r.streamState = -1;
            r.queue.pop_front();
            continue;
        }
        if (stream.openCount() != 1)
            debugLine("ALERT! On NSWrite stream open state error!\n");
        std::uint8_t chunk[kChunkSize];
        std::size_t count = 0;
        const int error = stream.read(chunk, kChunkSize, count);
        // No bytes before the end count as a failure too, reported as EIO. The sink hears
        // onStreamFailed and then onStreamSent for the same stream, so it must not take the second
        // alone as success.
        if (error != 0 || count == 0) {
            done.push_back({Completion::Failed, &stream, o.word, r.streamSent, error ? error : EIO});
            done.push_back({Completion::Sent, &stream, o.word, r.streamSent, 0});
            stream.close();
            r.stream = nullptr;
            r.streamState = -1;
            r.queue.pop_front();
            continue;
        }
        const ssize_t sent = systemSend(r.fd, chunk, count);
        if (sent < 0 && !wouldBlock(errno)) {
            debugLine(
                formatted("*** ALERT! - Could not send any data! Error code: %lli\r\n", errno));
            // The stream stays marked as sending until the connection closes.
            r.hardFailed = true;
            return;
        }
        // If the system took nothing, the stream goes back by the whole chunk.
        const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
        if (taken < count)
            stream.seekBy(-std::int64_t(count - taken));
        r.streamSent += taken;
        return; // one chunk per write event
    }
}

// Called without the record's lock, which is not recursive: a sink that sends the next stream from
// here would otherwise deadlock.
void NetLib::report(int socket, const std::shared_ptr<NetReader>& reader,
                    const std::vector<Completion>& done) {
    NetSink* sink = reader ? reader->sink() : nullptr;
    if (!sink)
        return;
    for (const Completion& c : done) {
        if (c.kind == Completion::Failed)
            sink->onStreamFailed(c.error, socket, c.word, c.stream, c.bytes);
        else
            sink->onStreamSent(socket, c.word, c.stream, c.bytes);
    }
}

// Finishes a pending connect, sends from the queue, and calls the sink after the lock is released.
// The shared pointer keeps the reader alive even if the socket is closed in between.
void NetLib::onWritable(int socket) {
    Record* r = record(socket);
    if (!r)
        return;
    std::vector<Completion> done;
    std::shared_ptr<NetReader> reader;
    bool opened = false;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        if (r->fd < 0)
            return;
        reader = r->reader;
        if (r->connecting) {
            r->connecting = false;
            opened = true;
            // SO_ERROR holds the result of the connect, with 0 for success.
            socklen_t len = sizeof error;
            if (getsockopt(r->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                error = errno;
            if (error) {
                // A failed connect is told only through onOpen; the socket stays until the
                // owner closes it, and gives no more events.
                loop_->forget(r->fd);
                r->watched = false;
            }
        }
        // Data queued during the connect leaves before onOpen is called.
        if (!error)
            pumpLocked(*r, done);
        if (r->watched)
            loop_->setWriteInterest(r->fd, !r->queue.empty() && !r->hardFailed);
    }
    // The opening is told first, so that a completion does not arrive for a socket the sink does
    // not yet know as open.
    if (opened && reader && reader->sink())
        reader->sink()->onOpen(socket, error);
    report(socket, reader, done);
}

// Accepts every peer. For one that is turned down, acceptAll closes the descriptor before a record
// is made.
bool NetLib::acceptPeer(int, const NetAddress&) { return true; }

void NetLib::acceptAll(Record& listening) {
    int handlerId;
    int fd;
    {
        std::lock_guard<std::mutex> lock(listening.mutex);
        handlerId = listening.handlerId;
        fd = listening.fd;
    }
    // Takes all waiting connections and ends when accept4 has no more or fails.
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const int c =
            accept4(fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            return;
        if (!acceptPeer(handlerId, NetAddress::fromSocketAddress(from))) {
            ::close(c);
            continue;
        }
        // The new socket gets the listening socket's handler id, and with it the same kind of
        // reader.
        const int n = AdoptSocket(c, handlerId);
        Record* r = record(n);
        if (!r) {
            ::close(c);
            continue;
        }
        std::shared_ptr<NetReader> reader;
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            // Filled in before the socket is watched, because onReadable passes this address on
            // with stream data.
            r->peer = NetAddress::fromSocketAddress(from);
            watchSocket(n, *r);
            reader = r->reader;
        }
        if (reader && reader->sink())
            reader->sink()->onOpen(n, 0);
        // The sink may have closed the listening socket.
        std::lock_guard<std::mutex> lock(listening.mutex);
        if (listening.fd != fd)
            return;
    }
}

// Reads until the system has nothing more. The record's state is copied under the lock and the
// work done without it, so after each read and each call to the sink the descriptor is compared
// again: a closed record holds -1 and ends the loop.
void NetLib::onReadable(int socket) {
    Record* r = record(socket);
    if (!r)
        return;
    int fd;
    bool datagram;
    bool listening, connecting;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        fd = r->fd;
        if (fd < 0)
            return;
        listening = r->listening;
        connecting = r->connecting;
        datagram = r->type == kDatagram;
    }
    if (connecting) {
        // A failed connect shows as an error event: it completes the connect.
        onWritable(socket);
        return;
    }
    if (listening) {
        acceptAll(*r);
        return;
    }
    for (;;) {
        std::uint8_t buf[kReadSize];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            recvfrom(fd, buf, datagram ? kChunkSize : sizeof buf, 0,
                     reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // An error on a datagram socket leaves it open, as there is no connection to lose.
            if (wouldBlock(errno) || datagram)
                return;
            closeFromEvent(socket, errno);
            return;
        }
        // Zero bytes mean the peer has closed its end of a stream. For a datagram socket it is an
        // empty packet and is passed on.
        if (got == 0 && !datagram) {
            closeFromEvent(socket, 0);
            return;
        }
        std::shared_ptr<NetReader> reader;
        bool framed;
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            if (r->fd != fd)
                return;
            reader = r->reader;
            framed = r->framed;
            // recvfrom gives no sender for a stream, so the stored peer address is used, with port
            // 0.
            if (!datagram)
                from = r->peer.toSocketAddress(0);
        }
        std::span<const std::uint8_t> bytes(buf, std::size_t(got));
        if (reader && framed && !datagram) {
            // A reader that refuses the bytes ends the connection, reported as EPROTO.
            if (!reader->receive(bytes, socket)) {
                closeFromEvent(socket, EPROTO);
                return;
            }
        } else if (reader && reader->sink()) {
            reader->sink()->onRaw(bytes, socket, from);
        }
        std::lock_guard<std::mutex> lock(r->mutex);
        if (r->fd != fd)
            return;
    }
}

// The caller holds the record's lock and declares keep before it. The reader moves into keep and
// so is destroyed after the lock is released. Queued data is dropped without completions. The
// record stays in the table with fd at -1, so its number is not given out again.
void NetLib::closeRecordLocked(Record& r, std::shared_ptr<NetReader>& keep) {
    if (r.fd >= 0) {
        if (r.watched && loop_)
            loop_->forget(r.fd);
        ::close(r.fd);
    }
    r.fd = -1;
    r.watched = false;
    keep = std::move(r.reader);
    r.queue.clear();
    r.queuedBytes = 0;
    r.stream = nullptr;
    r.streamState = -1;
    r.listening = false;
    r.connecting = false;
}

void NetLib::closeFromEvent(int socket, int error) {
    Record* r = record(socket);
    if (!r)
        return;
    std::shared_ptr<NetReader> reader;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        if (r->fd < 0)
            return;
        reader = r->reader;
    }
    // The sink is told while the socket is still open, so it can still ask for its addresses. If
    // it closes the socket itself, the close below finds fd at -1 and only resets fields.
    if (reader && reader->sink())
        reader->sink()->onClose(socket, error);
    std::shared_ptr<NetReader> keep;
    std::lock_guard<std::mutex> lock(r->mutex);
    closeRecordLocked(*r, keep);
}

// Does not call onClose. Closing twice gives 0; a number that is not in the table gives -1.
int NetLib::CloseSocket(int socket) {
    Record* r = record(socket);
    if (!r)
        return -1;
    std::shared_ptr<NetReader> keep;
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->fd < 0)
        return 0;
    if (onTransportThread() || !running_) {
        closeRecordLocked(*r, keep);
        return 0;
    }
    // Off the transport's thread the descriptor is closed there, so that no event of the
    // transport's thread can still be using it; the record refuses every operation at once.
    const int fd = r->fd;
    const bool watched = r->watched;
    // With -1 in place, closeRecordLocked resets the record but leaves the descriptor to the call
    // posted below.
    r->fd = -1;
    closeRecordLocked(*r, keep);
    std::shared_ptr<NetReader> reader = std::move(keep);
    {
        // Listed so that stop can close the descriptor if the posted call does not get to run.
        std::lock_guard<std::mutex> tableLock(tableMutex_);
        pendingCloses_.push_back(fd);
    }
    // The captured reader stays alive until the transport's thread has finished the event it may
    // be handling.
    loop_->post([this, fd, watched, reader] {
        if (watched)
            loop_->forget(fd);
        // Removing and closing happen under one lock, so stop finds the descriptor either listed
        // or closed and does not close it twice.
        std::lock_guard<std::mutex> tableLock(tableMutex_);
        std::erase(pendingCloses_, fd);
        ::close(fd);
    });
    return 0;
}

// The peer's or the local end's address of a socket's descriptor.
bool NetLib::socketName(int socket, bool peer, sockaddr_in& out) {
    Record* r = record(socket);
    if (!r)
        return false;
    std::lock_guard<std::mutex> lock(r->mutex);
    socklen_t len = sizeof out;
    auto* a = reinterpret_cast<sockaddr*>(&out);
    // Fails for a closed record, and for the peer's address while there is no connection yet.
    return r->fd >= 0 && (peer ? getpeername(r->fd, a, &len) : getsockname(r->fd, a, &len)) == 0;
}

int NetLib::GetPeerAddress(int socket, NetAddress& out) {
    sockaddr_in a{};
    if (!socketName(socket, true, a))
        return -1;
    out = NetAddress::fromSocketAddress(a);
    return 0;
}

int NetLib::GetLocalAddress(int socket, NetAddress& out) {
    sockaddr_in a{};
    if (!socketName(socket, false, a))
        return -1;
    out = NetAddress::fromSocketAddress(a);
    return 0;
}

// Tells which port the system chose after a Listen on port 0.
int NetLib::GetLocalPort(int socket) {
    sockaddr_in a{};
    return socketName(socket, false, a) ? ntohs(a.sin_port) : -1;
}

// fn runs under the record's lock, so it must not call a method that takes it again. The
// descriptor is not checked: a closed record still answers, for instance with its handler id.
template <class Result, class Fn> Result NetLib::withRecord(int socket, Result none, Fn fn) {
    Record* r = record(socket);
    if (!r)
        return none;
    std::lock_guard<std::mutex> lock(r->mutex);
    return fn(*r);
}

// Takes effect with the next read, as onReadable fetches the flag each time.
int NetLib::SetFramed(int socket, bool framed) {
    return withRecord(socket, -1, [framed](Record& r) {
        r.framed = framed;
        return 0;
    });
}

int NetLib::IsFramed(int socket) {
    return withRecord(socket, -1, [](Record& r) { return r.framed ? 1 : 0; });
}

int NetLib::HandlerId(int socket) {
    return withRecord(socket, -1, [](Record& r) { return r.handlerId; });
}

bool NetLib::IsSendingStream(int socket) {
    return withRecord(socket, false, [](Record& r) { return r.streamState == 5; });
}

int NetLib::FindSocket(int fd) {
    // Closed records hold -1, so a negative number would otherwise match one of them.
    if (fd < 0)
        return -1;
    // The records are looked at one by one outside the table's lock: a record's lock is never
    // taken while the table's is held.
    std::vector<Record*> records;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        for (auto& r : sockets_)
            records.push_back(r.get());
    }
    // Goes from the newest record to the oldest.
    for (size_t i = records.size(); i-- > 0;) {
        std::lock_guard<std::mutex> recordLock(records[i]->mutex);
        if (records[i]->fd == fd)
            return int(i);
    }
    return -1;
}

// onTimer is called with the id on the transport's thread. Fails before Init and after stop.
bool NetLib::SetTimer(std::uint32_t id, std::uint32_t periodMs) {
    if (!loop_ || !running_)
        return false;
    return loop_->setTimer(id, periodMs, [this, id] { onTimer(id); });
}

bool NetLib::KillTimer(std::uint32_t id) { return loop_ && loop_->killTimer(id); }

// Uses a thread for each lookup because the system's call blocks. The callback must live until it
// is called or stop returns, and it can run before the caller has stored the returned handle.
// Finished threads stay in the list until stop joins them.
int NetLib::LookupHostByAddress(const NetAddress& address, HostLookupCallback* callback) {
    if (!callback || !running_)
        return -1;
    std::lock_guard<std::mutex> lock(tableMutex_);
    const int handle = nextLookup_++;
    lookups_.emplace_back([this, address, callback, handle] {
        // Each lookup has its own result; it reaches the callback on the transport's thread.
        auto [name, error] = resolveHostName(address);
        std::string resolved = name;
        int failed = error;
        post([address, callback, handle, resolved, failed] {
            callback->onHostLookup(handle, address, resolved, failed);
        });
    });
    return handle;
}

// Runs the call on the transport's thread; before Init and after stop it is dropped without
// notice.
void NetLib::post(std::function<void()> call) {
    if (loop_ && running_)
        loop_->post(std::move(call));
}

// Gives every handler id the same raw reader.
std::unique_ptr<NetReader> NetLib::makeReader(int) {
    return std::make_unique<NetReader>(makeChopper(ChopperKind::Raw, nullptr), nullptr);
}

void NetLib::onTimer(std::uint32_t) {}

// Init runs this on the transport's thread and waits for it, so it must not wait for the thread
// that called Init.
void NetLib::onWindowCreated() {}

ssize_t NetLib::systemSend(int fd, const std::uint8_t* data, std::size_t length) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
    // process by default; now it fails with EPIPE.
    return ::send(fd, data, length, MSG_NOSIGNAL);
}

std::pair<std::string, int> NetLib::resolveHostName(const NetAddress& address) {
    sockaddr_in a = address.toSocketAddress(0);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name an error instead of returning its digits as
    // text. The code is one of getnameinfo's own, not an errno value.
    const int error = getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host,
                                  nullptr, 0, NI_NAMEREQD);
    if (error)
        return {std::string(), error};
    return {std::string(host), 0};
}

// The text is passed as an argument, so a percent sign in it is not read as a format.
void NetLib::debugLine(const std::string& text) { DebugPrint("%s", text.c_str()); }

} // namespace netrender
