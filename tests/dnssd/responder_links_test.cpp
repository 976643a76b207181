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
#include "dnssd/responder_fixture.hpp"

namespace envio::dnssd {
namespace {

using namespace std::chrono_literals;
using envio::testing::inNamespace;
using envio::testing::shell;

// The address records of a datagram's message, in their order, as text.
std::vector<std::string> addressRecords(const std::string& payload) {
    auto m = decode(payload);
    if (!m) return {"not a DNS message"};
    std::vector<std::string> out;
    for (const auto* section : {&m.value.answers, &m.value.authorities, &m.value.additionals})
        for (const Record& r : *section) {
            char text[INET6_ADDRSTRLEN] = {};
            if (r.type == kA && r.data.size() == 4) inet_ntop(AF_INET, r.data.data(), text, sizeof text);
            if (r.type == kAaaa && r.data.size() == 16) inet_ntop(AF_INET6, r.data.data(), text, sizeof text);
            if (text[0]) out.push_back(text);
        }
    return out;
}

using envio::testing::Capture;
using envio::testing::Datagram;
using envio::testing::ThreeLinks;

// What the responder sent among the datagrams a far end heard: everything from port 5353 (the far
// ends' own datagrams are not heard), from `since` on, optionally with message ID `id` only.
std::vector<Datagram> sent(const std::vector<Datagram>& heard, std::size_t since = 0, int id = -1) {
    std::vector<Datagram> out;
    for (std::size_t i = since; i < heard.size(); ++i) {
        if (heard[i].sourcePort != kMdnsPort) continue;
        auto m = decode(heard[i].payload);
        if (id >= 0 && (!m || m.value.id != id)) continue;
        out.push_back(heard[i]);
    }
    return out;
}

// Sends `m` from `from`:`port` (the wildcard address if empty) inside `ns`, multicast out of
// `device`.
void sendFrom(const std::string& ns, const std::string& device, const std::string& from, std::uint16_t port,
              const std::string& to, const Message& m) {
    inNamespace(ns, [&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (!from.empty()) inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        ip_mreqn via{};
        via.imr_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
        sockaddr_in b{};
        b.sin_family = AF_INET;
        b.sin_port = htons(kMdnsPort);
        inet_pton(AF_INET, to.c_str(), &b.sin_addr);
        const std::string bytes = encode(m);
        EXPECT_GE(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&b), sizeof b), 0)
            << std::strerror(errno);
        ::close(fd);
        return 0;
    });
}

// "address ..." lines of the browser's output, without an IPv6 scope.
std::vector<std::string> browsedAddresses(const std::string& out) {
    std::vector<std::string> addresses;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("address ", 0) == 0) addresses.push_back(line.substr(8, line.find('%') - 8));
    return addresses;
}

// The computer of a user with a VPN and a host-only adapter: each link must see only its own
// addresses, and a query must be answered only on the link it came from.
class ResponderOnThreeLinks : public InNamespaces {
protected:
    void SetUp() override {
        makeNamespaces(links_);
        if (IsSkipped() || HasFatalFailure()) return;
        for (const ThreeLinks::End& e : links_->ends()) {
            captures_.push_back(std::make_unique<Capture>(e.ns, e.device));
            ASSERT_TRUE(captures_.back()->ready()) << "no packet socket on " << e.device;
            own_.push_back({e.address, links_->linkLocal(e.device)});
            ASSERT_FALSE(own_.back()[1].empty()) << e.device;
        }
    }
    void TearDown() override {
        withdrawNow();
        captures_.clear();
        links_.reset();
    }

    void start() { startIn(links_->computer); }
    // Until every link has heard the two probes and two announcements of both families.
    void startAndSettle() {
        start();
        for (const auto& c : captures_) c->waitFor([](const auto& h) { return sent(h).size() >= 8; }, 3600ms);
    }
    // How much each link has heard so far.
    std::vector<std::size_t> marks() {
        std::vector<std::size_t> out;
        for (const auto& c : captures_) out.push_back(c->heard().size());
        return out;
    }
    // Nothing from the responder since `mark` on any link but `asked`.
    void expectSilenceElsewhere(std::size_t asked, const std::vector<std::size_t>& mark, const std::string& why) {
        const auto ends = links_->ends();
        for (std::size_t k = 0; k < captures_.size(); ++k) {
            if (k == asked) continue;
            for (const Datagram& d : sent(captures_[k]->heard(), mark[k]))
                ADD_FAILURE() << why << ": " << ends[k].device << " heard " << (d.v6 ? "IPv6 " : "IPv4 ")
                              << "to " << d.destination;
        }
    }

    std::unique_ptr<ThreeLinks> links_;
    std::vector<std::unique_ptr<Capture>> captures_;  // on the far end of vpn0, eth0, vbox0
    std::vector<std::vector<std::string>> own_;       // each link's IPv4 and link-local IPv6 address
};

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
            if (m.value.answers.empty()) continue;  // a probe
            ++(m.value.answers[0].ttl == 0 ? goodbyes : announcements);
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

}  // namespace
}  // namespace envio::dnssd
