// The records of one announced service and what the responder sends: probes, announcements, the
// goodbye and the answers to a query, as plain functions of values, with no sockets.
#pragma once

#include <array>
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

// Everything the records are made of, fixed at registration.
struct Zone {
    Name instance;     // instance label . service type . domain
    Name service;      // service type . domain
    Name enumeration;  // _services._dns-sd._udp . domain
    Name host;         // host name . local.
    std::uint16_t port = 0;
    std::vector<std::string> txt;
    std::vector<Ipv4> ipv4;
    std::vector<Ipv6> ipv6;
};

// The zone for a service, or an empty instance name if a label or name is too long.
Zone makeZone(std::string_view instanceLabel, std::string_view type, std::string_view domain,
              std::string_view hostLabel, std::uint16_t port, std::vector<std::string> txt,
              std::vector<Ipv4> ipv4, std::vector<Ipv6> ipv6);

Message probe(const Zone& zone);
Message announcement(const Zone& zone);
// The announcement with every TTL 0.
Message goodbye(const Zone& zone);

// How a query reached us: from the multicast DNS port, or from another port (a legacy unicast
// query, RFC 6762 section 6.7, answered by unicast only and in a simpler form).
enum class From { mdnsPort, otherPort };

struct Reply {
    Message message;
    bool unicast = false;  // to the query's source; else multicast
};

// The responses to one received message: one per answered question, in the order of the
// questions. A message that is not a plain query gets none.
std::vector<Reply> answer(const Zone& zone, const Message& query, From from);

}  // namespace envio::dnssd
