#pragma once
// NetTransport: the one transport of distributed rendering, a NetLib with the handler table
// of the two roles and the start of their ports.
//
// Handler ids (chopper, sink): 0 command, the render server's parser (server port 9995 and its
// connections); 1 command, the server's data sink (port 9996; the sink switches accepted
// connections to unframed); 3 command, the manager's command sink (connections to 9995);
// 4 result, the manager's result parser (connections to 9996); 5 raw, the server's discovery
// sink (port 9997); 6 raw, the manager's discovery sink (port 9998); 7 command, no sink. Any
// other id gives no reader. The roles register their sinks before the transport starts; the
// alert lines of a handler's chopper go to its role's log.
//
// On its thread's start the transport opens the role's ports: a render server listens on the
// command and data ports (stream) and the server discovery port (datagram, broadcast allowed)
// and starts the boot poll timer 323 every 2000 ms; a manager listens on the manager
// discovery port (datagram, broadcast allowed). Timer ticks go to the handlers the roles set
// (123 the manager's result poll, 223 the server's progress report, 323 the boot poll).

#include <array>
#include <functional>
#include <map>
#include <mutex>

#include "netrender/transport/AllowList.h"
#include "netrender/transport/NetLib.h"
#include "netrender/wire/Protocol.h"

namespace netrender {

class Log;

enum class TransportRole { Manager, Server };

// Where the role's ports are opened: the fixed ports on any address, unless a test moves them.
struct TransportPorts {
    NetAddress bindAddress;
    std::uint16_t command = kCommandPort;
    std::uint16_t data = kDataPort;
    std::uint16_t serverDiscovery = kServerDiscoveryPort;
    std::uint16_t managerDiscovery = kManagerDiscoveryPort;
    // The peers a render server takes on its command and data ports (empty: loopback).
    AllowList allow;
    // Broadcast addresses whose datagrams the role's discovery port also receives (a socket
    // bound to a single address does not receive its subnet's broadcasts).
    std::vector<NetAddress> broadcastListen;
};

class NetTransport : public NetLib {
public:
    static constexpr int kHandlerServerCommand = 0;
    static constexpr int kHandlerServerData = 1;
    static constexpr int kHandlerManagerCommand = 3;
    static constexpr int kHandlerManagerResult = 4;
    static constexpr int kHandlerServerDiscovery = 5;
    static constexpr int kHandlerManagerDiscovery = 6;
    static constexpr int kHandlerUnused = 7;
    static constexpr std::uint32_t kTimerResultPoll = 123;
    static constexpr std::uint32_t kTimerProgress = 223;
    static constexpr std::uint32_t kTimerBootPoll = 323;

    // The logs must outlive the transport.
    NetTransport(Log& serverLog, Log& managerLog);
    ~NetTransport() override;

    // Registers the sink of a handler id (not owned; it must outlive the transport's thread).
    void setSink(int handlerId, NetSink* sink);
    NetSink* getSink(int handlerId) const;
    // The call of a timer id's ticks, on the transport's thread.
    void setTimerHandler(std::uint32_t id, std::function<void()> onTick);

    // Starts the transport's thread in `role`: 0, or what NetLib::Init answers.
    int start(TransportRole role, const TransportPorts& ports = {});
    // The role of this host: a render server when the host runs in network-server mode.
    static TransportRole hostRole();
    TransportRole role() const { return role_; }

    // The socket numbers of the role's listening sockets (-1 when not open).
    int commandListener() const { return commandListener_; }
    int dataListener() const { return dataListener_; }
    int discoverySocket() const { return discoverySocket_; }

protected:
    std::unique_ptr<NetReader> makeReader(int handlerId) override;
    void onTimer(std::uint32_t id) override;
    void onWindowCreated() override;
    bool acceptPeer(int handlerId, const NetAddress& peer) override;

private:
    Log& serverLog_;
    Log& managerLog_;
    TransportRole role_ = TransportRole::Manager;
    TransportPorts ports_;
    mutable std::mutex mutex_; // guards sinks_ and timers_
    std::array<NetSink*, 8> sinks_{};
    std::map<std::uint32_t, std::function<void()>> timers_;
    std::atomic<int> commandListener_{-1}, dataListener_{-1}, discoverySocket_{-1};
};

} // namespace netrender
