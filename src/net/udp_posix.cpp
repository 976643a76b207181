#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

#include "net/udp_sys.hpp"

namespace envio::net {

// An ICMP port-unreachable for an earlier send.
bool transientDatagramError(int code) { return code == ECONNREFUSED; }

bool alreadyMember(int code) { return code == EADDRINUSE; }

int setInterface4(Handle h, int name, const Interface& on, const IpAddress* group) {
    // By the interface's number: its addresses may change while the membership holds.
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(on.index4);
    if (group) request.imr_multiaddr = toIn(*group);
    return setOption(h, IPPROTO_IP, name, request) ? 0 : lastError();
}

const int kDatagramSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

void UdpSocket::prepareReceive() {
    const Handle h = socket_->handle();
    const OptionInt on = 1;
    // Without packet information every datagram's arrival stays unknown, which receivers allow.
    if (family_ == IpAddress::v4)
        (void)setOption(h, IPPROTO_IP, IP_PKTINFO, on);
    else
        (void)setOption(h, IPPROTO_IPV6, IPV6_RECVPKTINFO, on);
    // A receive that blocks in recvmsg costs one call per datagram, where a poll first costs
    // three. The shutdown of close ends it, also on a socket that is not connected; sends stay
    // non-blocking by their flag. Where this fails, receive waits as for any other socket.
    const int flags = fcntl(h, F_GETFL);
    if (flags >= 0) (void)fcntl(h, F_SETFL, flags & ~O_NONBLOCK);
}

bool UdpSocket::dropDatagrams(std::size_t offset, std::uint8_t mask) {
    // A classic socket filter: it sees the UDP header before the payload. A load past the
    // datagram's end rejects it.
    const auto at = static_cast<std::uint32_t>(sizeof(udphdr) + offset);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, at),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return setOption(socket_->handle(), SOL_SOCKET, SO_ATTACH_FILTER, program);
}

long long UdpSocket::readDatagram(std::span<char> buffer, Endpoint& from, Arrival& arrival) {
    sockaddr_storage address{};
    iovec data{buffer.data(), std::min<std::size_t>(buffer.size(), INT_MAX)};
    alignas(cmsghdr) char control[kControlSize];
    msghdr message{.msg_name = &address, .msg_namelen = sizeof address, .msg_iov = &data,
                   .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control,
                   .msg_flags = 0};
    const auto got = ::recvmsg(socket_->handle(), &message, 0);
    if (got < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        notePacketInfo(c->cmsg_level, c->cmsg_type, CMSG_DATA(c), arrival);
    from = fromSockaddr(address).value_or(Endpoint{});
    return got;
}

}  // namespace envio::net
