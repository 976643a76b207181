/*
 * Reduces the system's interfaces to the links to publish on, each with its publishable addresses,
 * and compares two such lists to tell which links appeared, went or changed. Links are matched by
 * name and both indexes, so different addresses alone do not make a new link. The last function
 * stands apart: it judges, mostly by subnet, whether a sender is on a local link.
 */
#include "dnssd/links.hpp"

#include <algorithm>

namespace envio::dnssd {

using net::Interface;
using net::IpAddress;

Addresses publishable(const Interface& i) {
    // A link-local IPv6 address is published only when the interface has no global unicast one;
    // the two kinds are never published together.
    const bool global6 = std::any_of(i.addresses.begin(), i.addresses.end(), [](const IpAddress& a) {
        return a.family == IpAddress::v6 && a.globalUnicast();
    });
    Addresses out;
    for (const IpAddress& a : i.addresses) {
        if (a.loopback()) continue;
        if (a.family == IpAddress::v4) {
            out.ipv4.push_back({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
        } else if (global6 ? a.globalUnicast() : a.linkLocal()) {
            Ipv6 six;
            std::copy_n(a.bytes.begin(), 16, six.begin());
            out.ipv6.push_back(six);
        }
    }
    return out;
}

std::vector<Link> linksIn(const std::vector<Interface>& interfaces,
                          const std::vector<std::string>& names) {
    std::vector<Link> links;
    for (const Interface& i : interfaces) {
        if (!i.up || !i.multicast) continue;
        if (!names.empty() && std::find(names.begin(), names.end(), i.name) == names.end()) continue;
        Addresses published = publishable(i);
        // An interface with nothing to publish is no link, so one that loses its last address is
        // reported by compareLinks as gone, not as changed.
        if (!published.empty()) links.push_back({i, std::move(published)});
    }
    return links;
}

std::vector<LinkAddresses> linkAddresses(const std::vector<Link>& links) {
    std::vector<LinkAddresses> out;
    for (const Link& l : links) out.push_back({l.interface.index4, l.interface.index6, l.published});
    return out;
}

bool sameLink(const Interface& a, const Interface& b) {
    return a.name == b.name && a.index4 == b.index4 && a.index6 == b.index6;
}

namespace {

// A family's addresses that went, when none of that family are left to replace them.
template <class Address>
std::vector<Address> unreplaced(const std::vector<Address>& before, const std::vector<Address>& after) {
    return after.empty() ? before : std::vector<Address>{};
}

}  // namespace

std::vector<LinkChange> compareLinks(const std::vector<Link>& before, const std::vector<Link>& after) {
    std::vector<LinkChange> changes;
    for (const Link& old : before) {
        const bool kept = std::any_of(after.begin(), after.end(),
                                      [&](const Link& l) { return sameLink(l.interface, old.interface); });
        // Carries the old addresses, since `after` no longer has any for this link.
        if (!kept) changes.push_back({LinkChange::gone, old.interface, old.published});
    }
    for (const Link& now : after) {
        auto old = std::find_if(before.begin(), before.end(),
                                [&](const Link& l) { return sameLink(l.interface, now.interface); });
        if (old == before.end()) {
            changes.push_back({LinkChange::appeared, now.interface, {}});
            continue;
        }
        const Addresses& was = old->published;
        const Addresses& is = now.published;
        // The lists are compared in order, so the same addresses in another order also count as a
        // change.
        if (was.ipv4 == is.ipv4 && was.ipv6 == is.ipv6) continue;
        // Losing the sole IPv4 address while IPv6 stays the same lists that address as unreplaced
        // and leaves announce false; swapping it for another lists nothing and sets announce.
        LinkChange c{LinkChange::changed, now.interface,
                     {unreplaced(was.ipv4, is.ipv4), unreplaced(was.ipv6, is.ipv6)}};
        // Only a family that lost addresses and kept none is said goodbye to alone; one that
        // gained or swapped addresses is announced whole.
        c.announce = (!is.ipv4.empty() && is.ipv4 != was.ipv4) || (!is.ipv6.empty() && is.ipv6 != was.ipv6);
        changes.push_back(std::move(c));
    }
    return changes;
}

bool onLink(const IpAddress& source, std::uint32_t index, IpFamily family,
            const std::vector<Interface>& up) {
    // Routers do not forward link-local sources, so such a sender is on the link whatever the
    // subnets say.
    if (source.family == IpAddress::v6 && source.linkLocal()) return true;
    auto inSubnets = [&](const Interface& i) {
        return std::any_of(i.addresses.begin(), i.addresses.end(),
                           [&](const IpAddress& a) { return a.sameSubnet(source); });
    };
    // A known arrival interface decides alone: a source in another interface's subnet does not
    // count. Index 0, or one that matches nothing in `up`, falls back to the subnets of all of
    // them.
    if (index != 0) {
        auto arrival = std::find_if(up.begin(), up.end(), [&](const Interface& i) {
            return (family == IpFamily::v4 ? i.index4 : i.index6) == index;
        });
        if (arrival != up.end()) return inSubnets(*arrival);
    }
    return std::any_of(up.begin(), up.end(), inSubnets);
}

}  // namespace envio::dnssd
