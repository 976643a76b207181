// The responder on a computer with three adapters (a VPN, the phone's Wi-Fi, a host-only link),
// inside namespaces that the test creates (see netns.hpp), each far end heard by a packet socket.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dnssd/capture.hpp"
#include "dnssd/links_fixture.hpp"
#include "dnssd/responder_fixture.hpp"

namespace envio::dnssd {
namespace {

using namespace std::chrono_literals;
using envio::testing::Capture;
using envio::testing::Datagram;
using envio::testing::inNamespace;
using envio::testing::shell;
using envio::testing::ThreeLinks;

TEST_F(ResponderOnThreeLinks, EachLinkHearsOnlyItsOwnAddresses) {
    start();
    // Collected interface by interface in the system's order, A before AAAA.
    EXPECT_EQ(registration_->addresses(),
              (std::vector<std::string>{own_[0][0], own_[1][0], own_[2][0], own_[0][1], own_[1][1], own_[2][1]}));
    captures_[0]->waitFor([](const auto&) { return false; }, 3700ms);
    withdraw(std::move(registration_));
    const auto ends = links_->ends();
    for (std::size_t k = 0; k < captures_.size(); ++k) {
        const auto heard = sent(captures_[k]->waitFor([](const auto& h) { return sent(h).size() >= 10; }, 500ms));
        std::size_t announcements = 0, goodbyes = 0;
        for (const Datagram& d : heard) {
            EXPECT_TRUE(d.toGroup()) << ends[k].device;
            auto m = decode(d.payload);
            ASSERT_TRUE(m);
            if (m->value.answers.empty()) continue;  // a probe
            ++(m->value.answers[0].ttl == 0 ? goodbyes : announcements);
            EXPECT_EQ(addressRecords(d.payload), own_[k]) << ends[k].device;
        }
        EXPECT_EQ(announcements, 4u) << ends[k].device << ": two per family";
        EXPECT_EQ(goodbyes, 2u) << ends[k].device << ": one per family";
    }
}

TEST_F(ResponderOnThreeLinks, EachLinkIsAnsweredThereAloneWithItsOwnAddresses) {
    const bool browser = access("/usr/bin/python3", X_OK) == 0;
    const bool dig = std::system("command -v dig >/dev/null 2>&1") == 0;
    startAndSettle();
    const Zone z = expectedZone();
    const auto ends = links_->ends();
    std::uint16_t id = 0x0a00;
    for (std::size_t k : {1u, 2u}) {  // the phone's link, the host-only one
        const ThreeLinks::End& e = ends[k];
        const std::string quotedInstance = "'Windows\\0320042._kelvaro._tcp.local.'";
        auto mark = marks();
        if (browser) {
            auto out = shell("timeout 30 ip netns exec " + e.ns + " /usr/bin/python3 " + ENVIO_BROWSE_SCRIPT +
                             " _kelvaro._tcp.local. 10");
            ASSERT_TRUE(out) << "the browser failed";
            EXPECT_TRUE(has(*out, "found Windows 0042._kelvaro._tcp.local.\n")) << *out;
            EXPECT_EQ(browsedAddresses(*out), own_[k]) << *out;
        }
        if (dig) {
            for (const char* args : {" ANY +notcp", " ANY +notcp -c CLASS32769"}) {
                auto out = shell("timeout 20 ip netns exec " + e.ns + " dig -p 5353 @" + e.address +
                                 " +time=2 +tries=1 +norecurse " + quotedInstance + args);
                ASSERT_TRUE(out);
                for (std::size_t other = 0; other < ends.size(); ++other)
                    for (const std::string& a : own_[other])
                        EXPECT_EQ(has(*out, "\t" + a + "\n"), other == k)
                            << e.device << args << ": " << a << "\n"
                            << *out;
            }
        }
        // From the multicast DNS port: a plain question, answered at the group in both families,
        // and one asking for a unicast answer.
        const std::uint16_t plain = ++id, unicast = ++id;
        sendFrom(e.ns, e.device, "", kMdnsPort, "224.0.0.251", query(plain, {{z.instance, kSrv, kClassIn}}));
        sendFrom(e.ns, e.device, "", kMdnsPort, "224.0.0.251",
                 query(unicast, {{z.service, kPtr, kClassIn | kTopBit}}));
        auto heard = captures_[k]->waitFor(
            [&](const auto& h) { return sent(h, 0, plain).size() >= 2 && !sent(h, 0, unicast).empty(); }, 1s);
        heard = captures_[k]->waitFor([](const auto&) { return false; }, 200ms);
        const auto plainAnswers = sent(heard, 0, plain), unicastAnswers = sent(heard, 0, unicast);
        ASSERT_EQ(plainAnswers.size(), 2u) << e.device << ": at the group in both families";
        for (const Datagram& d : plainAnswers) {
            EXPECT_TRUE(d.toGroup()) << e.device;
            EXPECT_EQ(addressRecords(d.payload), own_[k]) << e.device;
        }
        ASSERT_EQ(unicastAnswers.size(), 1u) << e.device;
        EXPECT_EQ(unicastAnswers[0].destination, e.farAddress);
        EXPECT_EQ(addressRecords(unicastAnswers[0].payload), own_[k]) << e.device;
        expectSilenceElsewhere(k, mark, "asked on " + e.device);
    }
}

TEST_F(ResponderOnThreeLinks, AQuerierOffOurSubnetsIsAnsweredAtTheGroupOnly) {
    startAndSettle();
    const Zone z = expectedZone();
    const ThreeLinks::End phone = links_->ends()[1];
    // A phone on the link that has only a self-assigned IPv4 address, and no IPv6, so that
    // nothing but IPv4 from off the computer's subnets can reach the responder.
    const std::string p = "ip -n " + phone.ns + " ";
    ASSERT_TRUE(shell(p + "addr del " + phone.farAddress + "/24 dev eth0 && " + p +
                      "addr add 169.254.7.7/16 dev eth0 && " + p + "route add 10.77.0.0/24 dev eth0 && " +
                      "ip netns exec " + phone.ns + " sysctl -qw net.ipv6.conf.eth0.disable_ipv6=1"));
    auto mark = marks();
    if (access("/usr/bin/python3", X_OK) == 0) {
        auto out = shell("timeout 30 ip netns exec " + phone.ns + " /usr/bin/python3 " + ENVIO_BROWSE_SCRIPT +
                         " _kelvaro._tcp.local. 10");
        ASSERT_TRUE(out) << "the browser failed";
        EXPECT_TRUE(has(*out, "found Windows 0042._kelvaro._tcp.local.\n")) << *out;
        EXPECT_TRUE(has(*out, "address 10.77.0.2\n")) << *out;
        EXPECT_FALSE(has(*out, "unresolved")) << *out;
    }
    // Asked at the computer's own address, plainly, for a unicast answer and from another port:
    // nothing anywhere. The question at the group after them is read after them.
    const Question plain{z.service, kPtr, kClassIn}, unicast{z.service, kPtr, kClassIn | kTopBit};
    const std::string from = "169.254.7.7";
    sendFrom(phone.ns, phone.device, from, kMdnsPort, phone.address, query(0x0701, {plain}));
    sendFrom(phone.ns, phone.device, from, kMdnsPort, phone.address, query(0x0702, {unicast}));
    sendFrom(phone.ns, phone.device, from, 0, phone.address, query(0x0703, {plain}));
    sendFrom(phone.ns, phone.device, from, kMdnsPort, "224.0.0.251", query(0x0704, {unicast}));
    captures_[1]->waitFor([](const auto& h) { return !sent(h, 0, 0x0704).empty(); }, 1s);
    const auto heard = captures_[1]->waitFor([](const auto&) { return false; }, 200ms);
    for (const Datagram& d : sent(heard, mark[1]))
        EXPECT_TRUE(d.toGroup()) << "a unicast answer to " << d.destination;
    EXPECT_FALSE(sent(heard, mark[1], 0x0704).empty()) << "the question at the group";
    for (int unanswered : {0x0701, 0x0702, 0x0703}) EXPECT_TRUE(sent(heard, 0, unanswered).empty()) << unanswered;
    expectSilenceElsewhere(1, mark, "asked from 169.254.7.7");
}

// A query on the host-only link with the phone's address as its source: a neighbour on the phone's
// link cannot have sent it, so it is answered at the group on the host-only link, never by unicast
// to the phone.
TEST_F(ResponderOnThreeLinks, ASourceOfAnotherLinkIsAnsweredWhereItCameFrom) {
    startAndSettle();
    const Zone z = expectedZone();
    const ThreeLinks::End vbox = links_->ends()[2], phone = links_->ends()[1];
    ASSERT_TRUE(shell("ip -n " + vbox.ns + " addr add " + phone.farAddress + "/32 dev " + vbox.device));
    auto mark = marks();
    sendFrom(vbox.ns, vbox.device, phone.farAddress, kMdnsPort, "224.0.0.251",
             query(0x0801, {{z.service, kPtr, kClassIn | kTopBit}}));
    captures_[2]->waitFor([](const auto& h) { return sent(h, 0, 0x0801).size() >= 2; }, 1s);
    const auto heard = captures_[2]->waitFor([](const auto&) { return false; }, 200ms);
    const auto answers = sent(heard, mark[2], 0x0801);
    ASSERT_EQ(answers.size(), 2u) << "at the group in both families";
    for (const Datagram& d : answers) {
        EXPECT_TRUE(d.toGroup());
        EXPECT_EQ(addressRecords(d.payload), own_[2]);
    }
    expectSilenceElsewhere(2, mark, "asked on vbox0 as " + phone.farAddress);
}

}  // namespace
}  // namespace envio::dnssd
