#include "net/udp.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/udp_sys.hpp"

namespace envio::net {

in_addr toIn(const IpAddress& a) {
    in_addr out{};
    std::memcpy(&out, a.bytes.data(), 4);
    return out;
}

namespace {

in6_addr toIn6(const IpAddress& a) {
    in6_addr out{};
    std::memcpy(&out, a.bytes.data(), 16);
    return out;
}

}  // namespace

void notePacketInfo(int level, int type, const void* data, Arrival& arrival) {
    if (level == IPPROTO_IP && type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, data, sizeof info);
        arrival.interface = static_cast<std::uint32_t>(info.ipi_ifindex);
        arrival.destination = IpAddress{IpAddress::v4};
        std::memcpy(arrival.destination.bytes.data(), &info.ipi_addr, 4);
    } else if (level == IPPROTO_IPV6 && type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, data, sizeof info);
        arrival.interface = static_cast<std::uint32_t>(info.ipi6_ifindex);
        arrival.destination = IpAddress{IpAddress::v6};
        std::memcpy(arrival.destination.bytes.data(), &info.ipi6_addr, 16);
    }
}

UdpSocket::UdpSocket(std::unique_ptr<Socket> socket, IpAddress::Family family)
    : socket_(std::move(socket)), family_(family) {}

UdpSocket::~UdpSocket() = default;

Result<std::unique_ptr<UdpSocket>> UdpSocket::openShared(IpAddress::Family family,
                                                         std::uint16_t port) {
    const bool v4 = family == IpAddress::v4;
    const std::string where = std::string(v4 ? "udp4" : "udp6") + " :" + std::to_string(port);
    auto socket = Socket::create(v4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (!socket) return socket.error();
    const Handle h = (*socket)->handle();
    const OptionInt on = 1, hops = 255;
    if (!setOption(h, SOL_SOCKET, SO_REUSEADDR, on))
        return ioError("reuse", where, lastError());
    // Unicast too: a receiver may drop a reply that could have crossed a router.
    if (v4) {
        if (!setOption(h, IPPROTO_IP, IP_MULTICAST_TTL, hops) || !setOption(h, IPPROTO_IP, IP_TTL, hops))
            return ioError("ttl", where, lastError());
    } else {
        if (!setOption(h, IPPROTO_IPV6, IPV6_V6ONLY, on) ||
            !setOption(h, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops) ||
            !setOption(h, IPPROTO_IPV6, IPV6_UNICAST_HOPS, hops))
            return ioError("hops", where, lastError());
    }
    sockaddr_storage address;
    const socklen_t length = toSockaddr(Endpoint{IpAddress{family}, port}, address);
    // Multicast loopback stays on (the default) so that other programs on this computer hear us.
    if (::bind(h, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return ioError("listen", where, lastError());
    std::unique_ptr<UdpSocket> udp(new UdpSocket(std::move(*socket), family));
    udp->prepareReceive();
    return udp;
}

Result<> UdpSocket::join(const IpAddress& group, const Interface& on) {
    return membership(group, on, true);
}

Result<> UdpSocket::leave(const IpAddress& group, const Interface& on) {
    return membership(group, on, false);
}

Result<> UdpSocket::membership(const IpAddress& group, const Interface& on, bool join) {
    const Handle h = socket_->handle();
    const std::string op = (join ? "join " : "leave ") + group.text();
    int code;
    if (family_ == IpAddress::v4) {
        code = setInterface4(h, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, on, &group);
        if (code == kUnnamedInterface)
            return ioError(ErrorKind::local, op, "on " + on.name, "no IPv4 address");
    } else {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = toIn6(group);
        request.ipv6mr_interface = on.index6;
        code = setOption(h, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, request)
                   ? 0
                   : lastError();
    }
    if (code == 0) return {};
    // A membership kept from before, on a link that went down and came back, is the one wanted.
    if (join && alreadyMember(code)) return {};
    return ioError(op, on.name, code);
}

Result<> UdpSocket::sendTo(std::string_view data, const Endpoint& to, const Interface* via) {
    const Handle h = socket_->handle();
    sockaddr_storage address;
    const socklen_t length = toSockaddr(to, address);
    std::lock_guard lock(sendMutex_);
    if (socket_->closed()) return ioError(ErrorKind::closed, "write", to.text(), kClosed);
    if (via && to.address.multicast()) {
        const std::string where = to.text() + " via " + via->name;
        int code;
        if (family_ == IpAddress::v4) {
            code = setInterface4(h, IP_MULTICAST_IF, *via, nullptr);
            if (code == kUnnamedInterface)
                return ioError(ErrorKind::local, "write", where, "no IPv4 address");
        } else {
            const OptionInt index = via->index6;
            code = setOption(h, IPPROTO_IPV6, IPV6_MULTICAST_IF, index) ? 0 : lastError();
        }
        if (code != 0) return ioError("write", where, code);
    }
    const int size = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    for (;;) {
        if (::sendto(h, data.data(), size, kDatagramSendFlags, reinterpret_cast<const sockaddr*>(&address),
                     length) >= 0)
            return {};
        const int code = lastError();
        if (!interrupted(code)) return ioError("write", to.text(), code);
    }
}

Result<std::size_t> UdpSocket::receive(std::span<char> buffer, Endpoint& from) {
    Arrival ignored;
    return receive(buffer, from, ignored);
}

Result<std::size_t> UdpSocket::receive(std::span<char> buffer, Endpoint& from, Arrival& arrival) {
    for (;;) {
        if (socket_->closed()) return ioError(ErrorKind::closed, "read", "", kClosed);
        arrival = {};
        const long long n = readDatagram(buffer, from, arrival);
        // A receive that a close ended reads as an empty datagram.
        if (n == 0 && socket_->closed()) return ioError(ErrorKind::closed, "read", "", kClosed);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int code = lastError();
        if (interrupted(code) || transientDatagramError(code)) continue;
        if (!wouldBlock(code)) return ioError("read", "", code);
        if (auto ready = socket_->wait(Socket::Want::read, "read", ""); !ready)
            return ready.error();
    }
}

void UdpSocket::close() { socket_->close(); }

std::uint16_t UdpSocket::localPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket_->handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return fromSockaddr(address).value_or(Endpoint{}).port;
}

}  // namespace envio::net
