#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>

#include "net/socket_sys.hpp"
#include "net/watch.hpp"

namespace envio::net {

namespace {

// Whether one routing message tells of a change that the interface list shows. An IPv6 address
// still in duplicate address detection is not usable yet: the kernel reports it again once it is.
bool relevant(const nlmsghdr* h) {
    switch (h->nlmsg_type) {
        case RTM_NEWLINK: case RTM_DELLINK: case RTM_DELADDR:
            return true;
        case RTM_NEWADDR: {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
            const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            std::uint32_t flags = a->ifa_flags;
            int left = static_cast<int>(IFA_PAYLOAD(h));
            for (const rtattr* at = IFA_RTA(a); RTA_OK(at, left); at = RTA_NEXT(at, left))
                if (at->rta_type == IFA_FLAGS && RTA_PAYLOAD(at) >= sizeof flags)
                    std::memcpy(&flags, RTA_DATA(at), sizeof flags);
            return !(flags & IFA_F_TENTATIVE);
        }
        default:
            return false;
    }
}

class NetlinkWatch final : public InterfaceWatch {
public:
    explicit NetlinkWatch(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

    Result<> wait() override {
        alignas(nlmsghdr) char buffer[16384];
        for (;;) {
            if (socket_->closed()) return ioError(ErrorKind::closed, "watch", "", kClosed);
            // Everything queued is read before returning, so a burst of reports wakes the caller
            // once.
            bool changed = false;
            for (;;) {
                const auto n = ::recv(socket_->handle(), buffer, sizeof buffer, 0);
                if (n < 0) {
                    const int code = errno;
                    if (interrupted(code)) continue;
                    // Reports were lost while the queue was full: something changed.
                    if (code == ENOBUFS) {
                        changed = true;
                        continue;
                    }
                    if (wouldBlock(code)) break;
                    return ioError("watch", "netlink", code);
                }
                int left = static_cast<int>(n);
                for (const auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
                     h = NLMSG_NEXT(h, left))
                    changed = changed || relevant(h);
            }
            if (changed) return {};
            if (auto ready = socket_->wait(Socket::Want::read, "watch", "netlink"); !ready)
                return ready.error();
        }
    }

    void close() override { socket_->close(); }

private:
    std::unique_ptr<Socket> socket_;
};

}  // namespace

Result<std::unique_ptr<InterfaceWatch>> InterfaceWatch::open() {
    auto socket = Socket::create(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    if (!socket) return socket.error();
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind((*socket)->handle(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0)
        return systemError("netlink", errno);
    return std::unique_ptr<InterfaceWatch>(new NetlinkWatch(std::move(*socket)));
}

}  // namespace envio::net
