/*
 * Checks the DNS-SD code on plain values: a zone is built in memory, messages are handed to it as
 * structs or wire bytes, and the replies are compared, so no socket is opened. The tests share no
 * state, since each builds its own zone, and most questions pass through a small query builder
 * into the answering function. Records that come back are mostly folded into a short text such as
 * "SRV!/3200 A/120", which makes record order, cache-flush bit and TTL part of what is compared.
 * The later tests add the amount of work done, the cheap look at a datagram before decoding,
 * addresses per interface, and delivery by source and destination.
 */
#include "dnssd/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "dnssd/heavy_query.hpp"

namespace envio::dnssd {
namespace {

using namespace std::string_literals;

// Two IPv4 addresses and one IPv6 address, so "A/120 A/120 AAAA/120" in the expected texts below
// follows from this fixture. Adding or removing an address here changes nearly every table, as
// well as the wire bytes.
Zone zone() {
    Ipv6 linkLocal{0xfe, 0x80};
    // Gives fe80::1: the braces set the first two bytes, the bytes not listed are zero, and this
    // sets the last of the sixteen.
    linkLocal[15] = 1;
    return makeZone("Windows 0042", "_kelvaro._tcp", "local.", "pc", 0x1234, {"version=1"},
                    {{10, 0, 0, 1}, {10, 0, 1, 7}}, {linkLocal});
}

// A record in a few characters: type, '!' for cache-flush, TTL; PTRs say whose they are.
std::string describe(const Zone& z, const std::vector<Record>& records) {
    // Keeps the order of the records and separates them with one space, so comparing two
    // descriptions also checks the order. Names, ports and data are left out; tests that care
    // about those look at the fields.
    std::string out;
    for (const Record& r : records) {
        if (!out.empty()) out += ' ';
        switch (r.type) {
            case kSrv: out += "SRV"; break;
            case kTxt: out += "TXT"; break;
            case kA: out += "A"; break;
            case kAaaa: out += "AAAA"; break;
            // PTRs are told apart by owner name alone. One that is not owned by the enumeration
            // name reads as PTRsvc, whatever its owner or target.
            case kPtr: out += sameName(r.name, z.enumeration) ? "PTRenum" : "PTRsvc"; break;
            default: out += "?";
        }
        // In a record the top bit of the class means cache-flush; in a question the same bit asks
        // for a unicast answer, which is why the tests also put kTopBit into questions.
        if (r.rclass & kTopBit) out += '!';
        out += "/" + std::to_string(r.ttl);
    }
    return out;
}

// The default id is not zero, so a reply that carries it must have copied it from the query.
Message query(std::vector<Question> questions, std::uint16_t id = 0x5151) {
    Message m;
    m.id = id;
    m.questions = std::move(questions);
    return m;
}

// A PTR record as a querier lists it among its known answers.
Record knownPtr(const Name& owner, const Name& target, std::uint32_t ttl) {
    // The class has no top bit, as cache-flush has no place in a known-answer list. A known answer
    // counts by its owner, target and remaining TTL, so those are the parameters.
    Record r;
    r.name = owner;
    r.type = kPtr;
    r.rclass = kClassIn;
    r.ttl = ttl;
    r.target = target;
    return r;
}

TEST(Records, NamesOfTheZone) {
    // nameText writes the final dot of a full name, so the expected texts end in one even where a
    // name was built without it.
    const Zone z = zone();
    EXPECT_EQ(nameText(z.instance), "Windows 0042._kelvaro._tcp.local.");
    EXPECT_EQ(nameText(z.service), "_kelvaro._tcp.local.");
    EXPECT_EQ(nameText(z.enumeration), "_services._dns-sd._udp.local.");
    EXPECT_EQ(nameText(z.host), "pc.local.");
    // The suffix is added even when the host name already ends in "local".
    EXPECT_EQ(nameText(makeZone("i", "_t._tcp", "local.", "mylocal", 1, {}, {}, {}).host),
              "mylocal.local.");
    EXPECT_EQ(nameText(makeZone("i", "_t._tcp", "local.", "pc.local", 1, {}, {}, {}).host),
              "pc.local.local.");
    // A DNS label holds at most 63 bytes. With 64 the zone comes back with an empty instance name,
    // which is how a caller can tell that the name cannot be used.
    EXPECT_TRUE(makeZone(std::string(64, 'x'), "_t._tcp", "local.", "pc", 1, {}, {}, {})
                    .instance.empty());
}

TEST(Records, ProbeAnnouncementGoodbye) {
    const Zone z = zone();
    // A probe asks for the instance name and puts the records it would like to own in the
    // authority section. They have no cache-flush bit, because the name is not yet won and other
    // hosts must not drop what they hold for it.
    const Message p = probe(z);
    EXPECT_EQ(p.flags, 0);
    ASSERT_EQ(p.questions.size(), 1u);
    EXPECT_EQ(p.questions[0].name, z.instance);
    EXPECT_EQ(describe(z, p.authorities), "SRV/3200 TXT/3200");
    EXPECT_TRUE(p.answers.empty());

    // The two PTRs have no '!' because their names are shared: other hosts may own PTRs under the
    // same service or enumeration name, and a cache-flush would throw those out of the caches.
    // SRV, TXT and the addresses belong to this host alone. The addresses live 120 seconds, the
    // others 3200.
    const std::string order = "SRV!/3200 TXT!/3200 PTRsvc/3200 PTRenum/3200 A!/120 A!/120 AAAA!/120";
    const Message a = announcement(z);
    EXPECT_EQ(a.flags, kFlagResponse | kFlagAuthoritative);
    EXPECT_TRUE(a.questions.empty());
    EXPECT_EQ(describe(z, a.answers), order);
    EXPECT_TRUE(a.additionals.empty());

    const Message g = goodbye(z);
    EXPECT_EQ(g.flags, a.flags);
    // The announcement's records in the same order and with the same flush bits, but with TTL 0,
    // which tells caches to let them go.
    EXPECT_EQ(describe(z, g.answers), "SRV!/0 TXT!/0 PTRsvc/0 PTRenum/0 A!/0 A!/0 AAAA!/0");
    // Port and text must still be the real ones, since a cache finds the record to drop by its
    // data as well as its name and type.
    EXPECT_EQ(g.answers[0].port, 0x1234);
    // TXT data is a run of strings, each behind a length byte: "version=1" has 9 characters, hence
    // the 9.
    EXPECT_EQ(g.answers[1].data, "\x09version=1");
}

// Pins the exact bytes, including name compression, with an id unlike the default one to show that
// a multicast reply copies it too.
TEST(Records, BrowseAnswerOnTheWire) {
    const auto replies = answer(zone(), query({{nameFromText("_kelvaro._tcp.local"), kPtr, kClassIn}},
                                             0xabcd),
                                From::mdnsPort);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].unicast);
    // The header says one answer, no authorities and five additionals. Offsets count from the
    // message start: the header takes 12 bytes, so the service name is at 12 (c0 0c) and its
    // "local" at 12 + 9 + 5 = 26 (c0 1a). The name ends at 33 and ten bytes of type, class, TTL
    // and length follow, so the instance name starts at 43 (c0 2b). The s suffix keeps the zero
    // bytes, at the first of which a plain C string would end.
    const std::string expected =
        "\xab\xcd\x84\x00\x00\x00\x00\x01\x00\x00\x00\x05"s
        "\x08_kelvaro\x04_tcp\x05local\x00\x00\x0c\x00\x01\x00\x00\x0c\x80\x00\x0f"s
        "\x0cWindows 0042\xc0\x0c"s                                          // instance at 43
        "\xc0\x2b\x00\x21\x00\x01\x00\x00\x0c\x80\x00\x0b\x00\x00\x00\x00\x12\x34"s
        "\x02pc\xc0\x1a"s                                                    // host at 76
        "\xc0\x2b\x00\x10\x00\x01\x00\x00\x0c\x80\x00\x0a\x09version=1"s
        "\xc0\x4c\x00\x01\x00\x01\x00\x00\x00\x78\x00\x04\x0a\x00\x00\x01"s
        "\xc0\x4c\x00\x01\x00\x01\x00\x00\x00\x78\x00\x04\x0a\x00\x01\x07"s
        "\xc0\x4c\x00\x1c\x00\x01\x00\x00\x00\x78\x00\x10\xfe\x80"s + std::string(13, '\0') + "\x01"s;
    // Compared as a whole, so a change in record order, TTL or choice of compression target shows
    // up here, even when the result would still decode to the same records.
    EXPECT_EQ(encode(replies[0].message), expected);
}

struct Row {
    // Printed when a check fails, to name the row; it plays no part in the test itself.
    const char* why;
    Question question;
    std::string answers;      // empty: no reply
    // Compared only when a reply is expected; in rows with empty answers it is not looked at.
    std::string additionals;
    bool unicast = false;
};

TEST(Records, AnsweringTable) {
    const Zone z = zone();
    // A question for the instance, be it SRV, TXT or ANY, brings the whole set as answers, leaving
    // nothing for the additionals. Unlike in the announcement, the addresses have no cache-flush
    // bit here.
    const std::string full = "SRV!/3200 TXT!/3200 PTRsvc/3200 PTRenum/3200 A/120 A/120 AAAA/120";
    // A browse gets its PTR as the answer and what is needed to connect as additionals, while a
    // host question gets the asked address type as answers and the other beside it. Class ANY is
    // accepted and class 3 is not; the top bit changes the delivery, not the match. A host
    // question for TXT gets no reply at all, not an empty one.
    const std::vector<Row> rows = {
        {"enumeration", {z.enumeration, kPtr, kClassIn}, "PTRenum/3200", ""},
        {"service", {z.service, kPtr, kClassIn}, "PTRsvc/3200",
         "SRV/3200 TXT/3200 A/120 A/120 AAAA/120"},
        {"service, unicast asked", {z.service, kPtr, kClassIn | kTopBit}, "PTRsvc/3200",
         "SRV/3200 TXT/3200 A/120 A/120 AAAA/120", true},
        {"service, class ANY", {z.service, kPtr, kClassAny}, "PTRsvc/3200",
         "SRV/3200 TXT/3200 A/120 A/120 AAAA/120"},
        {"instance, SRV", {z.instance, kSrv, kClassIn}, full, ""},
        {"instance, TXT", {z.instance, kTxt, kClassIn}, full, ""},
        {"instance in other case", {nameFromText("WINDOWS 0042._Kelvaro._TCP.LOCAL"), kAny, kClassIn},
         full, ""},
        {"host, A", {z.host, kA, kClassIn}, "A/120 A/120", "AAAA/120"},
        {"host, AAAA", {z.host, kAaaa, kClassIn}, "AAAA/120", "A/120 A/120"},
        {"host, ANY", {z.host, kAny, kClassIn}, "A/120 A/120 AAAA/120", ""},
        {"host, TXT", {z.host, kTxt, kClassIn}, "", ""},
        {"other instance", {nameFromText("Windows 0043._kelvaro._tcp.local"), kSrv, kClassIn}, "", ""},
        {"other service", {nameFromText("_http._tcp.local"), kPtr, kClassIn}, "", ""},
        {"other class", {z.service, kPtr, 3}, "", ""},
    };
    for (const Row& row : rows) {
        const auto replies = answer(z, query({row.question}), From::mdnsPort);
        if (row.answers.empty()) {
            EXPECT_TRUE(replies.empty()) << row.why;
            continue;
        }
        // An ASSERT, since the lines below index replies[0].
        ASSERT_EQ(replies.size(), 1u) << row.why;
        const Message& m = replies[0].message;
        EXPECT_EQ(m.id, 0x5151) << row.why;
        EXPECT_EQ(m.flags, kFlagResponse | kFlagAuthoritative) << row.why;
        // A reply to the multicast DNS port leaves the question out; only the legacy form, tested
        // further down, repeats it.
        EXPECT_TRUE(m.questions.empty()) << row.why;
        EXPECT_TRUE(m.authorities.empty()) << row.why;
        EXPECT_EQ(describe(z, m.answers), row.answers) << row.why;
        EXPECT_EQ(describe(z, m.additionals), row.additionals) << row.why;
        EXPECT_EQ(replies[0].unicast, row.unicast) << row.why;
    }
}

// A known answer suppresses ours while it has at least half of our TTL left. Half of 3200 is 1600,
// so 1600 suppresses and 1599 does not, for the service PTR and the enumeration PTR alike.
TEST(Records, KnownAnswersSuppressAtHalfTheTtl) {
    const Zone z = zone();
    struct Known {
        const char* why;
        Question question;
        Name owner, target;
        std::uint32_t ttl;
        bool answered;
    };
    // Same owner name but another target. It must not silence us, or a browser that already knows
    // one computer would never hear of the second.
    const Name other = nameFromText("Windows 0043._kelvaro._tcp.local");
    const std::vector<Known> cases = {
        {"service, 1600", {z.service, kPtr, kClassIn}, z.service, z.instance, 1600, false},
        {"service, 1599", {z.service, kPtr, kClassIn}, z.service, z.instance, 1599, true},
        {"service, 3200", {z.service, kPtr, kClassIn}, z.service, z.instance, 3200, false},
        {"service, another instance known", {z.service, kPtr, kClassIn}, z.service, other, 3200, true},
        {"enumeration, 1600", {z.enumeration, kPtr, kClassIn}, z.enumeration, z.service, 1600, false},
        {"enumeration, 1599", {z.enumeration, kPtr, kClassIn}, z.enumeration, z.service, 1599, true},
        {"instance: not suppressed", {z.instance, kSrv, kClassIn}, z.service, z.instance, 3200, true},
    };
    for (const Known& c : cases) {
        Message q = query({c.question});
        // Known answers travel in the answer section of the query, beside the question.
        q.answers = {knownPtr(c.owner, c.target, c.ttl)};
        // One question gives one reply or none, so the number of replies says whether it was
        // suppressed.
        EXPECT_EQ(answer(z, q, From::mdnsPort).size(), c.answered ? 1u : 0u) << c.why;
    }
}

TEST(Records, OneResponsePerQuestion) {
    const Zone z = zone();
    // Four questions, two replies: the name that is not ours yields nothing, and the repeated
    // service question is answered once. Replies come in the order of the questions.
    const auto replies = answer(z,
                                query({{z.enumeration, kPtr, kClassIn},
                                       {nameFromText("_http._tcp.local"), kPtr, kClassIn},
                                       {z.service, kPtr, kClassIn | kTopBit},
                                       {z.service, kPtr, kClassIn | kTopBit}}),
                                From::mdnsPort);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(describe(z, replies[0].message.answers), "PTRenum/3200");
    // Delivery is decided for each question by itself: the enumeration question lacks the top bit
    // and goes by multicast, while the service question in the same query goes by unicast.
    EXPECT_FALSE(replies[0].unicast);
    EXPECT_EQ(describe(z, replies[1].message.answers), "PTRsvc/3200");
    EXPECT_TRUE(replies[1].unicast);
}

// Each address question asked is answered, with the host's other address type beside it, known
// answers or not: the known answers here are our own PTRs, which suppress only the browses, and
// another host's addresses.
TEST(Records, EveryAddressQuestionIsAnswered) {
    const Zone z = zone();
    const Question a{z.host, kA, kClassIn}, aaaa{z.host, kAaaa, kClassIn}, any{z.host, kAny, kClassIn};
    const Question aQu{z.host, kA, kClassIn | kTopBit}, aaaaQu{z.host, kAaaa, kClassIn | kTopBit};
    const Question browse{z.service, kPtr, kClassIn};
    // A reply as its answers, " + " and its additionals, and " unicast" if it goes by unicast.
    auto text = [&](const std::vector<Reply>& replies) {
        std::vector<std::string> out;
        for (const Reply& r : replies)
            out.push_back(describe(z, r.message.answers) + " + " + describe(z, r.message.additionals) +
                          (r.unicast ? " unicast" : ""));
        // One text per reply, so comparing the vectors checks the number and order of the replies
        // along with what they hold.
        return out;
    };
    const std::string toA = "A/120 A/120 + AAAA/120", toAaaa = "AAAA/120 + A/120 A/120";
    const std::string toAny = "A/120 A/120 AAAA/120 + ";
    const std::string toBrowse = "PTRsvc/3200 + SRV/3200 TXT/3200 A/120 A/120 AAAA/120";
    struct Case {
        const char* why;
        std::vector<Question> questions;
        std::vector<std::string> replies;
        std::vector<std::string> repliesWithKnown = {};  // where known answers change them
    };
    // Repeats collapse per question and delivery. In the row with six questions, the second a, the
    // second aaaa and the second aQu add nothing, but aQu differs from a in its delivery, so three
    // replies remain. ANY does not stand in for A or AAAA: asked together, the three get three
    // replies.
    const std::vector<Case> cases = {
        {"A alone", {a}, {toA}},
        {"AAAA alone", {aaaa}, {toAaaa}},
        {"A and AAAA, unicast asked", {aQu, aaaaQu}, {toA + " unicast", toAaaa + " unicast"}},
        {"AAAA then A", {aaaa, a}, {toAaaa, toA}},
        {"ANY", {any}, {toAny}},
        {"ANY, A and AAAA", {any, a, aaaa}, {toAny, toA, toAaaa}},
        {"in capitals", {{nameFromText("PC.LOCAL"), kAaaa, kClassIn}}, {toAaaa}},
        {"repeats, and A by both deliveries", {a, aaaa, a, aQu, aaaa, aQu},
         {toA, toAaaa, toA + " unicast"}},
        {"beside a browse", {browse, aaaa, a}, {toBrowse, toAaaa, toA}, {toAaaa, toA}},
    };
    Record otherA;
    otherA.name = nameFromText("phone.local");
    otherA.type = kA;
    otherA.rclass = kClassIn | kTopBit;
    otherA.ttl = kHostTtl;
    otherA.data = "\x0a\x00\x00\x09";
    Record otherAaaa = otherA;
    otherAaaa.type = kAaaa;
    otherAaaa.data = std::string(15, '\xfe') + '\x09';
    // The two PTRs have the full service TTL, well above the half that suppresses, so in the row
    // with the browse its reply goes away and the two address replies stay.
    const std::vector<Record> known = {knownPtr(z.service, z.instance, kServiceTtl),
                                       knownPtr(z.enumeration, z.service, kServiceTtl), otherA, otherAaaa};
    for (const Case& c : cases)
        for (bool withKnown : {false, true}) {
            Message q = query(c.questions);
            if (withKnown) q.answers = known;
            // An empty repliesWithKnown means that known answers change nothing, so the same
            // replies are expected in both passes. A case that expects no reply at all with known
            // answers therefore cannot be written in this table.
            const auto& wanted = withKnown && !c.repliesWithKnown.empty() ? c.repliesWithKnown : c.replies;
            EXPECT_EQ(text(answer(z, q, From::mdnsPort)), wanted)
                << c.why << (withKnown ? ", with known answers" : "");
        }

    // A legacy query: each question answered in the plain short-lived form, the other type too.
    const auto legacy = answer(z, query({aaaa, a}), From::otherPort);
    // Every TTL is 10 here, in the additionals too, and both replies go by unicast though neither
    // question asked for that.
    EXPECT_EQ(text(legacy),
              (std::vector<std::string>{"AAAA/10 + A/10 A/10 unicast", "A/10 A/10 + AAAA/10 unicast"}));
    ASSERT_EQ(legacy.size(), 2u);
    // Each reply repeats only the question it answers, not the whole list from the query.
    EXPECT_EQ(legacy[0].message.questions, std::vector<Question>{aaaa});
    EXPECT_EQ(legacy[1].message.questions, std::vector<Question>{a});
}

// The work of answering, counted in name comparisons, for datagrams of growing size: doubling
// the questions and known answers may at most double it. Looking for a suppressing known answer
// again at each repeat of a question would make it grow with their product.
TEST(Records, WorkGrowsWithTheDatagramAndNoFaster) {
    const Zone z = zone();
    const Name otherInstance = nameFromText("Windows 0043._kelvaro._tcp.local");
    // `n` times over: each of `questions`, then each of `known`.
    auto rounds = [](int n, const std::vector<Question>& questions, const std::vector<Record>& known) {
        Message m;
        for (int i = 0; i < n; ++i) {
            m.questions.insert(m.questions.end(), questions.begin(), questions.end());
            m.answers.insert(m.answers.end(), known.begin(), known.end());
        }
        return m;
    };
    struct Shape {
        const char* why;
        // Builds the message for size n. Questions and known answers both grow in step with n, so
        // a search through one for each of the other would cost four times as much when n doubles.
        std::function<Message(int n)> make;
    };
    const std::vector<Shape> shapes = {
        {"browses suppressed by the last of the known answers (at 4, the 64 KB datagram)",
         [&](int n) { return heavyQuery(z.service, z.instance, 1350 * n, 575 * n); }},
        {"both PTR questions by both deliveries, only others' PTRs known",
         [&](int n) {
             // At n = 4 this is 4 * 1200 = 4800 questions and 2 * 1200 = 2400 known answers. None
             // of them suppresses anything, so a search for a suppressing one has to run to the
             // end of the list, the costliest case.
             return rounds(300 * n,
                           {{z.service, kPtr, kClassIn}, {z.service, kPtr, kClassIn | kTopBit},
                            {z.enumeration, kPtr, kClassIn}, {z.enumeration, kPtr, kClassIn | kTopBit}},
                           {knownPtr(z.service, otherInstance, kServiceTtl),
                            knownPtr(z.enumeration, nameFromText("_http._tcp.local"), kServiceTtl)});
         }},
        {"address and instance questions, our PTRs known",
         [&](int n) {
             // These questions cannot be suppressed by known answers, although the PTRs listed are
             // our own and would silence a browse.
             return rounds(300 * n,
                           {{z.host, kA, kClassIn}, {z.host, kAaaa, kClassIn | kTopBit},
                            {z.host, kAny, kClassIn}, {z.instance, kSrv, kClassIn}},
                           {knownPtr(z.service, z.instance, kServiceTtl),
                            knownPtr(z.enumeration, z.service, kServiceTtl)});
         }},
        {"names not ours, of the same lengths as ours",
         [&](int n) {
             // Equal lengths matter: a comparison that checks the length first would turn down
             // other names at once, and the differing bytes would not be reached.
             return rounds(300 * n,
                           {{otherInstance, kSrv, kClassIn}, {nameFromText("_kelvaro._udp.local"), kPtr, kClassIn},
                            {nameFromText("pd.local"), kA, kClassIn}},
                           {knownPtr(z.service, otherInstance, kServiceTtl)});
         }},
    };
    for (const Shape& shape : shapes) {
        std::vector<std::size_t> work;
        std::vector<std::size_t> replies;
        for (int n : {1, 2, 4}) {
            // As the responder gets it: decoded from the wire.
            const std::string wire = encode(shape.make(n));
            auto decoded = decode(wire);
            ASSERT_TRUE(decoded) << shape.why << ", " << n << ": " << decoded.error().text;
            std::size_t comparisons = 0;
            // The count comes back through the last argument, which starts at zero for each size,
            // so the sizes do not add up. z.all stands for the addresses of all interfaces.
            replies.push_back(answerCounting(z, decoded->value, Received{}, z.all, comparisons).size());
            work.push_back(comparisons);
            // Compares the pointers, not the text. That is enough because shape refers to an
            // element of shapes, so only the first shape matches.
            if (n == 4 && shape.why == shapes[0].why) {
                // 1350 * 4 questions and, below, 575 * 4 known answers: the decoder must not have
                // cut the lists short, or the count would cover less than it claims.
                EXPECT_EQ(decoded->value.questions.size(), 5400u);
                EXPECT_EQ(decoded->value.answers.size(), 2300u);
                // The most a UDP datagram over IPv4 can carry: 65535 less 20 bytes of IP header
                // and 8 of UDP header.
                EXPECT_LE(wire.size(), 65507u) << "one IPv4 datagram";
            }
        }
        for (std::size_t i = 1; i < work.size(); ++i) {
            // Keeps the upper bound below from passing on a counter that does not move.
            EXPECT_GT(work[i], work[i - 1]) << shape.why;
            // A fixed part plus a part in step with n stays within this bound, as c + 2kn is at
            // most 2(c + kn). Work that follows the product of the two lists would quadruple and
            // fail.
            EXPECT_LE(work[i], 2 * work[i - 1]) << shape.why << ": " << work[i - 1] << " then " << work[i];
            // Repeats add no responses.
            EXPECT_EQ(replies[i], replies[0]) << shape.why;
        }
    }
}

TEST(Records, OnlyPlainQueriesAreAnswered) {
    const Zone z = zone();
    struct Case {
        const char* why;
        std::uint16_t flags;
        bool withAuthority;
    };
    // In the flags word the opcode starts at bit 11, so 2 << 11 is opcode 2, and the lowest four
    // bits are the response code, so 1 is an error code. The question in each case is one that a
    // plain query gets answered, which leaves the flags or the authority records as the reason for
    // silence.
    const std::vector<Case> cases = {
        {"a response", kFlagResponse, false},
        {"opcode 2", 2 << 11, false},
        {"response code 1", 1, false},
        {"a probe (authority records)", 0, true},
    };
    for (const Case& c : cases) {
        Message q = query({{z.service, kPtr, kClassIn}});
        q.flags = c.flags;
        if (c.withAuthority) q.authorities = probe(z).authorities;
        EXPECT_TRUE(answer(z, q, From::mdnsPort).empty()) << c.why;
    }
    // Our own probe, heard back through multicast loopback.
    EXPECT_TRUE(answer(z, probe(z), From::mdnsPort).empty());
}

// The look before decoding lets through every datagram that may get an answer, and stops what
// fills a busy link: responses, probes, questions for other names, compressed or not.
TEST(Records, OnlyDatagramsThatMayBeForUsAreDecoded) {
    const Zone z = zone();
    const Name other = nameFromText("_airplay._tcp.local.");
    // Returns wire bytes, because the function under test works on the datagram before there is a
    // Message.
    auto ask = [](std::vector<Question> questions, std::uint16_t flags = 0) {
        Message m = query(std::move(questions));
        m.flags = flags;
        return encode(m);
    };
    // No question at all, only a known answer that names our service: a match in the answer
    // section must not count.
    Message knownOnly = query({});
    knownOnly.answers = {knownPtr(z.service, z.instance, kServiceTtl)};
    struct Row {
        const char* why;
        std::string datagram;
        bool decoded;
    };
    // In the compressed rows a later name points back into an earlier one, so the look has to
    // follow pointers to recognise it. The last row shows which way it may err: the header
    // announces one question whose label claims 5 bytes with only 3 there, and it is let through
    // for the decoder to judge.
    const std::vector<Row> rows = {
        {"browse", ask({{z.service, kPtr, kClassIn}}), true},
        {"enumeration", ask({{z.enumeration, kPtr, kClassIn | kTopBit}}), true},
        {"instance in other case", ask({{nameFromText("WINDOWS 0042._Kelvaro._TCP.local"), kAny, kClassIn}}), true},
        {"host after another name, compressed", ask({{other, kPtr, kClassIn}, {z.host, kA, kClassIn}}), true},
        {"service third, compressed",
         ask({{nameFromText("_http._tcp.local"), kPtr, kClassIn}, {other, kPtr, kClassIn}, {z.service, kPtr, kClassIn}}),
         true},
        {"another service", ask({{other, kPtr, kClassIn}}), false},
        {"names that share ours in part",
         ask({{nameFromText("x._kelvaro._tcp.local"), kPtr, kClassIn},
              {nameFromText("_kelvaro._udp.local"), kPtr, kClassIn},
              {nameFromText("Windows 0042._kelvaro._tcp"), kSrv, kClassIn},
              {nameFromText("pc.local.local"), kA, kClassIn},
              {nameFromText("_kelvaro._tcp.local.x"), kPtr, kClassIn}}),
         false},
        {"a response with our records", encode(announcement(z)), false},
        {"a question in a response", ask({{z.service, kPtr, kClassIn}}, kFlagResponse), false},
        {"our own probe", encode(probe(z)), false},
        {"opcode 2", ask({{z.service, kPtr, kClassIn}}, 2 << 11), false},
        {"known answers only", encode(knownOnly), false},
        {"shorter than a header", "\x00\x00\x00\x00\x00\x01"s, false},
        {"a question that does not read", "\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x05_ab"s, true},
    };
    for (const Row& row : rows) EXPECT_EQ(worthDecoding(z, row.datagram), row.decoded) << row.why;

    // Each byte of each row changed to values that make names match, break or point elsewhere:
    // whatever the look stops gets no answer once decoded.
    int stopped = 0;
    // The values are picked for what they mean in a name: 0 ends it, 3f is the longest label, 40
    // and 80 start no valid plain label, c0 starts a pointer, and 0c as its second byte points at
    // the first name after the header. The letters turn one name into another or change only its
    // case.
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.datagram.size(); ++i)
            for (const char v : {'\x00', '\x01', '\x0c', '\x3f', '\x40', '\x80', '\xc0', '\xff', 'A', 't', 'T'}) {
                // A fresh copy each time, so exactly one position differs from the row, if it
                // differs at all.
                std::string d = row.datagram;
                d[i] = v;
                // Only one direction is tested. Letting too much through costs a needless decode,
                // while stopping too much would lose an answer.
                if (worthDecoding(z, d)) continue;
                ++stopped;
                const auto m = decode(d);
                // A datagram that does not decode counts as unanswered, so it satisfies the check
                // as well.
                ASSERT_TRUE(!m || answer(z, m->value, From::mdnsPort).empty())
                    << row.why << ", byte " << i << " changed to " << static_cast<int>(v);
            }
    // Without this the loop would also pass if the look let everything through and nothing was
    // ever checked.
    EXPECT_GT(stopped, 1000);
}

TEST(Records, LegacyQueriesGetPlainShortLivedUnicast) {
    const Zone z = zone();
    const Question asked{z.instance, kSrv, kClassIn};
    // A query from another port comes from a plain DNS resolver, which matches the reply by id and
    // question; both are checked below.
    const auto replies = answer(z, query({asked}, 0x0777), From::otherPort);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].unicast);
    const Message& m = replies[0].message;
    EXPECT_EQ(m.id, 0x0777);
    ASSERT_EQ(m.questions.size(), 1u);
    EXPECT_EQ(m.questions[0], asked);
    // Same records and order as the multicast reply, but TTL 10 and no cache-flush bit, which such
    // a resolver would read as an unknown class.
    EXPECT_EQ(describe(z, m.answers), "SRV/10 TXT/10 PTRsvc/10 PTRenum/10 A/10 A/10 AAAA/10");

    // The short TTL must reach the additionals too, not just the answers.
    const auto browse = answer(z, query({{z.service, kPtr, kClassIn}}), From::otherPort);
    ASSERT_EQ(browse.size(), 1u);
    EXPECT_EQ(describe(z, browse[0].message.additionals), "SRV/10 TXT/10 A/10 A/10 AAAA/10");
}

// The address records of a message, as "A 10.0.0.1 AAAA fe80::1".
std::string addressesIn(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) {
        if (r.type != kA && r.type != kAaaa) continue;
        // Read as unsigned, because char may be signed and 192 would then print as a negative
        // number.
        const auto* b = reinterpret_cast<const unsigned char*>(r.data.data());
        if (!out.empty()) out += ' ';
        if (r.type == kA) {
            out += "A " + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                   std::to_string(b[2]) + "." + std::to_string(b[3]);
        } else {
            // Enough for the test's addresses: the first two bytes and the last one.
            char text[32];
            // The second byte is padded to two digits, so fe 80 prints as fe80. The bytes between
            // are not shown, so two addresses that differ only there would look alike.
            std::snprintf(text, sizeof text, "AAAA %x%02x::%x", b[0], b[1], b[15]);
            out += text;
        }
    }
    return out;
}

// A computer with a VPN, a LAN card and a host-only adapter, numbered as Windows may number
// them: the IPv6 index of the last one differs from its IPv4 index.
Zone threeLinks() {
    auto six = [](std::uint8_t last) {
        Ipv6 a{0xfe, 0x80};
        a[15] = last;
        return a;
    };
    // Each entry gives the IPv4 index, the IPv6 index and then the IPv4 and IPv6 addresses of one
    // interface. The third has 4 and 14 and no IPv6 address, which lets the tests tell the two
    // numberings apart and ask for an address type that is missing.
    return makeZone("Windows 0042", "_kelvaro._tcp", "local.", "pc", 0x1234, {"version=1"},
                    {{2, 2, {{{10, 99, 0, 2}}, {six(2)}}},
                     {3, 3, {{{10, 77, 0, 2}, {10, 77, 1, 2}}, {six(3)}}},
                     {4, 14, {{{192, 168, 56, 1}}, {}}}});
}

TEST(Records, EachInterfaceCarriesItsOwnAddresses) {
    const Zone z = threeLinks();
    // The IPv4 addresses of all interfaces come first, in the order of the interfaces, and then
    // the IPv6 ones.
    const std::string all = "A 10.99.0.2 A 10.77.0.2 A 10.77.1.2 A 192.168.56.1 AAAA fe80::2 AAAA fe80::3";
    struct Case {
        const char* why;
        IpFamily family;
        std::uint32_t index;
        std::string addresses;
    };
    // An index counts only within its own family: 4 finds the host-only adapter over IPv4 but
    // nothing over IPv6, where that adapter is 14. An index that finds nothing falls back to all
    // addresses instead of to none.
    const std::vector<Case> cases = {
        {"the VPN", IpFamily::v4, 2, "A 10.99.0.2 AAAA fe80::2"},
        {"the LAN card", IpFamily::v4, 3, "A 10.77.0.2 A 10.77.1.2 AAAA fe80::3"},
        {"the LAN card over IPv6", IpFamily::v6, 3, "A 10.77.0.2 A 10.77.1.2 AAAA fe80::3"},
        {"host-only by its IPv4 index", IpFamily::v4, 4, "A 192.168.56.1"},
        {"host-only by its IPv6 index", IpFamily::v6, 14, "A 192.168.56.1"},
        {"an IPv4 index in IPv6's numbering", IpFamily::v6, 4, all},
        {"not known", IpFamily::v4, 0, all},
        {"an interface that publishes nothing (loopback)", IpFamily::v4, 1, all},
    };
    for (const Case& c : cases) {
        // The same choice of addresses is then passed to the announcement, the goodbye and the
        // answers, so a host hears about one set of addresses on a link whichever way it learns of
        // them.
        const Addresses& on = addressesOn(z, c.family, c.index);
        EXPECT_EQ(addressesIn(announcement(z, on).answers), c.addresses) << c.why;
        EXPECT_EQ(addressesIn(goodbye(z, on).answers), c.addresses) << c.why;
        const auto instance = answer(z, query({{z.instance, kSrv, kClassIn}}), Received{}, on);
        const auto service = answer(z, query({{z.service, kPtr, kClassIn}}), Received{}, on);
        EXPECT_EQ(addressesIn(instance[0].message.answers), c.addresses) << c.why;
        EXPECT_EQ(addressesIn(service[0].message.additionals), c.addresses) << c.why;
        // An A question: the link's A records answer, its AAAA records come beside them.
        const auto host = answer(z, query({{z.host, kA, kClassIn}}), Received{}, on);
        ASSERT_EQ(host.size(), 1u) << c.why;
        std::vector<Record> both = host[0].message.answers;
        EXPECT_TRUE(std::all_of(both.begin(), both.end(), [](const Record& r) { return r.type == kA; }))
            << c.why;
        // Answers first and additionals after them give A before AAAA, the order used in the
        // table.
        both.insert(both.end(), host[0].message.additionals.begin(), host[0].message.additionals.end());
        EXPECT_EQ(addressesIn(both), c.addresses) << c.why;
    }
    EXPECT_EQ(addressesIn(announcement(z).answers), all);
    // A host question on a link without an address of the asked type gets no answer there.
    const Addresses& hostOnly = addressesOn(z, IpFamily::v4, 4);
    // The adapter does have an A record, but that alone is not sent: without an answer there is no
    // reply to put additionals in.
    EXPECT_TRUE(answer(z, query({{z.host, kAaaa, kClassIn}}), Received{}, hostOnly).empty());
    // Index 3 over IPv6 is the LAN card, so only its addresses may appear, with the roles of the
    // two types swapped against the A question above.
    const auto aaaa = answer(z, query({{z.host, kAaaa, kClassIn}}), Received{}, addressesOn(z, IpFamily::v6, 3));
    ASSERT_EQ(aaaa.size(), 1u);
    EXPECT_EQ(addressesIn(aaaa[0].message.answers), "AAAA fe80::3");
    EXPECT_EQ(addressesIn(aaaa[0].message.additionals), "A 10.77.0.2 A 10.77.1.2");
}

// Where the replies go by how the query came: a query for the group crossed no router, so its
// source decides nothing but the delivery; one sent to our own address is answered only from a
// neighbour.
TEST(Records, DeliveryBySourceAndDestination) {
    const Zone z = zone();
    // For a plain question from the multicast DNS port, one asking for a unicast answer, and a
    // plain one from another port: "multicast", "unicast", "legacy unicast" or "none".
    struct Case {
        const char* why;
        bool toGroup, sourceOnLink;
        // One expected delivery for each entry of asks, in the same order.
        std::array<const char*, 3> deliveries;
    };
    // The third row is the telling one: from a source outside our subnets even a request for
    // unicast and a query from another port are answered by multicast, so nothing is sent to that
    // source directly. In the last row the query did not come through the group either, and it
    // gets no reply.
    const std::vector<Case> cases = {
        {"neighbour at the group", true, true, {"multicast", "unicast", "legacy unicast"}},
        {"neighbour at our address, or not known", false, true, {"multicast", "unicast", "legacy unicast"}},
        {"off our subnets at the group", true, false, {"multicast", "multicast", "multicast"}},
        {"off our subnets at our address, or not known", false, false, {"none", "none", "none"}},
    };
    const std::array<std::pair<From, std::uint16_t>, 3> asks = {
        {{From::mdnsPort, kClassIn}, {From::mdnsPort, kClassIn | kTopBit}, {From::otherPort, kClassIn}}};
    for (const Case& c : cases)
        for (std::size_t i = 0; i < asks.size(); ++i) {
            const auto [from, qclass] = asks[i];
            const auto replies =
                answer(z, query({{z.instance, kSrv, qclass}}), {from, c.toGroup, c.sourceOnLink}, z.all);
            std::string delivery = "none";
            if (!replies.empty()) {
                ASSERT_EQ(replies.size(), 1u) << c.why;
                const Message& m = replies[0].message;
                // Both unicast forms set the same flag; what tells them apart is that the legacy
                // one repeats the question.
                delivery = !replies[0].unicast ? "multicast" : m.questions.empty() ? "unicast" : "legacy unicast";
                // Only the legacy form is plain and short-lived; the rest is the table's.
                const char* records = delivery == "legacy unicast"
                                          ? "SRV/10 TXT/10 PTRsvc/10 PTRenum/10 A/10 A/10 AAAA/10"
                                          : "SRV!/3200 TXT!/3200 PTRsvc/3200 PTRenum/3200 A/120 A/120 AAAA/120";
                EXPECT_EQ(describe(z, m.answers), records) << c.why << ", ask " << i;
            }
            // Outside the block above, so that "none" is compared as well when no reply came.
            EXPECT_EQ(delivery, c.deliveries[i]) << c.why << ", ask " << i;
        }
}

}  // namespace
}  // namespace envio::dnssd
