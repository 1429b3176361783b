#pragma once
// NetAddress: an IPv4 address as its four numbers, first number first (192, 168, 0, 1 for
// 192.168.0.1), with room for its dotted text (19 characters), which the server list fills
// when it saves or shows an entry. A plain value type.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct sockaddr_in;

namespace netrender {

struct NetAddress {
    std::array<int, 4> octets{};
    std::array<char, 20> text{};

    bool sameAddress(const NetAddress& other) const { return octets == other.octets; }

    // The address as a 32-bit number in host order (first number in the top byte).
    std::uint32_t toHostOrder() const;
    static NetAddress fromHostOrder(std::uint32_t address);
    static NetAddress fromOctets(int a, int b, int c, int d);
    static NetAddress fromSocketAddress(const sockaddr_in& address);
    sockaddr_in toSocketAddress(std::uint16_t port) const;

    // "%i.%i.%i.%i".
    std::string dotted() const;
    // Writes the dotted form into `text`.
    void refreshText();
};

// Parses a dotted IPv4 address of four decimal numbers 0 to 255 ("192.168.0.1"); false for
// anything else, including blanks, missing parts and a trailing dot.
bool parseDottedAddress(std::string_view text, NetAddress& out);

} // namespace netrender
