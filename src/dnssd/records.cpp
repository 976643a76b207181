#include "dnssd/records.hpp"

#include <algorithm>
#include <optional>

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

// What a question asks of ours. The full set answers any type asked of the instance; each
// address type of the host is asked and answered on its own.
enum class Asked { nothing, enumeration, service, instance, hostA, hostAaaa, hostAny };

// `same` compares names: sameName, or a counting stand-in for it (answerCounting).
template <class Same>
Asked asked(const Zone& z, const Question& q, Same& same) {
    const std::uint16_t qclass = q.qclass & ~kTopBit;
    if (qclass != kClassIn && qclass != kClassAny) return Asked::nothing;
    if (same(q.name, z.enumeration)) return Asked::enumeration;
    if (same(q.name, z.service)) return Asked::service;
    if (same(q.name, z.instance)) return Asked::instance;
    if (!same(q.name, z.host)) return Asked::nothing;
    switch (q.type) {
        case kA: return Asked::hostA;
        case kAaaa: return Asked::hostAaaa;
        case kAny: return Asked::hostAny;
        default: return Asked::nothing;
    }
}

// Which of our two PTRs the querier holds with at least half their TTL left.
struct Known {
    bool enumeration = false;
    bool service = false;
};

// One pass over the known answers, however many questions they suppress.
template <class Same>
Known knownAnswers(const Zone& z, const Message& query, Same& same) {
    Known known;
    for (const Record& r : query.answers) {
        if (r.type != kPtr || (r.rclass & ~kTopBit) != kClassIn || r.ttl < kKnownAnswerTtl) continue;
        if (same(r.name, z.enumeration)) {
            known.enumeration = known.enumeration || same(r.target, z.service);
        } else if (same(r.name, z.service)) {
            known.service = known.service || same(r.target, z.instance);
        }
        if (known.enumeration && known.service) break;
    }
    return known;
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

namespace {

template <class Same>
std::vector<Reply> answerWith(const Zone& z, const Message& query, const Received& received,
                              const Addresses& on, Same same) {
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

    // Read once, and only when a question for one of our PTRs comes: the known-answer lists of
    // other services' browses cost nothing here.
    std::optional<Known> known;
    auto isKnown = [&](Asked what) {
        if (!known) known = knownAnswers(z, query, same);
        return what == Asked::enumeration ? known->enumeration : known->service;
    };
    // Repeats of a question in one message are answered once, so one datagram cannot make us send
    // more than one response per kind of question and delivery; a suppressed question counts as
    // answered, so that its repeats cost no more than their reading.
    std::vector<std::pair<Asked, bool>> done;
    for (const Question& q : query.questions) {
        const Asked what = asked(z, q, same);
        if (what == Asked::nothing) continue;
        const bool unicast =
            received.sourceOnLink && (from == From::otherPort || (q.qclass & kTopBit) != 0);
        if (std::find(done.begin(), done.end(), std::pair{what, unicast}) != done.end()) continue;
        done.emplace_back(what, unicast);

        Message m;
        m.id = query.id;
        m.flags = kFlagResponse | kFlagAuthoritative | (query.flags & kOpcodeMask);
        switch (what) {
            case Asked::enumeration:
                if (isKnown(what)) continue;
                m.answers = {ptr(z.enumeration, z.service, kServiceTtl)};
                break;
            case Asked::service:
                if (isKnown(what)) continue;
                m.answers = {ptr(z.service, z.instance, kServiceTtl)};
                m.additionals = {srv(z, false, kServiceTtl), txt(z, false, kServiceTtl)};
                addAddresses(m.additionals, z, on, kAny, false, kHostTtl);
                break;
            case Asked::instance:
                m.answers = {srv(z, true, kServiceTtl), txt(z, true, kServiceTtl),
                             ptr(z.service, z.instance, kServiceTtl),
                             ptr(z.enumeration, z.service, kServiceTtl)};
                addAddresses(m.answers, z, on, kAny, false, kHostTtl);
                break;
            case Asked::hostA:
            case Asked::hostAaaa:
            case Asked::hostAny:
                addAddresses(m.answers, z, on, q.type, false, kHostTtl);
                if (m.answers.empty()) continue;
                // RFC 6762 section 6.2: the other address type comes along, so that the querier
                // need not ask again for it.
                if (q.type != kAny)
                    addAddresses(m.additionals, z, on, q.type == kA ? kAaaa : kA, false, kHostTtl);
                break;
            case Asked::nothing:
                break;
        }
        if (from == From::otherPort) {
            m.questions = {q};
            makeLegacy(m.answers);
            makeLegacy(m.additionals);
        }
        replies.push_back({std::move(m), unicast});
    }
    return replies;
}

}  // namespace

std::vector<Reply> answer(const Zone& z, const Message& query, const Received& received,
                          const Addresses& on) {
    return answerWith(z, query, received, on, sameName);
}

bool worthDecoding(const Zone& z, std::string_view m) {
    // A datagram shorter than the header does not decode at all.
    if (m.size() < 12) return false;
    const auto flags = static_cast<std::uint16_t>(static_cast<unsigned char>(m[2]) << 8 | static_cast<unsigned char>(m[3]));
    const bool authorities = m[8] != 0 || m[9] != 0;
    // As answerWith: only plain queries without authority records are answered.
    if ((flags & (kFlagResponse | kOpcodeMask | kRcodeMask)) != 0 || authorities) return false;
    const Name* ours[] = {&z.enumeration, &z.service, &z.instance, &z.host};
    return asksFor(m, ours).value_or(true);
}

std::vector<Reply> answerCounting(const Zone& z, const Message& query, const Received& received,
                                  const Addresses& on, std::size_t& comparisons) {
    return answerWith(z, query, received, on, [&](const Name& a, const Name& b) {
        ++comparisons;
        return sameName(a, b);
    });
}

}  // namespace envio::dnssd
