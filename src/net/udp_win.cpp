#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "net/udp_sys.hpp"

namespace envio::net {

namespace {

const IpAddress* firstV4(const Interface& i) {
    for (const IpAddress& a : i.addresses)
        if (a.family == IpAddress::v4) return &a;
    return nullptr;
}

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

}  // namespace

// An ICMP port-unreachable for an earlier send, and a datagram larger than the buffer.
bool transientDatagramError(int code) {
    return code == WSAECONNRESET || code == WSAEMSGSIZE || code == WSAENETRESET;
}

bool alreadyMember(int code) { return code == WSAEADDRINUSE; }

int setInterface4(Handle h, int name, const Interface& on, const IpAddress* group) {
    // By the interface's first IPv4 address: Windows names it by no number here.
    const IpAddress* local = firstV4(on);
    if (!local) return kUnnamedInterface;
    if (!group) return setOption(h, IPPROTO_IP, name, toIn(*local)) ? 0 : lastError();
    ip_mreq request{};
    request.imr_interface = toIn(*local);
    request.imr_multiaddr = toIn(*group);
    return setOption(h, IPPROTO_IP, name, request) ? 0 : lastError();
}

const int kDatagramSendFlags = kSendFlags;

// The socket stays non-blocking: Winsock's shutdown does not end a receive blocked on a socket
// that is not connected.
void UdpSocket::prepareReceive() {
    const Handle h = socket_->handle();
    const OptionInt on = 1;
    const bool asked = family_ == IpAddress::v4 ? setOption(h, IPPROTO_IP, IP_PKTINFO, on)
                                                : setOption(h, IPPROTO_IPV6, IPV6_PKTINFO, on);
    // Without packet information every datagram's arrival stays unknown, which receivers allow;
    // recvfrom then reads the datagrams.
    if (asked) receiveMessage_ = loadReceiveMessage(h);
}

bool UdpSocket::filter(std::span<const FilterStep>) { return false; }

long long UdpSocket::readDatagram(std::span<char> buffer, Endpoint& from, Arrival& arrival) {
    const Handle h = socket_->handle();
    sockaddr_storage address{};
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    long long got;
    if (!receiveMessage_) {
        int length = sizeof address;
        got = ::recvfrom(h, buffer.data(), size, 0, reinterpret_cast<sockaddr*>(&address), &length);
        if (got < 0) return -1;
    } else {
        WSABUF data{static_cast<ULONG>(size), buffer.data()};
        alignas(WSACMSGHDR) char control[kControlSize];
        WSAMSG message{};
        message.name = reinterpret_cast<sockaddr*>(&address);
        message.namelen = sizeof address;
        message.lpBuffers = &data;
        message.dwBufferCount = 1;
        message.Control = {sizeof control, control};
        DWORD n = 0;
        if (reinterpret_cast<LPFN_WSARECVMSG>(receiveMessage_)(h, &message, &n, nullptr, nullptr) != 0)
            return -1;
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c))
            notePacketInfo(c->cmsg_level, c->cmsg_type, WSA_CMSG_DATA(c), arrival);
        got = n;
    }
    from = fromSockaddr(address).value_or(Endpoint{});
    return got;
}

}  // namespace envio::net
