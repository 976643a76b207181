#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <optional>

#include "base/unique_any.hpp"
#include "net/interfaces.hpp"
#include "net/socket_sys.hpp"

namespace envio::net {

namespace {

using unique_ifaddrs = unique_any<ifaddrs*, &::freeifaddrs>;

// The number of one bits in a netmask; a whole address without one.
int prefixOf(const sockaddr* mask, IpAddress::Family family) {
    const int whole = family == IpAddress::v4 ? 32 : 128;
    const std::optional<Endpoint> m = mask ? fromSockaddr(*mask) : std::nullopt;
    if (!m) return whole;
    int bits = 0;
    for (int i = 0; i < whole / 8; ++i) bits += std::popcount(m->address.bytes[i]);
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
        const std::optional<Endpoint> end = a->ifa_addr ? fromSockaddr(*a->ifa_addr) : std::nullopt;
        if (!end) continue;  // a link-layer entry
        IpAddress address = end->address;
        address.prefixLength = prefixOf(a->ifa_netmask, address.family);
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
