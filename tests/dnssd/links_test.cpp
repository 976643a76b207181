// The responder's decisions about links as plain values: what each link publishes, what a change
// of the interface list asks for, which sources count as on the link, and when probes and
// announcements go.
#include "dnssd/links.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dnssd/schedule.hpp"

namespace envio::dnssd {

void PrintTo(Schedule::Send send, std::ostream* out) {
    *out << (send == Schedule::Send::probe ? "probe" : "announcement");
}

namespace {

using namespace std::chrono_literals;
using net::Interface;
using net::IpAddress;

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int prefix = 24) {
    IpAddress x{IpAddress::v4};
    x.bytes[0] = a, x.bytes[1] = b, x.bytes[2] = c, x.bytes[3] = d;
    x.prefixLength = prefix;
    return x;
}

// fe80::n or fd77::n, /64.
IpAddress v6(bool linkLocal, std::uint8_t n) {
    IpAddress x{IpAddress::v6};
    x.bytes[0] = linkLocal ? 0xfe : 0xfd;
    x.bytes[1] = linkLocal ? 0x80 : 0x77;
    x.bytes[15] = n;
    x.prefixLength = 64;
    return x;
}

Interface link(const std::string& name, std::uint32_t index, std::vector<IpAddress> addresses, bool up = true) {
    Interface i;
    i.name = name;
    i.index4 = i.index6 = index;
    i.up = up;
    i.multicast = true;
    i.addresses = std::move(addresses);
    return i;
}

std::vector<std::string> texts(const Addresses& a) {
    std::vector<std::string> out;
    for (const Ipv4& x : a.ipv4) out.push_back(std::to_string(x[0]) + "." + std::to_string(x[3]));
    for (const Ipv6& x : a.ipv6) out.push_back((x[0] == 0xfe ? "fe80::" : "fd77::") + std::to_string(x[15]));
    return out;
}

TEST(Links, WhatEachInterfacePublishes) {
    Interface lo = link("lo", 1, {v4(127, 0, 0, 1, 8)});
    lo.loopback = true;
    Interface noMulticast = link("tun0", 5, {v4(10, 8, 0, 2)});
    noMulticast.multicast = false;
    const std::vector<Interface> list = {
        lo,
        link("eth0", 2, {v4(10, 77, 0, 2), v6(true, 2), v6(false, 2), v4(10, 77, 0, 9)}),
        link("wlan0", 3, {v6(true, 3)}),
        link("eth1", 4, {v4(10, 66, 0, 2)}, /*up=*/false),
        noMulticast,
        link("vbox0", 6, {}),
    };
    const std::vector<Link> links = linksIn(list, {});
    ASSERT_EQ(links.size(), 2u) << "loopback, down, no multicast and no address are left out";
    EXPECT_EQ(links[0].interface.name, "eth0");
    EXPECT_EQ(texts(links[0].published), (std::vector<std::string>{"10.2", "10.9", "fd77::2"}))
        << "a global IPv6 address hides the link-local one";
    EXPECT_EQ(texts(links[1].published), (std::vector<std::string>{"fe80::3"}));
    EXPECT_EQ(linksIn(list, {"wlan0", "eth1"}).size(), 1u);
    EXPECT_TRUE(linksIn(list, {"lo"}).empty());
}

TEST(Links, WhatAChangeOfTheListAsks) {
    const Interface eth0 = link("eth0", 2, {v4(10, 77, 0, 2), v6(true, 2)});
    const Interface wlan0 = link("wlan0", 3, {v4(10, 66, 0, 2)});
    auto with = [](Interface i, std::vector<IpAddress> addresses) {
        i.addresses = std::move(addresses);
        return i;
    };
    struct Case {
        const char* why;
        std::vector<Interface> before, after;
        std::vector<LinkChange::Kind> kinds;
        bool announce;
        std::vector<std::string> withdrawn;  // of the one change
    };
    const std::vector<Case> cases = {
        {"nothing", {eth0, wlan0}, {eth0, wlan0}, {}, false, {}},
        {"renewed", {eth0}, {with(eth0, {v4(10, 77, 0, 5), v6(true, 2)})}, {LinkChange::changed}, true, {}},
        {"IPv4 gone, IPv6 left", {eth0}, {with(eth0, {v6(true, 2)})}, {LinkChange::changed}, false, {"10.2"}},
        {"IPv4 came", {with(eth0, {v6(true, 2)})}, {eth0}, {LinkChange::changed}, true, {}},
        {"one of two went", {with(eth0, {v4(10, 77, 0, 2), v4(10, 77, 0, 9)})}, {eth0}, {LinkChange::changed}, true,
         {}},
        {"a link came", {eth0}, {eth0, wlan0}, {LinkChange::appeared}, false, {}},
        {"a link went down", {eth0, wlan0}, {eth0, with(wlan0, {})}, {LinkChange::gone}, false, {"10.2"}},
        {"made again under its name", {wlan0}, {link("wlan0", 7, {v4(10, 66, 0, 2)})},
         {LinkChange::gone, LinkChange::appeared}, false, {"10.2"}},
    };
    for (const Case& c : cases) {
        const auto changes = compareLinks(linksIn(c.before, {}), linksIn(c.after, {}));
        std::vector<LinkChange::Kind> kinds;
        for (const LinkChange& change : changes) kinds.push_back(change.kind);
        EXPECT_EQ(kinds, c.kinds) << c.why;
        if (changes.empty()) continue;
        EXPECT_EQ(changes[0].announce, c.announce) << c.why;
        EXPECT_EQ(texts(changes[0].withdrawn), c.withdrawn) << c.why;
    }
}

// A source counts as on the link only in a subnet of the interface its query came in on.
TEST(Links, OnTheLinkItCameFrom) {
    const std::vector<Interface> up = {link("eth0", 2, {v4(10, 77, 0, 2), v6(false, 2)}),
                                       link("vbox0", 3, {v4(192, 168, 56, 1)})};
    struct Case {
        const char* why;
        IpAddress source;
        std::uint32_t arrival;
        bool on;
    };
    const std::vector<Case> cases = {
        {"its own subnet", v4(10, 77, 0, 1), 2, true},
        {"another link's subnet", v4(10, 77, 0, 1), 3, false},
        {"no subnet of ours", v4(10, 1, 2, 3), 2, false},
        {"arrival not known: any link", v4(192, 168, 56, 7), 0, true},
        {"arrival not listed: any link", v4(10, 77, 0, 1), 9, true},
        {"IPv6 link-local", v6(true, 9), 3, true},
        {"IPv6 of another link", v6(false, 9), 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onLink(c.source, c.arrival, c.source.family == IpAddress::v4 ? IpFamily::v4 : IpFamily::v6, up),
                  c.on)
            << c.why;
}

using Send = Schedule::Send;
const Schedule::Time t0{};

// Everything the schedule sends from `from` to `until`, taken whenever it says the next is due.
std::vector<std::pair<std::chrono::milliseconds, Send>> run(Schedule& s, Schedule::Time until) {
    std::vector<std::pair<std::chrono::milliseconds, Send>> out;
    while (auto next = s.next()) {
        if (*next > until) break;
        for (Send send : s.take(*next))
            out.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(*next - t0), send});
    }
    return out;
}

TEST(Schedule, ProbesThenAnnouncesTwiceASecondApart) {
    using std::chrono::milliseconds;
    const std::pair<milliseconds, milliseconds> pauses[] = {{120ms, 30ms}, {0ms, 0ms}, {249ms, 249ms}};
    for (auto [pause1, pause2] : pauses) {
        Schedule s;
        s.start(t0, pause1, pause2);
        EXPECT_EQ(run(s, t0 + 1h), (std::vector<std::pair<std::chrono::milliseconds, Send>>{
                                       {0ms, Send::probe},
                                       {pause1, Send::probe},
                                       {pause1 + pause2, Send::announcement},
                                       {pause1 + pause2 + 1s, Send::announcement}}))
            << pause1.count() << " ms, " << pause2.count() << " ms";
        EXPECT_FALSE(s.next()) << "then nothing, ever";
    }
}

// The responder's thread may take a send late; the pauses after it still hold, so the two
// announcements never go together.
TEST(Schedule, ASendTakenLateKeepsThePausesAfterIt) {
    Schedule s;
    s.start(t0, 100ms, 100ms);
    EXPECT_EQ(s.take(t0 + 5s), std::vector<Send>{Send::probe});
    EXPECT_EQ(s.next(), t0 + 5100ms);
    EXPECT_EQ(s.take(t0 + 5100ms), std::vector<Send>{Send::probe});
    EXPECT_EQ(s.take(t0 + 7s), std::vector<Send>{Send::announcement}) << "the first, 1.7 s late";
    EXPECT_EQ(s.next(), t0 + 8s) << "the second, 1 s after it";
    EXPECT_TRUE(s.take(t0 + 7999ms).empty());
    EXPECT_EQ(s.take(t0 + 8s), std::vector<Send>{Send::announcement});
}

TEST(Schedule, ProbePausesAreEveryMillisecondBelow250) {
    std::mt19937 random(20261221);
    std::set<std::chrono::milliseconds::rep> drawn;
    for (int i = 0; i < 10000; ++i) drawn.insert(probePause(random).count());
    EXPECT_EQ(drawn.size(), 250u);
    EXPECT_EQ(*drawn.begin(), 0);
    EXPECT_EQ(*drawn.rbegin(), 249);
}

TEST(Schedule, AChangeIsAnnouncedTwiceUnlessStillProbing) {
    Schedule s;
    s.start(t0, 100ms, 100ms);
    run(s, t0 + 50ms);
    s.update(t0 + 60ms);
    EXPECT_EQ(run(s, t0 + 1h).size(), 3u) << "the start's own announcements carry the change";
    s.update(t0 + 10s);
    EXPECT_EQ(run(s, t0 + 1h), (std::vector<std::pair<std::chrono::milliseconds, Send>>{
                                   {10000ms, Send::announcement}, {11000ms, Send::announcement}}));
}

// Changes that come faster than ten announcements a minute are folded together and held back; the
// last one is always announced.
TEST(Schedule, AtMostTenAnnouncementsAMinute) {
    Schedule s;
    std::vector<Schedule::Time> sent;
    for (int i = 0; i < 60; ++i) {
        const Schedule::Time now = t0 + i * 500ms;
        s.update(now);
        while (auto next = s.next()) {
            if (*next > now + 499ms) break;
            for (Send send : s.take(*next)) {
                EXPECT_EQ(send, Send::announcement);
                sent.push_back(*next);
            }
        }
    }
    for (auto next = s.next(); next; next = s.next())
        for (Send send : s.take(*next)) {
            (void)send;
            sent.push_back(*next);
        }
    for (std::size_t i = Schedule::kAnnouncementsPerMinute; i < sent.size(); ++i)
        EXPECT_GE(sent[i] - sent[i - Schedule::kAnnouncementsPerMinute], 1min) << i;
    ASSERT_GE(sent.size(), 2u);
    EXPECT_GE(sent.back(), t0 + 59 * 500ms) << "the last change is announced";
    EXPECT_LT(sent.size(), 60u);
}

}  // namespace
}  // namespace envio::dnssd
