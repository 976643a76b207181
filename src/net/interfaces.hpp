// The computer's network interfaces with their addresses, and its host name, as the system lists
// them. The halves are interfaces_posix.cpp (getifaddrs) and interfaces_win.cpp
// (GetAdaptersAddresses).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/address.hpp"

namespace envio::net {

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
