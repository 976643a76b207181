#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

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

bool UdpSocket::filter(std::span<const FilterStep> program) {
    // The system's filter sees the UDP header before the payload: loads are moved past it.
    std::vector<sock_filter> code;
    code.reserve(program.size());
    for (const FilterStep& step : program) {
        sock_filter f{step.code, step.jt, step.jf, step.k};
        const std::uint16_t kind = step.code & 0x07, mode = step.code & 0xe0;
        if ((kind == bpf::ld || kind == bpf::ldx) && (mode == bpf::abs || mode == bpf::ind || mode == bpf::msh))
            f.k += sizeof(udphdr);
        code.push_back(f);
    }
    if (code.empty() || code.size() > BPF_MAXINSNS) return false;
    const sock_fprog fprog{static_cast<unsigned short>(code.size()), code.data()};
    return setOption(socket_->handle(), SOL_SOCKET, SO_ATTACH_FILTER, fprog);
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
