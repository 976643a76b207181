// What arrives on one interface of a test namespace, seen by a packet socket: every UDP datagram
// over IPv4 or IPv6 that the interface receives, whatever its destination address or port, so
// that a test can tell that nothing at all reached a link. Linux and root only.
#pragma once

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/netns.hpp"

namespace envio::testing {

// What a reading thread has heard so far, for a test to look at and wait on.
template <class T>
class Log {
public:
    void add(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        arrived_.notify_all();
    }
    std::vector<T> all() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // Waits until `enough` holds for what was heard, or `limit` passes; returns what was heard.
    // `enough` runs under the log's lock, so it looks only at its argument.
    std::vector<T> waitFor(const std::function<bool(const std::vector<T>&)>& enough,
                           std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return enough(items_); });
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<T> items_;
};

struct Datagram {
    bool v6 = false;
    std::string source, destination;  // addresses as text
    std::uint16_t sourcePort = 0, destinationPort = 0;
    std::string payload;
    bool toGroup() const { return destination == "224.0.0.251" || destination == "ff02::fb"; }
};

class Capture {
public:
    Capture(const std::string& ns, const std::string& device) {
        fd_ = inNamespace(ns, [&] {
            const int fd = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
            sockaddr_ll at{};
            at.sll_family = AF_PACKET;
            at.sll_protocol = htons(ETH_P_ALL);
            at.sll_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        });
        if (fd_ >= 0) reader_ = std::thread([this] { read(); });
    }
    ~Capture() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool ready() const { return fd_ >= 0; }
    std::vector<Datagram> heard() { return log_.all(); }
    std::vector<Datagram> waitFor(const std::function<bool(const std::vector<Datagram>&)>& enough,
                                  std::chrono::milliseconds limit) {
        return log_.waitFor(enough, limit);
    }

private:
    void read() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            unsigned char b[65536];
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const auto n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // What this namespace sends itself is not what the link brought it.
            if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
            Datagram d;
            std::size_t udp;
            char text[INET6_ADDRSTRLEN];
            if (ntohs(from.sll_protocol) == ETH_P_IP && n >= 20 && b[9] == 17) {
                udp = (b[0] & 15u) * 4;
                d.source = inet_ntop(AF_INET, b + 12, text, sizeof text);
                d.destination = inet_ntop(AF_INET, b + 16, text, sizeof text);
            } else if (ntohs(from.sll_protocol) == ETH_P_IPV6 && n >= 40 && b[6] == 17) {
                d.v6 = true;
                udp = 40;
                d.source = inet_ntop(AF_INET6, b + 8, text, sizeof text);
                d.destination = inet_ntop(AF_INET6, b + 24, text, sizeof text);
            } else {
                continue;
            }
            if (static_cast<std::size_t>(n) < udp + 8) continue;
            d.sourcePort = static_cast<std::uint16_t>(b[udp] << 8 | b[udp + 1]);
            d.destinationPort = static_cast<std::uint16_t>(b[udp + 2] << 8 | b[udp + 3]);
            const std::size_t udpLength = b[udp + 4] << 8 | b[udp + 5];
            const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(n), udp + udpLength);
            if (end < udp + 8) continue;
            d.payload.assign(reinterpret_cast<const char*>(b) + udp + 8, end - udp - 8);
            log_.add(std::move(d));
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    Log<Datagram> log_;
};

}  // namespace envio::testing
