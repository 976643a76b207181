#include "net/address.hpp"

#include <algorithm>
#include <cstring>

#include "net/socket_sys.hpp"

namespace envio::net {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string terminated(text);
    IpAddress a;
    if (inet_pton(AF_INET, terminated.c_str(), a.bytes.data()) == 1) return a;
    a.family = v6;
    if (inet_pton(AF_INET6, terminated.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
}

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

std::string Endpoint::text() const {
    if (address.family == IpAddress::v4) return address.text() + ":" + std::to_string(port);
    std::string host = address.text();
    if (scope != 0) host += "%" + std::to_string(scope);
    return "[" + host + "]:" + std::to_string(port);
}

socklen_t toSockaddr(const Endpoint& e, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (e.address.family == IpAddress::v4) {
        auto& s = reinterpret_cast<sockaddr_in&>(out);
        s.sin_family = AF_INET;
        s.sin_port = htons(e.port);
        std::memcpy(&s.sin_addr, e.address.bytes.data(), 4);
        return sizeof s;
    }
    auto& s = reinterpret_cast<sockaddr_in6&>(out);
    s.sin6_family = AF_INET6;
    s.sin6_port = htons(e.port);
    std::memcpy(&s.sin6_addr, e.address.bytes.data(), 16);
    s.sin6_scope_id = e.scope;
    return sizeof s;
}

std::optional<Endpoint> fromSockaddr(const sockaddr& in) {
    Endpoint e;
    if (in.sa_family == AF_INET) {
        const auto& s = reinterpret_cast<const sockaddr_in&>(in);
        e.address.family = IpAddress::v4;
        std::memcpy(e.address.bytes.data(), &s.sin_addr, 4);
        e.port = ntohs(s.sin_port);
    } else if (in.sa_family == AF_INET6) {
        const auto& s = reinterpret_cast<const sockaddr_in6&>(in);
        e.address.family = IpAddress::v6;
        std::memcpy(e.address.bytes.data(), &s.sin6_addr, 16);
        e.port = ntohs(s.sin6_port);
        e.scope = s.sin6_scope_id;
    } else {
        return std::nullopt;
    }
    return e;
}

}  // namespace envio::net
