// Inside the datagram layer: what the platform halves, udp_posix.cpp and udp_win.cpp, each do
// their own way; udp.cpp builds UdpSocket on it.
#pragma once

#include <cstddef>

#include "net/socket_sys.hpp"
#include "net/udp.hpp"

namespace envio::net {

// Errors a datagram socket reports for something that happened to one datagram, not to it.
bool transientDatagramError(int code);
// What every sendto of a datagram socket passes: it never waits, whatever the socket's mode.
extern const int kDatagramSendFlags;
// A join's error where the socket is a member already.
bool alreadyMember(int code);

// What setInterface4 gives for an interface that IPv4 multicast options cannot name.
inline constexpr int kUnnamedInterface = -1;
// Sets the IPv4 multicast option `name` for the interface `on`: with `group`, a membership
// (IP_ADD_MEMBERSHIP, IP_DROP_MEMBERSHIP), else the interface that sends go out of
// (IP_MULTICAST_IF). 0 when done, else the system's error code or kUnnamedInterface.
int setInterface4(Handle h, int name, const Interface& on, const IpAddress* group);

in_addr toIn(const IpAddress& a);
// Keeps what a packet-information control message says about where a datagram arrived.
void notePacketInfo(int level, int type, const void* data, Arrival& arrival);
// Room for the packet information of either family and whatever else a system adds.
inline constexpr std::size_t kControlSize = 256;

}  // namespace envio::net
