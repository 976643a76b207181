// The responder following the computer's network while it runs: a new address, another subnet, a
// late adapter, a link that goes down and comes back, IPv4 that comes after start, an address
// that goes. On the computer with three links (see netns.hpp), the phone on eth0; each far end
// heard by a packet socket, the phone resolving, connecting and browsing as a phone does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/links_fixture.hpp"
#include "dnssd/responder_fixture.hpp"
#include "net/socket.hpp"

namespace envio::dnssd {
namespace {

using envio::testing::shell;
using Clock = std::chrono::steady_clock;

// The address records of the responder's datagrams, with the message each came in.
struct Carried {
    std::string address;
    std::uint32_t ttl;
    bool flush;
    bool unsolicited;  // no question answered: an announcement or a goodbye
};

std::vector<Carried> carried(const std::vector<Datagram>& datagrams) {
    std::vector<Carried> out;
    for (const Datagram& d : datagrams) {
        auto m = decode(d.payload);
        if (!m || !(m->value.flags & kFlagResponse)) continue;
        for (const auto* section : {&m->value.answers, &m->value.additionals})
            for (const Record& r : *section) {
                char text[INET6_ADDRSTRLEN] = {};
                if (r.type == kA && r.data.size() == 4) inet_ntop(AF_INET, r.data.data(), text, sizeof text);
                if (r.type == kAaaa && r.data.size() == 16) inet_ntop(AF_INET6, r.data.data(), text, sizeof text);
                if (text[0])
                    out.push_back({text, r.ttl, (r.rclass & kTopBit) != 0, m->value.id == 0 && m->value.questions.empty()});
            }
    }
    return out;
}

bool announced(const std::vector<Datagram>& datagrams, const std::string& address) {
    for (const Carried& c : carried(datagrams))
        if (c.address == address && c.unsolicited && c.flush && c.ttl > 0) return true;
    return false;
}

bool saidGoodbye(const std::vector<Datagram>& datagrams, const std::string& address) {
    for (const Carried& c : carried(datagrams))
        if (c.address == address && c.ttl == 0) return true;
    return false;
}

class ResponderFollowsTheNetwork : public ResponderOnThreeLinks {
protected:
    static constexpr std::size_t kPhone = 1;  // eth0 in ends()

    void SetUp() override {
        ResponderOnThreeLinks::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The control listener the announcement stands for: the phone must reach it.
        auto listener = inNamespace(links_->computer, [] { return net::Listener::listen4(kPort); });
        ASSERT_TRUE(listener) << listener.error().text;
        listener_ = std::move(*listener);
    }
    void TearDown() override {
        listener_.reset();
        ResponderOnThreeLinks::TearDown();
    }

    void computer(const std::string& command) {
        ASSERT_TRUE(shell("ip -n " + links_->computer + " " + command)) << command;
    }
    void phone(const std::string& command) {
        ASSERT_TRUE(shell("ip -n " + links_->phone + " " + command)) << command;
    }
    // Marks the moment of a change: what every link heard so far, and when.
    void changed() {
        mark_ = marks();
        changedAt_ = Clock::now();
    }

    // What must hold once the phone's link has `now` instead of `before` (either may be empty):
    // the new address announced with the cache-flush bit within 2 s, or the old one said goodbye
    // to; from 2 s on, every resolve gives exactly the new address and connects, a browser started
    // then gets only it, nothing carries the old one with a TTL, and the other links heard
    // nothing.
    void expectFollowed(const std::string& before, const std::string& now, const std::string& phoneAddress) {
        Capture& eth0 = *captures_[kPhone];
        const auto since = mark_[kPhone];
        auto fresh = [&](const std::vector<Datagram>& h) {
            return std::vector<Datagram>(h.begin() + static_cast<std::ptrdiff_t>(std::min(since, h.size())), h.end());
        };
        if (!now.empty()) {
            const auto heard = eth0.waitFor([&](const auto& h) { return announced(fresh(h), now); },
                                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                                changedAt_ + 2s - Clock::now()));
            EXPECT_TRUE(announced(fresh(heard), now)) << now << " not announced within 2 s";
        } else {
            const auto heard = eth0.waitFor([&](const auto& h) { return saidGoodbye(fresh(h), before); }, 2s);
            EXPECT_TRUE(saidGoodbye(fresh(heard), before)) << "no goodbye for " << before;
        }
        std::this_thread::sleep_until(changedAt_ + 2s);
        const std::size_t settled = eth0.heard().size();

        const Zone z = expectedZone();
        const ThreeLinks::End e = links_->ends()[kPhone];
        // Without an IPv4 address on the link there is nothing to resolve or connect to over IPv4.
        for (std::uint16_t id = 0x0c01; !now.empty() && id <= 0x0c03; ++id) {
            // Resolving the instance and the host, as a phone does after browsing.
            sendFrom(e.ns, e.device, phoneAddress, kMdnsPort, "224.0.0.251",
                     query(id, {{z.instance, kSrv, kClassIn | kTopBit}, {z.host, kA, kClassIn | kTopBit}}));
            const auto heard = eth0.waitFor([&](const auto& h) { return sent(h, settled, id).size() >= 2; }, 1s);
            const auto answers = sent(heard, settled, id);
            ASSERT_FALSE(answers.empty()) << "resolve " << id;
            for (const Datagram& d : answers) {
                std::vector<std::string> v4;
                for (const std::string& a : addressRecords(d.payload))
                    if (a.find(':') == std::string::npos) v4.push_back(a);
                EXPECT_EQ(v4, std::vector<std::string>{now}) << "resolve " << id;
            }
            auto conn = inNamespace(e.ns, [&] { return net::connect4(now, kPort, Clock::now() + 2s); });
            EXPECT_TRUE(conn) << "connect to " << now << ": " << conn.error().text;
        }
        if (access("/usr/bin/python3", X_OK) == 0) {
            auto out = shell("timeout 30 ip netns exec " + e.ns + " /usr/bin/python3 " + ENVIO_BROWSE_SCRIPT +
                             " _kelvaro._tcp.local. 10");
            ASSERT_TRUE(out) << "the browser failed";
            std::vector<std::string> v4;
            for (const std::string& a : browsedAddresses(*out))
                if (a.find(':') == std::string::npos) v4.push_back(a);
            if (!now.empty()) EXPECT_EQ(v4, std::vector<std::string>{now}) << *out;
            else EXPECT_TRUE(v4.empty()) << *out;
        }
        const auto all = eth0.heard();
        for (const Carried& c : carried(std::vector<Datagram>(all.begin() + static_cast<std::ptrdiff_t>(settled), all.end())))
            EXPECT_FALSE(c.address == before && c.ttl > 0) << before << " still published";
        for (std::size_t k = 0; k < captures_.size(); ++k) {
            if (k != kPhone) {
                EXPECT_TRUE(sent(captures_[k]->heard(), mark_[k]).empty())
                    << links_->ends()[k].device << " heard the change on eth0";
            }
        }
    }

    std::unique_ptr<net::Listener> listener_;
    std::vector<std::size_t> mark_;
    Clock::time_point changedAt_;
};

// A DHCP renewal that hands out another address of the same subnet.
TEST_F(ResponderFollowsTheNetwork, NewAddressOnTheSameSubnet) {
    startAndSettle();
    changed();
    computer("addr add 10.77.0.5/24 dev eth0");
    computer("addr del 10.77.0.2/24 dev eth0");
    expectFollowed("10.77.0.2", "10.77.0.5", "10.77.0.1");
    EXPECT_EQ(registration_->addresses()[1], "10.77.0.5");
}

// Another Wi-Fi: both ends on a subnet the computer had not had before.
TEST_F(ResponderFollowsTheNetwork, BothEndsOnAnotherSubnet) {
    startAndSettle();
    changed();
    computer("addr del 10.77.0.2/24 dev eth0");
    computer("addr add 10.88.0.2/24 dev eth0");
    phone("addr del 10.77.0.1/24 dev eth0");
    phone("addr add 10.88.0.1/24 dev eth0");
    expectFollowed("10.77.0.2", "10.88.0.2", "10.88.0.1");
}

// The address goes and nothing replaces it: a goodbye, and no IPv4 address is offered there.
TEST_F(ResponderFollowsTheNetwork, AddressGoneWithoutReplacement) {
    startAndSettle();
    changed();
    computer("addr del 10.77.0.2/24 dev eth0");
    expectFollowed("10.77.0.2", "", "10.77.0.1");
}

// The link goes down and comes back: probed and announced again, with its address.
TEST_F(ResponderFollowsTheNetwork, LinkDownAndUpAgain) {
    startAndSettle();
    computer("link set eth0 down");
    std::this_thread::sleep_for(2s);
    changed();
    computer("link set eth0 up");
    const auto since = mark_[kPhone];
    const auto heard = captures_[kPhone]->waitFor(
        [&](const auto& h) {
            for (const Datagram& d : sent(h, since)) {
                auto m = decode(d.payload);
                if (m && !m->value.authorities.empty()) return true;
            }
            return false;
        },
        2s);
    bool probed = false;
    for (const Datagram& d : sent(heard, since)) {
        auto m = decode(d.payload);
        probed = probed || (m && !m->value.authorities.empty());
    }
    EXPECT_TRUE(probed) << "no probe after the link came back";
    expectFollowed("", "10.77.0.2", "10.77.0.1");
}

// Only IPv6 link-local addresses at start, IPv4 later: the A record is published when it comes.
TEST_F(ResponderFollowsTheNetwork, Ipv4ArrivesAfterStart) {
    for (const ThreeLinks::End& e : links_->ends()) computer("addr flush dev " + e.device + " scope global");
    start();
    EXPECT_EQ(registration_->addresses().size(), 3u) << "three link-local addresses";
    std::this_thread::sleep_for(2s);
    changed();
    computer("addr add 10.77.0.2/24 dev eth0");
    expectFollowed("", "10.77.0.2", "10.77.0.1");
}

// An adapter that comes up after start, with a phone behind it: found there, its own address
// alone.
TEST_F(ResponderFollowsTheNetwork, LateAdapter) {
    startAndSettle();
    const std::string late = "envio-w" + std::to_string(getpid());
    struct Removed {
        std::string ns;
        ~Removed() { std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()); }
    } removed{late};
    ASSERT_TRUE(shell("ip netns add " + late + " && ip netns exec " + late + envio::testing::kTestSysctls +
                      " && ip -n " + late + " link set lo up"));
    computer("link add wlan0 type veth peer name wlan0 netns " + late);
    computer("addr add 10.66.0.2/24 dev wlan0");
    ASSERT_TRUE(shell("ip -n " + late + " addr add 10.66.0.1/24 dev wlan0 && ip -n " + late +
                      " link set wlan0 up && ip -n " + late + " route add 224.0.0.0/4 dev wlan0"));
    Capture wlan(late, "wlan0");
    ASSERT_TRUE(wlan.ready());
    const auto mark = marks();
    computer("link set wlan0 up");
    const auto heard = wlan.waitFor([](const auto& h) { return announced(h, "10.66.0.2"); }, 2s);
    EXPECT_TRUE(announced(heard, "10.66.0.2")) << "not announced on the late adapter within 2 s";
    if (access("/usr/bin/python3", X_OK) == 0) {
        auto out = shell("timeout 30 ip netns exec " + late + " /usr/bin/python3 " + ENVIO_BROWSE_SCRIPT +
                         " _kelvaro._tcp.local. 10");
        ASSERT_TRUE(out) << "the browser failed";
        EXPECT_TRUE(has(*out, "found Windows 0042._kelvaro._tcp.local.\n")) << *out;
        std::vector<std::string> v4;
        for (const std::string& a : browsedAddresses(*out))
            if (a.find(':') == std::string::npos) v4.push_back(a);
        EXPECT_EQ(v4, std::vector<std::string>{"10.66.0.2"}) << *out;
    }
    for (std::size_t k = 0; k < captures_.size(); ++k)
        for (const Datagram& d : sent(captures_[k]->heard(), mark[k]))
            EXPECT_FALSE(has(d.payload, std::string("\x0a\x42\x00\x02", 4))) << links_->ends()[k].device << " heard wlan0's address";
}

}  // namespace
}  // namespace envio::dnssd
