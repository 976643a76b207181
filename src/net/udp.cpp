#include "net/udp.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/socket_sys.hpp"

#ifdef _WIN32
#include <mswsock.h>
#endif

namespace envio::net {

namespace {

#ifdef _WIN32
const IpAddress* firstV4(const Interface& i) {
    for (const IpAddress& a : i.addresses)
        if (a.family == IpAddress::v4) return &a;
    return nullptr;
}
#endif

in_addr toIn(const IpAddress& a) {
    in_addr out{};
    std::memcpy(&out, a.bytes.data(), 4);
    return out;
}

in6_addr toIn6(const IpAddress& a) {
    in6_addr out{};
    std::memcpy(&out, a.bytes.data(), 16);
    return out;
}

// Errors a datagram socket reports for something that happened to one datagram, not to it.
bool transient(int code) {
#ifdef _WIN32
    // An ICMP port-unreachable for an earlier send, and a datagram larger than the buffer.
    return code == WSAECONNRESET || code == WSAEMSGSIZE || code == WSAENETRESET;
#else
    return code == ECONNREFUSED;
#endif
}

bool alreadyMember(int code) {
#ifdef _WIN32
    return code == WSAEADDRINUSE;
#else
    return code == EADDRINUSE;
#endif
}

// Keeps what a packet-information control message says about where a datagram arrived.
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

// Room for the packet information of either family and whatever else a system adds.
constexpr std::size_t kControlSize = 256;

// Asks the system to hand each datagram's arrival interface and destination address over with it.
bool askForPacketInfo(Handle h, IpAddress::Family family) {
    const OptionInt on = 1;
#ifdef _WIN32
    return family == IpAddress::v4 ? setOption(h, IPPROTO_IP, IP_PKTINFO, on)
                                   : setOption(h, IPPROTO_IPV6, IPV6_PKTINFO, on);
#else
    return family == IpAddress::v4 ? setOption(h, IPPROTO_IP, IP_PKTINFO, on)
                                   : setOption(h, IPPROTO_IPV6, IPV6_RECVPKTINFO, on);
#endif
}

#ifdef _WIN32
// WSARecvMsg is no export of ws2_32: each socket's provider hands it out. Wine 8 hands it out too,
// and fills IP_PKTINFO and IPV6_PKTINFO with the destination and the interface index that
// GetAdaptersAddresses lists.
void* loadReceiveMessage(Handle h) {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD size = 0;
    if (WSAIoctl(h, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function,
                 &size, nullptr, nullptr) != 0)
        return nullptr;
    return reinterpret_cast<void*>(function);
}

// One non-blocking read; the size, or -1 with the error in lastError().
long long readDatagram(Handle h, void* receiveMessage, std::span<char> buffer, sockaddr_storage& from,
                       Arrival& arrival) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    if (!receiveMessage) {
        int length = sizeof from;
        return ::recvfrom(h, buffer.data(), size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    }
    WSABUF data{static_cast<ULONG>(size), buffer.data()};
    alignas(WSACMSGHDR) char control[kControlSize];
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&from);
    message.namelen = sizeof from;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = {sizeof control, control};
    DWORD got = 0;
    if (reinterpret_cast<LPFN_WSARECVMSG>(receiveMessage)(h, &message, &got, nullptr, nullptr) != 0)
        return -1;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c))
        notePacketInfo(c->cmsg_level, c->cmsg_type, WSA_CMSG_DATA(c), arrival);
    return got;
}
#else
long long readDatagram(Handle h, std::span<char> buffer, sockaddr_storage& from, Arrival& arrival) {
    iovec data{buffer.data(), std::min<std::size_t>(buffer.size(), INT_MAX)};
    alignas(cmsghdr) char control[kControlSize];
    msghdr message{.msg_name = &from, .msg_namelen = sizeof from, .msg_iov = &data, .msg_iovlen = 1,
                   .msg_control = control, .msg_controllen = sizeof control, .msg_flags = 0};
    const auto got = ::recvmsg(h, &message, 0);
    if (got < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        notePacketInfo(c->cmsg_level, c->cmsg_type, CMSG_DATA(c), arrival);
    return got;
}
#endif

}  // namespace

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
    if (v4) {
        if (!setOption(h, IPPROTO_IP, IP_MULTICAST_TTL, hops))
            return ioError("multicast ttl", where, lastError());
    } else {
        if (!setOption(h, IPPROTO_IPV6, IPV6_V6ONLY, on) ||
            !setOption(h, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops))
            return ioError("multicast hops", where, lastError());
    }
    sockaddr_storage address;
    const socklen_t length = toSockaddr(Endpoint{IpAddress{family}, port}, address);
    // Multicast loopback stays on (the default) so that other programs on this computer hear us.
    if (::bind(h, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return ioError("listen", where, lastError());
    // Without packet information every datagram's arrival stays unknown, which receivers allow.
    const bool packetInfo = askForPacketInfo(h, family);
    std::unique_ptr<UdpSocket> udp(new UdpSocket(std::move(*socket), family));
#ifdef _WIN32
    if (packetInfo) udp->receiveMessage_ = loadReceiveMessage(h);
#else
    (void)packetInfo;
#endif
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
    bool done;
    if (family_ == IpAddress::v4) {
        const int name = join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
#ifdef _WIN32
        const IpAddress* local = firstV4(on);
        if (!local) return ioError(ErrorKind::local, op, "on " + on.name, "no IPv4 address");
        ip_mreq request{};
        request.imr_interface = toIn(*local);
#else
        // By the interface's number: its addresses may change while the membership holds.
        ip_mreqn request{};
        request.imr_ifindex = static_cast<int>(on.index4);
#endif
        request.imr_multiaddr = toIn(group);
        done = setOption(h, IPPROTO_IP, name, request);
    } else {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = toIn6(group);
        request.ipv6mr_interface = on.index6;
        done = setOption(h, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, request);
    }
    if (done) return {};
    const int code = lastError();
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
        bool chosen;
        if (family_ == IpAddress::v4) {
#ifdef _WIN32
            const IpAddress* local = firstV4(*via);
            chosen = local && setOption(h, IPPROTO_IP, IP_MULTICAST_IF, toIn(*local));
#else
            ip_mreqn out{};
            out.imr_ifindex = static_cast<int>(via->index4);
            chosen = setOption(h, IPPROTO_IP, IP_MULTICAST_IF, out);
#endif
        } else {
            const OptionInt index = via->index6;
            chosen = setOption(h, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
        }
        if (!chosen) return ioError("write", to.text() + " via " + via->name, lastError());
    }
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;
#else
    constexpr int flags = 0;
#endif
    const int size = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    for (;;) {
        if (::sendto(h, data.data(), size, flags, reinterpret_cast<const sockaddr*>(&address),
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
        sockaddr_storage address{};
        arrival = {};
#ifdef _WIN32
        const auto n = readDatagram(socket_->handle(), receiveMessage_, buffer, address, arrival);
#else
        const auto n = readDatagram(socket_->handle(), buffer, address, arrival);
#endif
        if (n >= 0) {
            from = fromSockaddr(address).value_or(Endpoint{});
            return static_cast<std::size_t>(n);
        }
        const int code = lastError();
        if (interrupted(code) || transient(code)) continue;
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
