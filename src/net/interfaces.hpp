// The computer's network interfaces with their addresses, and its host name, as the system lists
// them. The halves are interfaces_posix.cpp (getifaddrs) and interfaces_win.cpp
// (GetAdaptersAddresses).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace envio::net {

struct IpAddress {
    enum Family : std::uint8_t { v4, v6 } family = v4;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4
    int prefixLength = 0;                  // of the on-link subnet

    bool loopback() const;
    bool linkLocal() const;  // 169.254/16, fe80::/10
    bool multicast() const;
    // Not unspecified, loopback, multicast or link-local: the addresses reachable beyond the link.
    bool globalUnicast() const;
    // Whether `other`, of the same family, lies in this address's on-link subnet.
    bool sameSubnet(const IpAddress& other) const;
    std::string text() const;
};

struct Interface {
    std::string name;
    std::uint32_t index4 = 0;  // the index that IPv4 multicast options take
    std::uint32_t index6 = 0;  // the index that IPv6 multicast options and scope IDs take
    bool up = false;
    bool multicast = false;
    bool loopback = false;
    std::vector<IpAddress> addresses;  // in the order the system lists them
};

// The interfaces in the order the system lists them.
Result<std::vector<Interface>> listInterfaces();
// The host name without any domain the system may add.
Result<std::string> hostName();

}  // namespace envio::net
