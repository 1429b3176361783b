/*
 * Decides whether a peer may connect by comparing its address, cut to a subnet's leading bits,
 * with the subnets in the list.
 */
#include "netrender/transport/AllowList.h"

#include <charconv>

namespace netrender {

namespace {

// 24 bits give 0xFFFFFF00. Zero is handled apart because shifting a 32-bit number by 32 is
// undefined.
std::uint32_t maskOf(int bits) { return bits <= 0 ? 0 : ~std::uint32_t(0) << (32 - bits); }

} // namespace

bool Subnet::contains(const NetAddress& a) const {
    return (a.toHostOrder() & maskOf(bits)) == address;
}

bool parseSubnet(std::string_view text, Subnet& out) {
    int bits = 32;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view b = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
        if (b.empty() || ec != std::errc() || end != b.data() + b.size() || bits < 0 || bits > 32)
            return false;
        text = text.substr(0, slash);
    }
    NetAddress a;
    if (!parseDottedAddress(text, a))
        return false;
    out.bits = bits;
    out.address = a.toHostOrder() & maskOf(bits);
    return true;
}

bool AllowList::allows(const NetAddress& peer) const {
    // Once the list has an entry, loopback needs one too.
    if (subnets_.empty())
        return peer.octets[0] == 127;
    for (const Subnet& s : subnets_)
        if (s.contains(peer))
            return true;
    return false;
}

} // namespace netrender
