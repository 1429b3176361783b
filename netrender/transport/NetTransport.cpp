/*
 * Gives the socket library its distributed-rendering roles. A handler id decides the framing, log
 * and sink of a new socket's reader, and the role decides which ports are opened when the
 * transport's thread starts. Sinks and timer handlers sit in tables under mutex_, since they may
 * be set from one thread and looked up on the transport's.
 */
#include "netrender/transport/NetTransport.h"

#include <cerrno>

#include "host/core/Interface.h"
#include "netrender/log/Log.h"

namespace netrender {

namespace {

// What a handler id implies: how its bytes are framed, and which of the two logs its chopper is
// given.
struct HandlerEntry {
    ChopperKind chopper;
    bool serverSide;
};

// The handler table by id; ids 2 and above 7 give no reader.
bool handlerEntry(int id, HandlerEntry& out) {
    switch (id) {
    case NetTransport::kHandlerServerCommand:
    case NetTransport::kHandlerServerData:
        out = {ChopperKind::Command, true};
        return true;
    case NetTransport::kHandlerManagerCommand:
    case NetTransport::kHandlerUnused:
        out = {ChopperKind::Command, false};
        return true;
    case NetTransport::kHandlerManagerResult:
        out = {ChopperKind::Result, false};
        return true;
    case NetTransport::kHandlerServerDiscovery:
        out = {ChopperKind::Raw, true};
        return true;
    case NetTransport::kHandlerManagerDiscovery:
        out = {ChopperKind::Raw, false};
        return true;
    default:
        return false;
    }
}

} // namespace

NetTransport::NetTransport(Log& serverLog, Log& managerLog)
    : serverLog_(serverLog), managerLog_(managerLog) {}

NetTransport::~NetTransport() { stop(); }

// Affects only sockets made later, because a reader keeps the sink pointer that makeReader gave
// it. An id outside the table, or kHandlerUnused, is ignored silently.
void NetTransport::setSink(int handlerId, NetSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handlerId >= 0 && handlerId < int(sinks_.size()) && handlerId != kHandlerUnused)
        sinks_[size_t(handlerId)] = sink;
}

NetSink* NetTransport::getSink(int handlerId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handlerId >= 0 && handlerId < int(sinks_.size()) ? sinks_[size_t(handlerId)] : nullptr;
}

void NetTransport::setTimerHandler(std::uint32_t id, std::function<void()> onTick) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_[id] = std::move(onTick);
}

int NetTransport::start(TransportRole role, const TransportPorts& ports) {
    // Role and ports must be stored before Init, which starts the thread that runs
    // onWindowCreated, and that reads both.
    role_ = role;
    ports_ = ports;
    return Init();
}

TransportRole NetTransport::hostRole() {
    return GetCOREInterface()->IsNetServer() ? TransportRole::Server : TransportRole::Manager;
}

std::unique_ptr<NetReader> NetTransport::makeReader(int handlerId) {
    HandlerEntry e;
    if (!handlerEntry(handlerId, e))
        return nullptr;
    Log* log = e.serverSide ? &serverLog_ : &managerLog_;
    return std::make_unique<NetReader>(makeChopper(e.chopper, log), getSink(handlerId));
}

bool NetTransport::acceptPeer(int handlerId, const NetAddress& peer) {
    // The allow list applies only to the server's command and data connections; for other handler
    // ids every peer is taken.
    if (handlerId != kHandlerServerCommand && handlerId != kHandlerServerData)
        return true;
    if (ports_.allow.allows(peer))
        return true;
    serverLog_.Print("Refused a connection from %s: not an allowed manager",
                     peer.dotted().c_str());
    return false;
}

void NetTransport::onTimer(std::uint32_t id) {
    // The handler is copied under the lock and called after it is released. It may therefore call
    // setTimerHandler, even for its own id, without deadlocking or destroying the function being
    // run. An id without a handler does nothing.
    std::function<void()> tick;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = timers_.find(id);
        if (it != timers_.end())
            tick = it->second;
    }
    if (tick)
        tick();
}

// Has no way to report failure to Init: a port that does not open leaves an alert and a negative
// socket number, and the transport keeps running.
void NetTransport::onWindowCreated() {
    if (role_ == TransportRole::Server) {
        serverLog_.PrintLine(
            "============= DEX NET LIB BOOTED(server mode/slave) ================");
        commandListener_ =
            Listen(ports_.bindAddress, ports_.command, kStream, kHandlerServerCommand);
        // errno is saved after each Listen, before the next call can overwrite it. The alert shows
        // the first failure in the order command, data, discovery: if data and discovery both
        // fail, it prints dataError.
        const int commandError = errno;
        dataListener_ = Listen(ports_.bindAddress, ports_.data, kStream, kHandlerServerData);
        const int dataError = errno;
        discoverySocket_ =
            Listen(ports_.bindAddress, ports_.serverDiscovery, kDatagram, kHandlerServerDiscovery);
        const int discoveryError = errno;
        if (discoverySocket_ >= 0)
            SetBroadcast(discoverySocket_, true);
        // One more socket per broadcast address, sharing the discovery port and handler. Their
        // numbers are not kept; stop closes them with the rest.
        for (const NetAddress& b : ports_.broadcastListen)
            if (ListenShared(b, ports_.serverDiscovery, kHandlerServerDiscovery) < 0)
                serverLog_.Alert("Could not listen for broadcasts to %s", b.dotted().c_str());
        if (commandListener_ < 0 || dataListener_ < 0 || discoverySocket_ < 0)
            serverLog_.Alert("Could NOT open ports for render server!! Message: %i. Hint: "
                             "Probably another copy of MAX is running",
                             commandListener_ < 0 ? commandError
                             : dataListener_ < 0  ? dataError
                                                  : discoveryError);
        // Started even when a port failed to open. Every 2000 ms it reaches the handler stored for
        // kTimerBootPoll, if there is one.
        SetTimer(kTimerBootPoll, 2000);
    } else {
        managerLog_.PrintLine("============= DEX NET LIB BOOTED(client mode) ================");
        // The manager side opens just this datagram socket here, with no stream listener and no
        // timer.
        discoverySocket_ = Listen(ports_.bindAddress, ports_.managerDiscovery, kDatagram,
                                  kHandlerManagerDiscovery);
        const int error = errno;
        if (discoverySocket_ >= 0)
            SetBroadcast(discoverySocket_, true);
        else
            managerLog_.Alert("Could NOT open ports for Orvo Distributed rendering management!! "
                              "Message: %i. Hint: Probably another copy of MAX is running",
                              error);
    }
}

} // namespace netrender
