#pragma once
// The machine's network identity for discovery: its IPv4 interfaces that have a broadcast
// address (loopback with 127.255.255.255), and its computer name. Interfaces without a
// broadcast address (point-to-point links, a mask of 0.0.0.0) are left out, so nothing is
// ever broadcast through a default route.

#include <string>
#include <string_view>
#include <vector>

#include "netrender/transport/NetAddress.h"

namespace netrender {

struct LocalInterface {
    std::string name; // "lo", "eth0", ...
    NetAddress address;
    NetAddress mask;
    NetAddress broadcast;
};

// address OR NOT mask.
NetAddress broadcastAddress(const NetAddress& address, const NetAddress& mask);

// The IPv4 interfaces that are up and have a broadcast address, in the system's order.
std::vector<LocalInterface> readLocalInterfaces();

// The interfaces a socket bound to `bind` reaches: the one holding the address, or all for
// 0.0.0.0.
std::vector<LocalInterface> interfacesOfBind(const std::vector<LocalInterface>& all,
                                             const NetAddress& bind);

// The interfaces a DiscoveryInterfaces setting names: "all", or interface names separated by
// commas ("lo", "lo,eth0"); unknown names select nothing.
std::vector<LocalInterface> interfacesNamed(const std::vector<LocalInterface>& all,
                                            std::string_view setting);

// The host name cut to 19 characters (the longest name the datagrams carry).
std::string readComputerName();

} // namespace netrender
