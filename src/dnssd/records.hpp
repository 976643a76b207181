// The records of one announced service and what the responder sends: probes, announcements, the
// goodbye and the answers to a query, as plain functions of values, with no sockets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dnssd/message.hpp"

namespace envio::dnssd {

inline constexpr std::uint32_t kServiceTtl = 3200;
inline constexpr std::uint32_t kHostTtl = 120;
// A known answer suppresses ours when it has at least half our TTL left (RFC 6762 section 7.1).
inline constexpr std::uint32_t kKnownAnswerTtl = kServiceTtl / 2;
// Answers to legacy unicast queries carry at most this TTL (RFC 6762 section 6.7).
inline constexpr std::uint32_t kLegacyTtl = 10;
inline constexpr std::uint16_t kMdnsPort = 5353;

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// What the A and AAAA records of a message carry, each list in the system's order.
struct Addresses {
    std::vector<Ipv4> ipv4;
    std::vector<Ipv6> ipv6;
    bool empty() const { return ipv4.empty() && ipv6.empty(); }
};

// One interface's own published addresses, under the numbers that the system gives the
// interface in each family (on Windows they may differ).
struct LinkAddresses {
    std::uint32_t index4 = 0;
    std::uint32_t index6 = 0;
    Addresses addresses;
};

enum class IpFamily { v4, v6 };

// Everything the records are made of: the names fixed at registration, the addresses as the
// links have them now.
struct Zone {
    Name instance;     // instance label . service type . domain
    Name service;      // service type . domain
    Name enumeration;  // _services._dns-sd._udp . domain
    Name host;         // host name . local.
    std::uint16_t port = 0;
    std::vector<std::string> txt;
    std::vector<LinkAddresses> links;  // in the order the system lists the interfaces
    Addresses all;                     // every link's, in that order, A before AAAA
};

// The zone for a service, or an empty instance name if a label or name is too long.
Zone makeZone(std::string_view instanceLabel, std::string_view type, std::string_view domain,
              std::string_view hostLabel, std::uint16_t port, std::vector<std::string> txt,
              std::vector<LinkAddresses> links);
// The same with the addresses on one interface whose numbers are not known.
Zone makeZone(std::string_view instanceLabel, std::string_view type, std::string_view domain,
              std::string_view hostLabel, std::uint16_t port, std::vector<std::string> txt,
              std::vector<Ipv4> ipv4, std::vector<Ipv6> ipv6);

// The addresses that belong in a message sent out of, or answering a query that came in on, the
// interface with number `index` in `family`: that interface's own (RFC 6762 section 6.2), or
// every address when the interface is not known (0) or publishes none of its own.
const Addresses& addressesOn(const Zone& zone, IpFamily family, std::uint32_t index);

Message probe(const Zone& zone);
Message announcement(const Zone& zone, const Addresses& addresses);
// The announcement with every TTL 0.
Message goodbye(const Zone& zone, const Addresses& addresses);
// Only the address records of `addresses`, with TTL 0: addresses that went while the service
// stays (RFC 6762 section 10.1).
Message addressGoodbye(const Zone& zone, const Addresses& addresses);
inline Message announcement(const Zone& zone) { return announcement(zone, zone.all); }
inline Message goodbye(const Zone& zone) { return goodbye(zone, zone.all); }

// How a query reached us: from the multicast DNS port, or from another port (a legacy unicast
// query, RFC 6762 section 6.7, answered by unicast only and in a simpler form).
enum class From { mdnsPort, otherPort };

// How a query reached us, as far as the responder can tell.
struct Received {
    From from = From::mdnsPort;
    // Sent to the multicast group, so it crossed no router, whatever its source says; else sent
    // to one of our own addresses, or not known.
    bool toGroup = false;
    // The source lies in one of the computer's subnets.
    bool sourceOnLink = true;
};

struct Reply {
    Message message;
    bool unicast = false;  // to the query's source; else multicast
};

// The responses to one received message: one per answered question, in the order of the
// questions, with `addresses` in their address records. A message that is not a plain query gets
// none, and so does one from off the computer's subnets unless it was sent to the group; the
// replies to that one are all multicast (RFC 6762 section 11: we send nothing by unicast to a
// source we cannot tell to be a neighbour).
std::vector<Reply> answer(const Zone& zone, const Message& query, const Received& received,
                          const Addresses& addresses);
inline std::vector<Reply> answer(const Zone& zone, const Message& query, From from) {
    return answer(zone, query, Received{from}, zone.all);
}
// A look at a datagram before it is decoded: false when answer() would certainly give nothing for
// it, whatever the rest holds (a response, a probe, another opcode, or questions only for names
// not ours), read in place without allocating. What it cannot judge is left to the decoder.
bool worthDecoding(const Zone& zone, std::string_view datagram);

// The same, adding to `comparisons` each name comparison made: every question and known answer
// costs a few, so the count measures the work without a clock (for tests).
std::vector<Reply> answerCounting(const Zone& zone, const Message& query, const Received& received,
                                  const Addresses& addresses, std::size_t& comparisons);

}  // namespace envio::dnssd
