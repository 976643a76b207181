#include "net/interfaces.hpp"

#include <algorithm>

#include "net/socket_sys.hpp"

namespace envio::net {

bool IpAddress::loopback() const {
    if (family == v4) return bytes[0] == 127;
    return std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
           bytes[15] == 1;
}

bool IpAddress::linkLocal() const {
    if (family == v4) return bytes[0] == 169 && bytes[1] == 254;
    return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool IpAddress::multicast() const {
    if (family == v4) return (bytes[0] & 0xf0) == 0xe0;
    return bytes[0] == 0xff;
}

bool IpAddress::globalUnicast() const {
    const std::size_t size = family == v4 ? 4 : 16;
    const bool unspecified =
        std::all_of(bytes.begin(), bytes.begin() + size, [](std::uint8_t b) { return b == 0; });
    const bool broadcast = family == v4 && std::all_of(bytes.begin(), bytes.begin() + 4,
                                                       [](std::uint8_t b) { return b == 0xff; });
    return !unspecified && !broadcast && !loopback() && !multicast() && !linkLocal();
}

bool IpAddress::sameSubnet(const IpAddress& other) const {
    if (family != other.family) return false;
    const int bits = std::clamp(prefixLength, 0, family == v4 ? 32 : 128);
    for (int i = 0; i < bits / 8; ++i)
        if (bytes[i] != other.bytes[i]) return false;
    if (bits % 8 == 0) return true;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xff00 >> (bits % 8));
    return (bytes[bits / 8] & mask) == (other.bytes[bits / 8] & mask);
}

std::string IpAddress::text() const {
    char out[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == v4 ? AF_INET : AF_INET6, bytes.data(), out, sizeof out);
    return out;
}

}  // namespace envio::net
