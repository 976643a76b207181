#include "dnssd/records.hpp"

#include <algorithm>

namespace envio::dnssd {

namespace {

Record ptr(const Name& owner, const Name& target, std::uint32_t ttl) {
    Record r;
    r.name = owner;
    r.type = kPtr;
    r.rclass = kClassIn;
    r.ttl = ttl;
    r.target = target;
    return r;
}

std::uint16_t uniqueClass(bool flush) { return flush ? kClassIn | kTopBit : kClassIn; }

Record srv(const Zone& z, bool flush, std::uint32_t ttl) {
    Record r;
    r.name = z.instance;
    r.type = kSrv;
    r.rclass = uniqueClass(flush);
    r.ttl = ttl;
    r.port = z.port;
    r.target = z.host;
    return r;
}

Record txt(const Zone& z, bool flush, std::uint32_t ttl) {
    Record r;
    r.name = z.instance;
    r.type = kTxt;
    r.rclass = uniqueClass(flush);
    r.ttl = ttl;
    for (const std::string& s : z.txt) {
        r.data += static_cast<char>(std::min<std::size_t>(s.size(), 255));
        r.data.append(s, 0, 255);
    }
    // A TXT record is never empty (RFC 6763 section 6.1).
    if (r.data.empty()) r.data.assign(1, '\0');
    return r;
}

void addAddresses(std::vector<Record>& into, const Zone& z, const Addresses& on,
                  std::uint16_t types, bool flush, std::uint32_t ttl) {
    auto add = [&](std::uint16_t type, const std::uint8_t* bytes, std::size_t size) {
        Record r;
        r.name = z.host;
        r.type = type;
        r.rclass = uniqueClass(flush);
        r.ttl = ttl;
        r.data.assign(reinterpret_cast<const char*>(bytes), size);
        into.push_back(std::move(r));
    };
    if (types == kA || types == kAny)
        for (const Ipv4& a : on.ipv4) add(kA, a.data(), a.size());
    if (types == kAaaa || types == kAny)
        for (const Ipv6& a : on.ipv6) add(kAaaa, a.data(), a.size());
}

Message unsolicited(const Zone& z, const Addresses& on, std::uint32_t serviceTtl,
                    std::uint32_t hostTtl) {
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.answers = {srv(z, true, serviceTtl), txt(z, true, serviceTtl),
                 ptr(z.service, z.instance, serviceTtl), ptr(z.enumeration, z.service, serviceTtl)};
    addAddresses(m.answers, z, on, kAny, true, hostTtl);
    return m;
}

enum class Asked { nothing, enumeration, service, instance, host };

Asked asked(const Zone& z, const Question& q) {
    const std::uint16_t qclass = q.qclass & ~kTopBit;
    if (qclass != kClassIn && qclass != kClassAny) return Asked::nothing;
    if (sameName(q.name, z.enumeration)) return Asked::enumeration;
    if (sameName(q.name, z.service)) return Asked::service;
    if (sameName(q.name, z.instance)) return Asked::instance;
    if (sameName(q.name, z.host)) return Asked::host;
    return Asked::nothing;
}

bool known(const Message& query, const Record& ours) {
    return std::any_of(query.answers.begin(), query.answers.end(), [&](const Record& r) {
        return r.type == kPtr && (r.rclass & ~kTopBit) == kClassIn && r.ttl >= kKnownAnswerTtl &&
               sameName(r.name, ours.name) && sameName(r.target, ours.target);
    });
}

// A legacy resolver caches what it gets as ordinary DNS: no cache-flush bits, short TTLs.
void makeLegacy(std::vector<Record>& records) {
    for (Record& r : records) {
        r.rclass &= ~kTopBit;
        r.ttl = std::min(r.ttl, kLegacyTtl);
    }
}

}  // namespace

Zone makeZone(std::string_view instanceLabel, std::string_view type, std::string_view domain,
              std::string_view hostLabel, std::uint16_t port, std::vector<std::string> txt,
              std::vector<LinkAddresses> links) {
    Zone z;
    const Name domainName = nameFromText(domain);
    z.service = joinNames(nameFromText(type), domainName);
    z.instance = joinNames(nameFromLabels({std::string(instanceLabel)}), z.service);
    z.enumeration = joinNames(nameFromText("_services._dns-sd._udp"), domainName);
    z.host = joinNames(nameFromText(hostLabel), nameFromText("local."));
    if (z.service.empty() || z.enumeration.empty() || z.host.empty()) z.instance.clear();
    z.port = port;
    z.txt = std::move(txt);
    z.links = std::move(links);
    for (const LinkAddresses& l : z.links) {
        z.all.ipv4.insert(z.all.ipv4.end(), l.addresses.ipv4.begin(), l.addresses.ipv4.end());
        z.all.ipv6.insert(z.all.ipv6.end(), l.addresses.ipv6.begin(), l.addresses.ipv6.end());
    }
    return z;
}

Zone makeZone(std::string_view instanceLabel, std::string_view type, std::string_view domain,
              std::string_view hostLabel, std::uint16_t port, std::vector<std::string> txt,
              std::vector<Ipv4> ipv4, std::vector<Ipv6> ipv6) {
    return makeZone(instanceLabel, type, domain, hostLabel, port, std::move(txt),
                    {LinkAddresses{0, 0, {std::move(ipv4), std::move(ipv6)}}});
}

const Addresses& addressesOn(const Zone& z, IpFamily family, std::uint32_t index) {
    if (index == 0) return z.all;
    for (const LinkAddresses& l : z.links)
        if ((family == IpFamily::v4 ? l.index4 : l.index6) == index && !l.addresses.empty())
            return l.addresses;
    return z.all;
}

Message probe(const Zone& z) {
    Message m;
    // Probes ask for unicast replies (RFC 6762 section 8.1); none are examined.
    m.questions = {{z.instance, kAny, kClassIn | kTopBit}};
    m.authorities = {srv(z, false, kServiceTtl), txt(z, false, kServiceTtl)};
    return m;
}

Message announcement(const Zone& z, const Addresses& on) {
    return unsolicited(z, on, kServiceTtl, kHostTtl);
}

Message goodbye(const Zone& z, const Addresses& on) { return unsolicited(z, on, 0, 0); }

Message addressGoodbye(const Zone& z, const Addresses& gone) {
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    addAddresses(m.answers, z, gone, kAny, true, 0);
    return m;
}

std::vector<Reply> answer(const Zone& z, const Message& query, const Received& received,
                          const Addresses& on) {
    std::vector<Reply> replies;
    // RFC 6762 section 11: a query sent to one of our addresses may come from anywhere, and
    // answering it off the link would let anyone aim our answers at a forged source.
    if (!received.sourceOnLink && !received.toGroup) return replies;
    // A source off our subnets is answered only where it asked: at the group, in the plain form.
    const From from = received.sourceOnLink ? received.from : From::mdnsPort;
    // Only plain queries: responses (our own looped-back ones too), other opcodes and response
    // codes are ignored (RFC 6762 section 18). Queries with authority records are probes; with no
    // conflict resolution there is nothing to defend, and our own probes come back to us.
    if ((query.flags & (kFlagResponse | kOpcodeMask | kRcodeMask)) != 0 || !query.authorities.empty())
        return replies;

    // Repeats of a question in one message are answered once, so one datagram cannot make us send
    // more than one response per name and delivery.
    std::vector<std::pair<Asked, bool>> done;
    for (const Question& q : query.questions) {
        const Asked what = asked(z, q);
        if (what == Asked::nothing) continue;
        const bool unicast =
            received.sourceOnLink && (from == From::otherPort || (q.qclass & kTopBit) != 0);
        if (std::find(done.begin(), done.end(), std::pair{what, unicast}) != done.end()) continue;

        Message m;
        m.id = query.id;
        m.flags = kFlagResponse | kFlagAuthoritative | (query.flags & kOpcodeMask);
        switch (what) {
            case Asked::enumeration:
                m.answers = {ptr(z.enumeration, z.service, kServiceTtl)};
                if (known(query, m.answers[0])) continue;
                break;
            case Asked::service:
                m.answers = {ptr(z.service, z.instance, kServiceTtl)};
                if (known(query, m.answers[0])) continue;
                m.additionals = {srv(z, false, kServiceTtl), txt(z, false, kServiceTtl)};
                addAddresses(m.additionals, z, on, kAny, false, kHostTtl);
                break;
            case Asked::instance:
                m.answers = {srv(z, true, kServiceTtl), txt(z, true, kServiceTtl),
                             ptr(z.service, z.instance, kServiceTtl),
                             ptr(z.enumeration, z.service, kServiceTtl)};
                addAddresses(m.answers, z, on, kAny, false, kHostTtl);
                break;
            case Asked::host:
                addAddresses(m.answers, z, on, q.type, false, kHostTtl);
                if (m.answers.empty()) continue;
                break;
            case Asked::nothing:
                break;
        }
        if (from == From::otherPort) {
            m.questions = {q};
            makeLegacy(m.answers);
            makeLegacy(m.additionals);
        }
        done.emplace_back(what, unicast);
        replies.push_back({std::move(m), unicast});
    }
    return replies;
}

}  // namespace envio::dnssd
