// The responder on one real link: inside namespaces that the test creates (see netns.hpp), with a
// strict client of our own and real browsers on the peer's side.
#include "dnssd/responder.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "dnssd/message.hpp"
#include "dnssd/records.hpp"
#include "dnssd/capture.hpp"
#include "dnssd/netns.hpp"
#include "dnssd/responder_fixture.hpp"
#include "net/interfaces.hpp"

namespace envio::dnssd {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using envio::testing::inNamespace;
using envio::testing::Link;
using envio::testing::shell;

// One datagram the peer's side heard.
struct Heard {
    double at;       // seconds since the client started
    bool v6;
    bool toGroup;    // sent to the multicast group, else by unicast to us
    std::string source;
    std::string bytes;
    int ttl = -1;    // the IPv4 TTL or IPv6 hop limit it arrived with
};

// Heard datagrams that are responses with message ID `id` (from either family).
std::vector<Heard> responses(const std::vector<Heard>& heard, std::uint16_t id) {
    std::vector<Heard> out;
    for (const Heard& h : heard) {
        auto m = decode(h.bytes);
        if (m && m->value.id == id && (m->value.flags & kFlagResponse)) out.push_back(h);
    }
    return out;
}

// The strict client in the peer's namespace: listens on port 5353 of both families, joined to
// both groups on veth1, and learns from each datagram's destination whether it was multicast.
// Its own multicast does not loop back to it. It also listens at 192.168.99.2:5353, the address
// off the responder's link that it asks from.
class Client {
public:
    explicit Client(const std::string& ns) {
        inNamespace(ns, [&] {
            v4_ = open(AF_INET, 5353);
            v6_ = open(AF_INET6, 5353);
            legacy_ = open(AF_INET, 0);
            offLink_ = open(AF_INET, 5353, "192.168.99.2");
            return 0;
        });
        start_ = Clock::now();
        reader_ = std::thread([this] { read(); });
    }
    ~Client() {
        stop_ = true;
        reader_.join();
        for (int fd : {v4_, v6_, legacy_, offLink_}) ::close(fd);
    }

    // Sends `m` to 224.0.0.251:5353 from port 5353 (or from another port), or by unicast.
    void send(const Message& m, bool legacy = false, const char* to = "224.0.0.251") {
        sendBytes(encode(m), legacy, to);
    }
    void sendBytes(const std::string& bytes, bool legacy = false, const char* to = "224.0.0.251") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5353);
        inet_pton(AF_INET, to, &a.sin_addr);
        ASSERT_GE(::sendto(legacy ? legacy_ : v4_, bytes.data(), bytes.size(), 0,
                           reinterpret_cast<sockaddr*>(&a), sizeof a),
                  0)
            << std::strerror(errno);
    }
    // To [ff02::fb%veth1]:5353 from port 5353; the source is the peer's link-local address.
    void sendV6(const Message& m) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(5353);
        inet_pton(AF_INET6, "ff02::fb", &a.sin6_addr);
        a.sin6_scope_id = index_;
        const std::string bytes = encode(m);
        ASSERT_GE(::sendto(v6_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
            << std::strerror(errno);
    }
    // To the responder's own address 10.77.0.1:5353 from 192.168.99.2:5353, off its link.
    void sendOffLink(const Message& m) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5353);
        inet_pton(AF_INET, "10.77.0.1", &a.sin_addr);
        const std::string bytes = encode(m);
        ASSERT_GE(::sendto(offLink_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
            << std::strerror(errno);
    }

    std::vector<Heard> heard() { return log_.all(); }
    std::vector<Heard> waitFor(const std::function<bool(const std::vector<Heard>&)>& enough,
                               std::chrono::milliseconds limit) {
        return log_.waitFor(enough, limit);
    }
    double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    // Bound to the wildcard address unless `address` is given. Only a wildcard socket on a fixed
    // port joins the group: one bound to a unicast address would hear no multicast anyway.
    int open(int family, std::uint16_t port, const char* address = nullptr) {
        const int fd = ::socket(family, SOCK_DGRAM, 0);
        const int on = 1, off = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const unsigned index = index_ = if_nametoindex("veth1");
        if (family == AF_INET) {
            setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
            setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            if (address) inet_pton(AF_INET, address, &a.sin_addr);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
            ip_mreqn join{};
            inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
            join.imr_ifindex = static_cast<int>(index);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &join, sizeof join);
            if (port != 0 && !address) {
                EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
            }
        } else {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
            ipv6_mreq join{};
            inet_pton(AF_INET6, "ff02::fb", &join.ipv6mr_multiaddr);
            join.ipv6mr_interface = index;
            EXPECT_EQ(setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join), 0);
        }
        return fd;
    }

    void read() {
        while (!stop_) {
            pollfd fds[] = {{v4_, POLLIN, 0}, {v6_, POLLIN, 0}, {legacy_, POLLIN, 0}, {offLink_, POLLIN, 0}};
            if (::poll(fds, std::size(fds), 20) <= 0) continue;
            for (const pollfd& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                char buffer[65536], control[256];
                sockaddr_storage from{};
                iovec io{buffer, sizeof buffer};
                msghdr m{};
                m.msg_name = &from;
                m.msg_namelen = sizeof from;
                m.msg_iov = &io;
                m.msg_iovlen = 1;
                m.msg_control = control;
                m.msg_controllen = sizeof control;
                const auto n = ::recvmsg(p.fd, &m, 0);
                if (n < 0) continue;
                Heard h{now(), p.fd == v6_, false, {}, std::string(buffer, static_cast<std::size_t>(n))};
                for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        h.toGroup = (ntohl(info.ipi_addr.s_addr) >> 28) == 0xe;
                    }
                    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                        in6_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        h.toGroup = info.ipi6_addr.s6_addr[0] == 0xff;
                    }
                    if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                        (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
                        std::memcpy(&h.ttl, CMSG_DATA(c), sizeof h.ttl);
                }
                char text[INET6_ADDRSTRLEN] = {};
                if (from.ss_family == AF_INET)
                    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
                else
                    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, text, sizeof text);
                h.source = text;
                log_.add(std::move(h));
            }
        }
    }

    unsigned index_ = 0;
    int v4_ = -1, v6_ = -1, legacy_ = -1, offLink_ = -1;
    Clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    envio::testing::Log<Heard> log_;
};

class Responder : public InNamespaces {
protected:
    void SetUp() override {
        makeNamespaces(link_);
        if (IsSkipped() || HasFatalFailure()) return;
        client_ = std::make_unique<Client>(link_->peer);
    }
    void TearDown() override {
        withdrawNow();
        client_.reset();
        link_.reset();
    }

    void start() { startIn(link_->responder); }
    // Waits for the announcement task's last datagram (two probes and two announcements on each
    // family), so later datagrams are answers only.
    void startAndSettle() {
        start();
        client_->waitFor([](const auto& h) { return h.size() >= 8; }, 3600ms);
    }

    std::unique_ptr<Link> link_;
    std::unique_ptr<Client> client_;
};

std::vector<Heard> onV4(const std::vector<Heard>& all) {
    std::vector<Heard> out;
    for (const Heard& h : all)
        if (!h.v6) out.push_back(h);
    return out;
}

// A registration whose tasks cannot all start fails as a value, ends the tasks it did start and
// says nothing on the link; the next registration works as ever.
TEST_F(Responder, NoThreadForItsTasksFailsAndStaysSilent) {
    for (int allowed : {0, 1}) {
        envio::testing::RefuseThreads refused(allowed);
        auto r = inNamespace(link_->responder, [] { return registerService(service()); });
        ASSERT_FALSE(r) << allowed << " started";
        EXPECT_EQ(r.error().why, RegisterError::Why::other);
        EXPECT_EQ(r.error().error.kind, ErrorKind::system) << r.error().error.text;
    }
    EXPECT_TRUE(client_->waitFor([](const auto& h) { return !h.empty(); }, 500ms).empty());
    start();
    EXPECT_FALSE(client_->waitFor([](const auto& h) { return !h.empty(); }, 1s).empty())
        << "no probe from the registration after them";
}

// When each send is due is the schedule's, tested as a value (links_test.cpp). Here only what no
// delay of the machine can upset: the second announcement goes no earlier than a second after
// the registration began, so not together with the first.
TEST_F(Responder, ProbesAnnouncesAndSaysGoodbyeOnTime) {
    const double begun = client_->now();
    start();
    const Zone z = expectedZone();
    auto heard = client_->waitFor([](const auto&) { return false; }, 3700ms);
    const auto v4 = onV4(heard);
    ASSERT_EQ(v4.size(), 4u) << "two probes and two announcements";
    EXPECT_EQ(v4[0].bytes, encode(probe(z)));
    EXPECT_EQ(v4[1].bytes, encode(probe(z)));
    EXPECT_EQ(v4[2].bytes, encode(announcement(z)));
    EXPECT_EQ(v4[3].bytes, encode(announcement(z)));
    for (const Heard& h : v4) {
        EXPECT_TRUE(h.toGroup);
        EXPECT_EQ(h.source, "10.77.0.1");
    }
    EXPECT_GE(v4[3].at - begun, 1.0) << "the second announcement came too early";
    EXPECT_EQ(heard.size() - v4.size(), 4u) << "the same four over IPv6";

    const auto before = client_->heard().size();
    withdraw(std::move(registration_));
    heard = client_->waitFor([](const auto&) { return false; }, 500ms);
    ASSERT_EQ(heard.size(), before + 2) << "one goodbye per family";
    for (std::size_t i = before; i < heard.size(); ++i) EXPECT_EQ(heard[i].bytes, encode(goodbye(z)));
}

TEST_F(Responder, SilentAfterAGoodbyeDuringTheAnnouncement) {
    start();
    // Withdraw right after the first announcement, while the task waits to repeat it.
    client_->waitFor([](const auto& h) { return onV4(h).size() >= 3; }, 2s);
    const auto begun = Clock::now();
    withdraw(std::move(registration_));
    const auto took = Clock::now() - begun;
    // Not waiting out the announcement's one-second pause.
    EXPECT_LT(took, 500ms);
    const auto heard = onV4(client_->waitFor([](const auto&) { return false; }, 2500ms));
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[3].bytes, encode(goodbye(expectedZone())));
}

TEST_F(Responder, AnswersEveryRowOnTheWire) {
    startAndSettle();
    const Zone z = expectedZone();
    struct Row {
        const char* why;
        Message query;
        std::size_t responses;  // expected on IPv4, by multicast unless `unicast`
        bool unicast = false;
    };
    Record known;
    known.name = z.service;
    known.type = kPtr;
    known.rclass = kClassIn;
    known.target = z.instance;
    Message ka1600 = query(105, {{z.service, kPtr, kClassIn}});
    known.ttl = 1600;
    ka1600.answers = {known};
    Message ka1599 = query(106, {{z.service, kPtr, kClassIn}});
    known.ttl = 1599;
    ka1599.answers = {known};
    const std::vector<Row> rows = {
        {"enumeration", query(101, {{z.enumeration, kPtr, kClassIn}}), 1},
        {"service", query(102, {{z.service, kPtr, kClassIn}}), 1},
        {"instance", query(103, {{z.instance, kSrv, kClassIn}}), 1},
        {"instance in other case", query(104, {{nameFromText("windows 0042._KELVARO._tcp.local"), kAny, kClassIn}}), 1},
        {"known answer at 1600", ka1600, 0},
        {"known answer at 1599", ka1599, 1},
        {"two questions", query(107, {{z.enumeration, kPtr, kClassIn}, {z.service, kPtr, kClassIn}}), 2},
        {"unicast asked", query(108, {{z.service, kPtr, kClassIn | kTopBit}}), 1, true},
    };
    for (const Row& row : rows) {
        client_->send(row.query);
        const std::uint16_t id = row.query.id;
        // Multicast answers go out on every family; a unicast one only to the asker.
        const std::size_t all = row.unicast ? row.responses : 2 * row.responses;
        client_->waitFor([&](const auto& h) { return responses(h, id).size() >= all; }, 1s);
        const auto got = responses(client_->waitFor([](const auto&) { return false; }, 200ms), id);
        const auto expected = answer(z, row.query, From::mdnsPort);
        ASSERT_EQ(expected.size(), row.responses) << row.why;
        std::size_t v4 = 0;
        for (const Heard& h : got) {
            if (h.v6) continue;
            ASSERT_LT(v4, expected.size()) << row.why << ": one response too many";
            EXPECT_EQ(h.bytes, encode(expected[v4].message)) << row.why;
            EXPECT_EQ(h.toGroup, !row.unicast) << row.why;
            // RFC 6762 section 11: a querier may drop a response that could have crossed a router.
            EXPECT_EQ(h.ttl, 255) << row.why;
            ++v4;
        }
        EXPECT_EQ(v4, row.responses) << row.why;
        EXPECT_EQ(got.size(), all) << row.why;
    }
}

TEST_F(Responder, DropsHostileDatagramsAndStillAnswers) {
    startAndSettle();
    const Zone z = expectedZone();
    const std::string header = "\x00\x00\x00\x00"s;
    auto counts = [](int qd, int an) {
        return std::string{static_cast<char>(qd >> 8), static_cast<char>(qd), static_cast<char>(an >> 8),
                           static_cast<char>(an), 0, 0, 0, 0};
    };
    std::string many = header + counts(1000, 0);
    for (int i = 0; i < 1000; ++i) many += encode(query(0, {{z.service, kPtr, kClassIn}})).substr(12);
    std::string garbage(65535 - 28 - 8 - 100, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
    const std::vector<std::pair<const char*, std::string>> hostile = {
        {"truncated header", "\x00\x01\x00\x00\x00"s},
        {"pointer loop", header + counts(1, 0) + "\xc0\x0c\x00\x0c\x00\x01"s},
        {"pointer past the end", header + counts(1, 0) + "\xc0\xff\x00\x0c\x00\x01"s},
        {"64-byte label", header + counts(1, 0) + "\x40"s + std::string(64, 'a') + "\x00\x00\x0c\x00\x01"s},
        {"garbage", garbage},
        {"answer counts larger than the packet", header + counts(1, 60000) +
                                                     encode(query(0, {{z.service, kPtr, kClassIn}})).substr(12)},
    };
    std::uint16_t id = 200;
    for (const auto& [why, bytes] : hostile) {
        client_->sendBytes(bytes);
        client_->send(query(++id, {{z.service, kPtr, kClassIn}}));
        const auto heard = client_->waitFor([&](const auto& h) { return !responses(h, id).empty(); }, 1s);
        EXPECT_FALSE(responses(heard, id).empty()) << "no answer after " << why;
    }
    // 1000 repeats of one question: answered once.
    client_->sendBytes(many.replace(0, 2, "\x01\x2c"s));
    client_->waitFor([](const auto& h) { return !responses(h, 300).empty(); }, 1s);
    const auto repeated = responses(client_->waitFor([](const auto&) { return false; }, 200ms), 300);
    EXPECT_EQ(onV4(repeated).size(), 1u) << "1000 questions";

    // From an address off the responder's links, asked at its own address from port 5353, plainly
    // and for a unicast answer: answered neither at the group nor at the asker, which keeps
    // listening.
    client_->sendOffLink(query(400, {{z.service, kPtr, kClassIn}}));
    client_->sendOffLink(query(401, {{z.service, kPtr, kClassIn | kTopBit}}));
    // The responder reads this one after the two, on the same socket: once its answer is heard, any
    // answer to them would have been sent.
    client_->send(query(402, {{z.service, kPtr, kClassIn}}));
    client_->waitFor([](const auto& h) { return !responses(h, 402).empty(); }, 1s);
    const auto heard = client_->waitFor([](const auto&) { return false; }, 200ms);
    for (std::uint16_t offLink : {400, 401}) {
        for (const Heard& h : responses(heard, offLink))
            ADD_FAILURE() << "query " << offLink << " from off the link answered "
                          << (h.toGroup ? "at the group" : "by unicast") << (h.v6 ? " over IPv6" : "");
    }
    EXPECT_FALSE(responses(heard, 402).empty());
}

// Datagrams that the system dropped for the sockets on port 5353 in namespace `ns`, before any
// receive: the last column of /proc/net/udp and udp6.
long droppedOn5353(const std::string& ns) {
    long total = 0;
    for (const char* table : {"udp", "udp6"}) {
        auto out = shell("ip netns exec " + ns + " cat /proc/net/" + table);
        if (!out) return -1;
        std::istringstream lines(*out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, field;
            fields >> slot >> local;
            if (local.size() < 5 || local.substr(local.size() - 5) != ":14E9") continue;
            long drops = 0;
            while (fields >> field) drops = std::atol(field.c_str());
            total += drops;
        }
    }
    return total;
}

// Other hosts' responses and questions for other names never reach the responder's receive
// task: the system drops them for its socket, and the queries that follow are answered as ever.
TEST_F(Responder, TrafficForOthersIsDroppedBeforeTheResponder) {
    startAndSettle();
    const Zone z = expectedZone();
    const long before = droppedOn5353(link_->responder);
    ASSERT_GE(before, 0);
    const Zone printer = makeZone("Printer", "_ipp._tcp", "local.", "printer", 631, {}, {{10, 77, 0, 2}}, {});
    constexpr int kEach = 50;
    for (int i = 0; i < kEach; ++i) {
        client_->send(announcement(printer));
        client_->send(query(0, {{printer.service, kPtr, kClassIn}, {printer.host, kA, kClassIn}}));
    }
    client_->send(query(0x0700, {{z.service, kPtr, kClassIn}}));
    const auto heard = client_->waitFor([](const auto& h) { return !responses(h, 0x0700).empty(); }, 1s);
    EXPECT_FALSE(responses(heard, 0x0700).empty());
    EXPECT_GE(droppedOn5353(link_->responder) - before, 2 * kEach);
}

TEST_F(Responder, AnswersOverIpv6) {
    startAndSettle();
    const Zone z = expectedZone();
    const Message multicast = query(0x0601, {{z.service, kPtr, kClassIn}});
    const Message unicast = query(0x0602, {{z.service, kPtr, kClassIn | kTopBit}});
    client_->sendV6(multicast);
    client_->sendV6(unicast);
    client_->waitFor([](const auto& h) { return responses(h, 0x0601).size() >= 2; }, 1s);
    const auto heard = client_->waitFor([](const auto&) { return false; }, 200ms);
    const std::string wire = encode(answer(z, multicast, From::mdnsPort)[0].message);

    const auto m = responses(heard, 0x0601);
    ASSERT_EQ(m.size(), 2u) << "multicast on both families";
    for (const Heard& h : m) {
        EXPECT_TRUE(h.toGroup);
        EXPECT_EQ(h.bytes, wire);
    }
    const auto u = responses(heard, 0x0602);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_TRUE(u[0].v6);
    EXPECT_FALSE(u[0].toGroup);
    EXPECT_EQ(u[0].ttl, 255) << "hop limit of the unicast reply";
    for (const Heard& h : m) EXPECT_EQ(h.ttl, 255) << "hop limit of the multicast reply";
    EXPECT_EQ(u[0].bytes.substr(2), wire.substr(2));
}

// An address gained while running is announced with the cache-flush bit and then answered.
TEST_F(Responder, AddressGainedLaterIsPublished) {
    startAndSettle();
    const auto before = client_->heard().size();
    const double changed = client_->now();
    ASSERT_TRUE(shell("ip -n " + link_->responder + " addr add 10.77.0.9/24 dev veth0"));
    Ipv6 global{0xfd, 0x77};
    global[15] = 1;
    const Zone z = makeZone("Windows 0042", "_kelvaro._tcp", "local.", *net::hostName(), kPort, {"version=1"},
                            {{10, 77, 0, 1}, {10, 77, 0, 9}}, {global});
    const auto heard = client_->waitFor(
        [&](const auto& h) { return onV4(std::vector<Heard>(h.begin() + before, h.end())).size() >= 2; }, 2500ms);
    const auto updates = onV4(std::vector<Heard>(heard.begin() + before, heard.end()));
    ASSERT_EQ(updates.size(), 2u) << "announced twice";
    for (const Heard& h : updates) EXPECT_EQ(h.bytes, encode(announcement(z)));
    // As in ProbesAnnouncesAndSaysGoodbyeOnTime, a bound that a late first send cannot break.
    EXPECT_GE(updates[1].at - changed, 1.0) << "the second announcement came too early";

    const Message q = query(0x0909, {{z.instance, kSrv, kClassIn}});
    client_->send(q);
    const auto got =
        onV4(responses(client_->waitFor([](const auto& h) { return !responses(h, 0x0909).empty(); }, 1s), 0x0909));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, encode(answer(z, q, From::mdnsPort)[0].message));
}

// A second link in the responder's namespace (a veth pair with both ends there, IPv4 only, so
// that no link-local address of its own is published): published unless the service names the
// interfaces to use and leaves it out.
TEST_F(Responder, PublishesOnlyTheNamedInterfaces) {
    const std::string r = "ip -n " + link_->responder + " ";
    ASSERT_TRUE(shell(r + "link add veth2 type veth peer name veth3"));
    for (const char* name : {"veth2", "veth3"})
        ASSERT_TRUE(shell("ip netns exec " + link_->responder + " sysctl -qw net.ipv6.conf." +
                          name + ".disable_ipv6=1"));
    ASSERT_TRUE(shell(r + "addr add 10.88.0.1/24 dev veth2"));
    ASSERT_TRUE(shell(r + "link set veth2 up"));
    ASSERT_TRUE(shell(r + "link set veth3 up"));
    // The carrier comes a moment after both ends are up; until then the link counts as down.
    for (int i = 0; i < 300 && !has(shell(r + "link show veth2").value_or(""), "LOWER_UP"); ++i) usleep(10000);
    struct Case {
        std::vector<std::string> interfaces;
        std::vector<std::string> addresses;
    };
    const std::vector<Case> cases = {
        {{}, {"10.77.0.1", "10.88.0.1", "fd77::1"}},
        {{"veth0"}, {"10.77.0.1", "fd77::1"}},
        {{"veth2", "veth3"}, {"10.88.0.1"}},
    };
    for (const Case& c : cases) {
        Service s = service();
        s.interfaces = c.interfaces;
        auto got = inNamespace(link_->responder, [&] { return registerService(s); });
        ASSERT_TRUE(got) << static_cast<int>(got.error().why) << " " << got.error().error.text;
        std::vector<std::string> addresses = (*got)->addresses();
        withdraw(std::move(*got));
        EXPECT_EQ(addresses, c.addresses) << ::testing::PrintToString(c.interfaces);
    }
    Service none = service();
    none.interfaces = {"lo"};
    auto refused = inNamespace(link_->responder, [&] { return registerService(none); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().why, RegisterError::Why::noHostAddresses);
}

TEST_F(Responder, LegacyQueryFromAnotherPort) {
    startAndSettle();
    const Zone z = expectedZone();
    const Message q = query(0x4242, {{z.instance, kSrv, kClassIn}});
    client_->send(q, /*legacy=*/true);
    client_->waitFor([](const auto& h) { return !responses(h, 0x4242).empty(); }, 1s);
    const auto got = responses(client_->waitFor([](const auto&) { return false; }, 200ms), 0x4242);
    ASSERT_EQ(got.size(), 1u) << "unicast only";
    EXPECT_FALSE(got[0].toGroup);
    EXPECT_EQ(got[0].ttl, 255);
    EXPECT_EQ(got[0].bytes, encode(answer(z, q, From::otherPort)[0].message));
}

TEST_F(Responder, FailsWithItsReasonAndSendsNothing) {
    auto r = inNamespace(link_->lonely, [] { return registerService(service()); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, RegisterError::Why::noHostAddresses);

    // Port 5353 held without address reuse in both families: no socket for either.
    const auto held = inNamespace(link_->responder, [] {
        std::vector<int> fds;
        for (int family : {AF_INET, AF_INET6}) {
            const int fd = ::socket(family, SOCK_DGRAM, 0);
            sockaddr_storage a{};
            a.ss_family = static_cast<sa_family_t>(family);
            reinterpret_cast<sockaddr_in&>(a).sin_port = htons(5353);
            if (family == AF_INET6) {
                const int on = 1;
                setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            }
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            fds.push_back(fd);
        }
        return fds;
    });
    r = inNamespace(link_->responder, [] { return registerService(service()); });
    for (int fd : held) ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, RegisterError::Why::noInterface);

    // Every name the command lines refuse is refused here too, with nothing sent.
    for (const std::string name : {""s, std::string(64, 'x'), "PC\x1b[2J"s, "PC\xc2\x9b"s, "PC\xff"s}) {
        Service s = service();
        s.instance = name;
        r = inNamespace(link_->responder, [&] { return registerService(s); });
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().why, RegisterError::Why::invalidName) << name;
    }
    client_->waitFor([](const auto&) { return false; }, 400ms);
    EXPECT_TRUE(client_->heard().empty());
}


TEST_F(Responder, FoundAndResolvedByARealBrowser) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "Skipped: needs python3-zeroconf";
    start();
    auto out = shell("timeout 30 ip netns exec " + link_->peer + " /usr/bin/python3 " +
                     ENVIO_BROWSE_SCRIPT + " _kelvaro._tcp.local. 10");
    ASSERT_TRUE(out) << "the browser failed";
    const std::string host = *net::hostName() + ".local.";
    EXPECT_TRUE(has(*out, "found Windows 0042._kelvaro._tcp.local.\n")) << *out;
    EXPECT_TRUE(has(*out, "server " + host + "\n")) << *out;
    EXPECT_TRUE(has(*out, "port " + std::to_string(kPort) + "\n")) << *out;
    EXPECT_TRUE(has(*out, "address 10.77.0.1\n")) << *out;
    EXPECT_TRUE(has(*out, "address fd77::1\n")) << *out;
    EXPECT_TRUE(has(*out, "txt version 1\n")) << *out;
    EXPECT_FALSE(has(*out, "unresolved")) << *out;
}

// UDP datagrams that arrived in the namespace for a port no socket took.
long udpNoPorts(const std::string& ns) {
    auto out = shell("ip netns exec " + ns + " cat /proc/net/snmp");
    if (!out) return -1;
    // Two "Udp:" lines: the field names, then the values.
    const auto names = out->find("Udp: ");
    const auto values = out->find("Udp: ", names + 1);
    std::istringstream n(out->substr(names + 5, out->find('\n', names) - names - 5));
    std::istringstream v(out->substr(values + 5));
    std::string name;
    long value;
    while (n >> name && v >> value)
        if (name == "NoPorts") return value;
    return -1;
}

// dig asks from an ephemeral port: legacy unicast queries, answered by unicast with the question.
TEST_F(Responder, AnsweredForDig) {
    if (std::system("command -v dig >/dev/null 2>&1") != 0) GTEST_SKIP() << "Skipped: needs dig (dnsutils)";
    startAndSettle();
    const std::string host = *net::hostName() + ".local.";
    // dig's escape for the blank; single quotes keep it from the shell.
    const std::string instance = "Windows\\0320042._kelvaro._tcp.local.";
    const std::string quoted = "'" + instance + "'";
    struct Ask {
        const char* why;
        std::string args;
        std::vector<std::string> wanted;
    };
    const std::vector<Ask> asks = {
        {"browse", "_kelvaro._tcp.local PTR",
         {"_kelvaro._tcp.local. 10 IN PTR " + instance}},
        {"enumeration", "_services._dns-sd._udp.local PTR",
         {"_services._dns-sd._udp.local. 10 IN PTR _kelvaro._tcp.local."}},
        {"SRV", quoted + " SRV", {"IN SRV 0 0 " + std::to_string(kPort) + " " + host}},
        {"TXT", quoted + " TXT", {"IN TXT \"version=1\""}},
        {"instance, any type", quoted + " ANY +notcp",
         {"IN SRV 0 0 " + std::to_string(kPort), "IN TXT \"version=1\"", "IN A 10.77.0.1",
          "IN AAAA fd77::1"}},
        {"unicast-response bit", "_kelvaro._tcp.local PTR -c CLASS32769", {"PTR " + instance}},
    };
    for (const Ask& ask : asks) {
        const std::string server = "10.77.0.1";
        auto out = shell("timeout 20 ip netns exec " + link_->peer +
                         " dig -p 5353 @" + server + " +time=2 +tries=1 +norecurse " + ask.args);
        ASSERT_TRUE(out) << ask.why;
        // dig aligns its columns with tabs and blanks alike.
        std::string text;
        for (char c : *out) {
            if (c == '\t') c = ' ';
            if (c != ' ' || text.empty() || text.back() != ' ') text += c;
        }
        for (const std::string& w : ask.wanted) EXPECT_TRUE(has(text, w)) << ask.why << ": " << w << "\n" << *out;
    }

    // Asked at the group, the answer comes by unicast from the responder's own address, as RFC
    // 6762 section 6.7 has it. This dig connects its socket to the group address, so the system
    // hands the answer to no socket: it shows up as a datagram for a port nobody took.
    const long before = udpNoPorts(link_->peer);
    ASSERT_GE(before, 0);
    shell("timeout 20 ip netns exec " + link_->peer +
          " dig -p 5353 @224.0.0.251 +time=1 +tries=1 +norecurse _kelvaro._tcp.local PTR");
    EXPECT_EQ(udpNoPorts(link_->peer), before + 1) << "the answer to dig's query at the group";
}

}  // namespace
}  // namespace envio::dnssd
