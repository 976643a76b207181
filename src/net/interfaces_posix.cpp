#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/unique_any.hpp"
#include "net/interfaces.hpp"
#include "net/socket_sys.hpp"

namespace envio::net {

namespace {

using unique_ifaddrs = unique_any<ifaddrs*, &::freeifaddrs>;

int prefixOf(const sockaddr* mask, int family) {
    if (!mask) return family == AF_INET ? 32 : 128;
    const auto* bytes = family == AF_INET
                            ? reinterpret_cast<const std::uint8_t*>(
                                  &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
                            : reinterpret_cast<const std::uint8_t*>(
                                  &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    int bits = 0;
    for (int i = 0; i < (family == AF_INET ? 4 : 16); ++i) bits += std::popcount(bytes[i]);
    return bits;
}

}  // namespace

Result<std::vector<Interface>> listInterfaces() {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) return systemError("getifaddrs", errno);
    const unique_ifaddrs list(first);
    std::vector<Interface> interfaces;
    for (const ifaddrs* a = list.get(); a; a = a->ifa_next) {
        // getifaddrs gives one entry per address (and one per link): gather them by name.
        auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [&](const Interface& i) { return i.name == a->ifa_name; });
        if (it == interfaces.end()) {
            Interface i;
            i.name = a->ifa_name;
            i.index4 = i.index6 = if_nametoindex(a->ifa_name);
            i.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
            i.multicast = a->ifa_flags & IFF_MULTICAST;
            i.loopback = a->ifa_flags & IFF_LOOPBACK;
            interfaces.push_back(std::move(i));
            it = interfaces.end() - 1;
        }
        if (!a->ifa_addr) continue;
        const int family = a->ifa_addr->sa_family;
        IpAddress address;
        if (family == AF_INET) {
            address.family = IpAddress::v4;
            std::memcpy(address.bytes.data(),
                        &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
        } else if (family == AF_INET6) {
            address.family = IpAddress::v6;
            std::memcpy(address.bytes.data(),
                        &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        address.prefixLength = prefixOf(a->ifa_netmask, family);
        it->addresses.push_back(address);
    }
    return interfaces;
}

Result<std::string> hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return systemError("gethostname", errno);
    if (name[0] == '\0') return Error{ErrorKind::system, "gethostname: empty host name"};
    return std::string(name);
}

}  // namespace envio::net
