// Addresses of either IP family, the same for TCP and UDP.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace envio::net {

struct IpAddress {
    enum Family : std::uint8_t { v4, v6 } family = v4;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4
    int prefixLength = 0;                  // of the on-link subnet

    // A dotted IPv4 address or an IPv6 address in the system's notation; none for anything else.
    static std::optional<IpAddress> parse(std::string_view text);

    bool loopback() const;
    bool linkLocal() const;  // 169.254/16, fe80::/10
    bool multicast() const;
    // Not unspecified, loopback, multicast or link-local: the addresses reachable beyond the link.
    bool globalUnicast() const;
    // Whether `other`, of the same family, lies in this address's on-link subnet.
    bool sameSubnet(const IpAddress& other) const;
    std::string text() const;
};

struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;
    std::uint32_t scope = 0;  // IPv6: the interface index of a link-local address
    std::string text() const;  // "a.b.c.d:port", "[fe80::1%2]:port"
};

}  // namespace envio::net
