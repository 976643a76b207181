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

// One instruction of a classic packet filter program (the BSD packet filter's, with its codes),
// whose loads count offsets from the start of the datagram's payload.
struct FilterStep {
    std::uint16_t code = 0;
    std::uint8_t jt = 0, jf = 0;  // forward jumps, in instructions after the next one
    std::uint32_t k = 0;
};

namespace bpf {
// Instruction classes, sizes, modes, operations and sources.
inline constexpr std::uint16_t ld = 0x00, ldx = 0x01, st = 0x02, alu = 0x04, jmp = 0x05, ret = 0x06, misc = 0x07;
inline constexpr std::uint16_t w = 0x00, h = 0x08, b = 0x10;
inline constexpr std::uint16_t imm = 0x00, abs = 0x20, ind = 0x40, mem = 0x60, msh = 0xa0;
inline constexpr std::uint16_t add = 0x00, orr = 0x40, andd = 0x50;
inline constexpr std::uint16_t ja = 0x00, jeq = 0x10, jgt = 0x20, jset = 0x40;
inline constexpr std::uint16_t k = 0x00, x = 0x08;
inline constexpr std::uint16_t tax = 0x00, txa = 0x80;
// What a return keeps of the datagram: all of it.
inline constexpr std::uint32_t kWhole = 0xffffffffu;
}  // namespace bpf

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
    // Has the system run `program` on each datagram before it is queued: one that it gives 0 for
    // is dropped and never wakes a receive, as is one that a load runs past the end of. False
    // where the system has no such filter (Winsock) or refuses the program: receive then gives
    // every datagram as ever.
    bool filter(std::span<const FilterStep> program);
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
