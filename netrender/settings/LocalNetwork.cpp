/*
 * Turns the system's interface list into IPv4 entries with a broadcast address, then narrows such
 * a list by a socket's bound address or by the names in a setting. The two filters work on a list
 * passed in, so they make no system call and keep its order. A failed system call shows up only as
 * an empty result.
 */
#include "netrender/settings/LocalNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include "netrender/settings/ServerList.h"

namespace netrender {

NetAddress broadcastAddress(const NetAddress& address, const NetAddress& mask) {
    // Sets the host bits to ones: 0x7F000001 with mask 0xFF000000 gives 0x7F000001 | 0x00FFFFFF =
    // 0x7FFFFFFF.
    NetAddress b = NetAddress::fromHostOrder(address.toHostOrder() | ~mask.toHostOrder());
    b.refreshText();
    return b;
}

std::vector<LocalInterface> readLocalInterfaces() {
    std::vector<LocalInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, so the null test must come before
        // the family test, and both before the casts to sockaddr_in.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask ||
            !(i->ifa_flags & IFF_UP))
            continue;
        LocalInterface li;
        li.name = i->ifa_name ? i->ifa_name : "";
        li.address = NetAddress::fromSocketAddress(*reinterpret_cast<sockaddr_in*>(i->ifa_addr));
        li.mask = NetAddress::fromSocketAddress(*reinterpret_cast<sockaddr_in*>(i->ifa_netmask));
        if (li.mask.toHostOrder() == 0)
            continue; // no subnet: a broadcast would go through the default route
        // Linux does not flag loopback as IFF_BROADCAST, so its address is computed; otherwise the
        // last branch would drop it.
        if (i->ifa_flags & IFF_LOOPBACK)
            li.broadcast = broadcastAddress(li.address, li.mask);
        else if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            li.broadcast =
                NetAddress::fromSocketAddress(*reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr));
        else
            continue;
        li.address.refreshText();
        li.mask.refreshText();
        li.broadcast.refreshText();
        out.push_back(li);
    }
    freeifaddrs(list);
    return out;
}

std::vector<LocalInterface> interfacesOfBind(const std::vector<LocalInterface>& all,
                                             const NetAddress& bind) {
    if (bind.toHostOrder() == 0)
        return all;
    std::vector<LocalInterface> out;
    for (const LocalInterface& i : all) {
        const std::uint32_t m = i.mask.toHostOrder();
        // Compares subnets, not whole addresses; the first match wins, and no match gives an empty
        // list.
        if ((i.address.toHostOrder() & m) == (bind.toHostOrder() & m)) {
            out.push_back(i);
            break;
        }
    }
    return out;
}

std::vector<LocalInterface> interfacesNamed(const std::vector<LocalInterface>& all,
                                            std::string_view setting) {
    if (setting == "all")
        return all;
    std::vector<LocalInterface> out;
    std::size_t start = 0;
    while (start <= setting.size()) {
        const std::size_t comma = setting.find(',', start);
        const std::string_view name =
            setting.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        for (const LocalInterface& i : all)
            if (!name.empty() && i.name == name)
                out.push_back(i);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

std::string readComputerName() {
    // Zero-filled and passed one byte short, so the text stays terminated even when the host name
    // is cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return std::string(name).substr(0, kMaxServerNameChars);
}

} // namespace netrender
