// Which links the responder announces on and with which addresses, and what to send when the
// interface list changes: plain functions of interface lists, with no sockets.
#pragma once

#include <string>
#include <vector>

#include "dnssd/records.hpp"
#include "net/interfaces.hpp"

namespace envio::dnssd {

// One link in use: an interface that is up, multicast-capable, chosen by the service, and has an
// address to publish.
struct Link {
    net::Interface interface;
    Addresses published;
};

// The addresses published on one interface: every IPv4 address but loopback ones, and every
// global unicast IPv6 address or, where it has none, every link-local one.
Addresses publishable(const net::Interface& interface);

// The links in use among `interfaces`, in their order; `names` empty chooses every interface.
std::vector<Link> linksIn(const std::vector<net::Interface>& interfaces,
                          const std::vector<std::string>& names);

// The zone's per-link addresses for these links.
std::vector<LinkAddresses> linkAddresses(const std::vector<Link>& links);

// Whether two entries stand for the same link: a link that is removed and made again under the
// same name is a new one.
bool sameLink(const net::Interface& a, const net::Interface& b);

// What one link needs when the list changes, compared entry by entry.
struct LinkChange {
    enum Kind { appeared, gone, changed } kind;
    net::Interface interface;  // as it is now, or as it was when gone
    // Addresses that went without a replacement of their family on the link: they get a goodbye.
    // A family that still has addresses is announced again instead, and the cache-flush bit
    // replaces what was there (RFC 6762 section 8.4).
    Addresses withdrawn;
    // The link publishes a family's addresses that it did not before, or publishes them in
    // another order: the whole set is announced again.
    bool announce = false;
};

// The changes from `before` to `after`: links that appeared (probed and announced), that went
// (forgotten), and that publish other addresses (announced again, with goodbyes for what went).
// Nothing for a link whose published addresses stayed the same.
std::vector<LinkChange> compareLinks(const std::vector<Link>& before, const std::vector<Link>& after);

// Whether a source address lies on the link a query arrived on: in a subnet of that interface,
// found by `index` among `up` as the socket's family numbers it, or, where the arrival is not
// known (0) or not listed, in a subnet of any interface that is up. An IPv6 link-local source is
// always on the link it came from.
bool onLink(const net::IpAddress& source, std::uint32_t index, IpFamily family,
            const std::vector<net::Interface>& up);

}  // namespace envio::dnssd
