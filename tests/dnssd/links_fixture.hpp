// What the tests on several links share: the computer with three links and a packet socket on
// each far end, the responder's datagrams as a far end heard them, queries sent from a far end,
// and a real browser's addresses. Linux and root only.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dnssd/capture.hpp"
#include "dnssd/message.hpp"
#include "dnssd/netns.hpp"
#include "dnssd/records.hpp"
#include "dnssd/responder_fixture.hpp"

namespace envio::dnssd {

using envio::testing::Capture;
using envio::testing::Datagram;
using envio::testing::inNamespace;
using envio::testing::ThreeLinks;
using namespace std::chrono_literals;

// The address records of a datagram's message, in their order, as text.
inline std::vector<std::string> addressRecords(const std::string& payload) {
    auto m = decode(payload);
    if (!m) return {"not a DNS message"};
    std::vector<std::string> out;
    for (const auto* section : {&m->value.answers, &m->value.authorities, &m->value.additionals})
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
using namespace std::chrono_literals;

// What the responder sent among the datagrams a far end heard: everything from port 5353 (the far
// ends' own datagrams are not heard), from `since` on, optionally with message ID `id` only.
inline std::vector<Datagram> sent(const std::vector<Datagram>& heard, std::size_t since = 0, int id = -1) {
    std::vector<Datagram> out;
    for (std::size_t i = since; i < heard.size(); ++i) {
        if (heard[i].sourcePort != kMdnsPort) continue;
        auto m = decode(heard[i].payload);
        if (id >= 0 && (!m || m->value.id != id)) continue;
        out.push_back(heard[i]);
    }
    return out;
}

// Sends `m` from `from`:`port` (the wildcard address if empty) inside `ns`, multicast out of
// `device`.
inline void sendFrom(const std::string& ns, const std::string& device, const std::string& from, std::uint16_t port,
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
inline std::vector<std::string> browsedAddresses(const std::string& out) {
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

}  // namespace envio::dnssd
