// UDP datagrams for multicast protocols, the same on POSIX and Winsock: a socket shared with other
// programs on its port, group membership per interface, and sends out of a chosen interface.
// One thread receives; any thread may send or close.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/address.hpp"
#include "net/interfaces.hpp"

namespace envio::net {

class Socket;

// Where one datagram arrived, as the system tells it with the datagram.
struct Arrival {
    std::uint32_t interface = 0;  // the index of the interface it came in on; 0: not known
    IpAddress destination;        // the address it was sent to, when the interface is known
    bool known() const { return interface != 0; }
};

class UdpSocket {
public:
    // A socket on `port` of the family's wildcard address, with address reuse so that other
    // programs keep sharing the port, and TTL / hop limit 255 on every datagram it sends, unicast
    // ones too. IPv6 sockets carry IPv6 only.
    static Result<std::unique_ptr<UdpSocket>> openShared(IpAddress::Family family,
                                                         std::uint16_t port);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    IpAddress::Family family() const { return family_; }
    std::uint16_t localPort() const;
    // Joins or leaves `group` on the interface, chosen by its number (on Windows, IPv4 by its
    // first IPv4 address as `on` lists it). Joining where the socket is a member already
    // succeeds.
    Result<> join(const IpAddress& group, const Interface& on);
    Result<> leave(const IpAddress& group, const Interface& on);
    // Sends one datagram without waiting: one the system cannot take at once is dropped with an
    // error. A multicast destination goes out of `via`, chosen as join chooses it.
    Result<> sendTo(std::string_view data, const Endpoint& to, const Interface* via = nullptr);
    // Waits for the next datagram; fails for good once the socket is closed. `arrival` is left
    // unknown where the system does not say.
    Result<std::size_t> receive(std::span<char> buffer, Endpoint& from, Arrival& arrival);
    Result<std::size_t> receive(std::span<char> buffer, Endpoint& from);
    // Has the system drop, before they are queued or wake a receive, the datagrams whose payload
    // byte at `offset` has a bit of `mask` set, and those too short to have that byte. False where
    // the system cannot (Winsock): receive then gives them as ever.
    bool dropDatagrams(std::size_t offset, std::uint8_t mask);
    // Any thread, any number of times; a pending receive fails at once.
    void close();

private:
    UdpSocket(std::unique_ptr<Socket> socket, IpAddress::Family family);
    Result<> membership(const IpAddress& group, const Interface& on, bool join);
    // In the platform halves, udp_posix.cpp and udp_win.cpp: asks for each datagram's arrival
    // and readies the socket for receive, and reads one datagram, giving its size or -1 with the
    // error in lastError(); the read waits where close can end the wait.
    void prepareReceive();
    long long readDatagram(std::span<char> buffer, Endpoint& from, Arrival& arrival);

    std::unique_ptr<Socket> socket_;
    IpAddress::Family family_;
#ifdef _WIN32
    // WSARecvMsg, which Winsock hands out per socket; null when it gave none.
    void* receiveMessage_ = nullptr;
#endif
    // Choosing the outgoing interface and sending are one step.
    std::mutex sendMutex_;
};

}  // namespace envio::net
