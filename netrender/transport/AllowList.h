#pragma once
// AllowList: the IPv4 subnets whose peers a listening socket accepts, written "ADDR[/BITS]"
// ("192.168.1.0/24", "10.0.0.7"). An empty list allows loopback (127.0.0.0/8) only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netrender/transport/NetAddress.h"

namespace netrender {

struct Subnet {
    std::uint32_t address = 0; // host order, already masked
    int bits = 32;

    bool contains(const NetAddress& a) const;
};

// Parses "ADDR" or "ADDR/BITS" (BITS 0 to 32); false for anything else.
bool parseSubnet(std::string_view text, Subnet& out);

class AllowList {
public:
    void add(const Subnet& s) { subnets_.push_back(s); }
    bool empty() const { return subnets_.empty(); }
    bool allows(const NetAddress& peer) const;

private:
    std::vector<Subnet> subnets_;
};

} // namespace netrender
