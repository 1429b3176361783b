/*
 * Converts an IPv4 address between its four numbers, a 32-bit number, a socket address and dotted
 * text.
 */
#include "netrender/transport/NetAddress.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace netrender {

std::uint32_t NetAddress::toHostOrder() const {
    return std::uint32_t(octets[0] & 0xFF) << 24 | std::uint32_t(octets[1] & 0xFF) << 16 |
           std::uint32_t(octets[2] & 0xFF) << 8 | std::uint32_t(octets[3] & 0xFF);
}

NetAddress NetAddress::fromHostOrder(std::uint32_t address) {
    return fromOctets(int(address >> 24), int((address >> 16) & 0xFF), int((address >> 8) & 0xFF),
                      int(address & 0xFF));
}

NetAddress NetAddress::fromOctets(int a, int b, int c, int d) {
    NetAddress n;
    n.octets = {a, b, c, d};
    return n;
}

NetAddress NetAddress::fromSocketAddress(const sockaddr_in& address) {
    return fromHostOrder(ntohl(address.sin_addr.s_addr));
}

sockaddr_in NetAddress::toSocketAddress(std::uint16_t port) const {
    // The port is given in host order; port 0 lets bind choose one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(toHostOrder());
    return a;
}

std::string NetAddress::dotted() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%i.%i.%i.%i", octets[0], octets[1], octets[2], octets[3]);
    return buf;
}

void NetAddress::refreshText() {
    const std::string d = dotted();
    // Clearing first removes the tail of a longer old text, and copying at most 19 characters
    // keeps the terminating zero.
    text.fill('\0');
    std::memcpy(text.data(), d.data(), std::min(d.size(), text.size() - 1));
}

bool parseDottedAddress(std::string_view text, NetAddress& out) {
    NetAddress a;
    std::size_t pos = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            pos++;
        }
        int value = 0, digits = 0;
        // A fourth digit is still read so that "1234" is refused below, while the limit keeps a
        // long run of digits from overflowing value. Leading zeros stay decimal: "010" is 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos] - '0');
            pos++;
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        a.octets[size_t(i)] = value;
    }
    if (pos != text.size())
        return false;
    // Written only on success, so a failed parse leaves the caller's address as it was.
    out = a;
    return true;
}

} // namespace netrender
