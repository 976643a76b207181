// The system's filter in front of the responder, run by the system itself: datagrams go over
// loopback to a socket that carries it.
#include "dnssd/filter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/message.hpp"
#include "dnssd/records.hpp"
#include "net/udp.hpp"

namespace envio::dnssd {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

Zone zone() { return makeZone("Windows 0042", "_kelvaro._tcp", "local.", "pc", 0x1234, {"version=1"}, {{10, 0, 0, 1}}, {}); }

Message query(std::vector<Question> questions, std::uint16_t flags = 0) {
    Message m;
    m.id = 0x5151;
    m.flags = flags;
    m.questions = std::move(questions);
    return m;
}

// A socket on loopback behind the filter, and one to send from. Whether a datagram got through
// is told by a browse for our service sent after it, which always does.
class Filtered {
public:
    explicit Filtered(const Zone& z) {
        net::IpAddress loopback;
        loopback.bytes = {127, 0, 0, 1};
        auto receiver = net::UdpSocket::openShared(net::IpAddress::v4, 0);
        auto sender = net::UdpSocket::openShared(net::IpAddress::v4, 0);
        if (!receiver || !sender) return;
        receiver_ = std::move(*receiver);
        sender_ = std::move(*sender);
        to_ = {loopback, receiver_->localPort()};
        marker_ = encode(query({{z.service, kPtr, kClassIn}}));
        ready_ = receiver_->filter(questionFilter(z));
        // A filter that dropped the marker would leave a receive waiting for good.
        watchdog_ = std::thread([this] {
            for (int i = 0; i < 600 && !done_; ++i) std::this_thread::sleep_for(100ms);
            receiver_->close();
        });
    }
    ~Filtered() {
        done_ = true;
        if (watchdog_.joinable()) watchdog_.join();
    }
    bool ready() const { return ready_; }

    bool passes(const std::string& datagram) {
        (void)sender_->sendTo(datagram, to_);
        (void)sender_->sendTo(marker_, to_);
        bool passed = false;
        for (;;) {
            net::Endpoint from;
            auto n = receiver_->receive(buffer_, from);
            if (!n) {
                ADD_FAILURE() << "the marker never came: " << n.error().text;
                return passed;
            }
            const std::string got(buffer_.data(), *n);
            // A datagram that is the marker itself comes first, then the marker.
            if (got == datagram && !passed) {
                passed = true;
                continue;
            }
            if (got == marker_) return passed;
        }
    }

private:
    std::unique_ptr<net::UdpSocket> receiver_, sender_;
    net::Endpoint to_;
    std::string marker_;
    std::vector<char> buffer_ = std::vector<char>(65536);
    bool ready_ = false;
    std::atomic<bool> done_{false};
    std::thread watchdog_;
};

// The filter stops what fills a busy link, judging questions by their first label, and lets
// through all it cannot judge.
TEST(QuestionFilter, StopsOtherNamesAndLetsOursThrough) {
    const Zone z = zone();
    Filtered filtered(z);
    ASSERT_TRUE(filtered.ready());
    const Name other = nameFromText("_airplay._tcp.local.");
    const Question q{other, kPtr, kClassIn};
    auto ask = [](std::vector<Question> questions, std::uint16_t flags = 0) { return encode(query(std::move(questions), flags)); };
    // The second question only a pointer to the suffix of the first: our service name.
    std::string compressed = ask({{nameFromText("x._kelvaro._tcp.local"), kPtr, kClassIn}});
    compressed[5] = 2;
    compressed += "\xc0\x0e\x00\x0c\x00\x01"s;
    Message knownOnly = query({});
    knownOnly.answers = announcement(z).answers;
    struct Row {
        const char* why;
        std::string datagram;
        bool passes;
    };
    const std::vector<Row> rows = {
        {"browse", ask({{z.service, kPtr, kClassIn}}), true},
        {"enumeration, unicast asked", ask({{z.enumeration, kPtr, kClassIn | kTopBit}}), true},
        {"instance in other case", ask({{nameFromText("WINDOWS 0042._kelvaro._tcp.local"), kSrv, kClassIn}}), true},
        {"host after another name", ask({q, {z.host, kA, kClassIn}}), true},
        {"service fourth", ask({q, q, q, {z.service, kPtr, kClassIn}}), true},
        {"fifth question: more than it reads", ask({q, q, q, q, {z.service, kPtr, kClassIn}}), true},
        {"a first label that is a pointer", compressed, true},
        {"more labels than it reads", ask({{nameFromText("a.b.c.d.e.f.g.local"), kA, kClassIn}}), true},
        {"the same first label", ask({{nameFromText("_Kelvaro._udp.local"), kPtr, kClassIn}}), true},
        {"a first label alike in its first seven bytes", ask({{nameFromText("Windows-0042._kelvaro._tcp.local"), kSrv, kClassIn}}), true},
        {"another service", ask({q}), false},
        {"four other names", ask({q, {nameFromText("_raop._tcp.local"), kPtr, kClassIn}, {nameFromText("host-7.local"), kA, kClassIn},
                                  {nameFromText("x._kelvaro._tcp.local"), kSrv, kClassIn}}),
         false},
        {"a longer first label", ask({{nameFromText("_kelvarox._tcp.local"), kPtr, kClassIn}}), false},
        {"another host's short name", ask({{nameFromText("pd.local"), kA, kClassIn}}), false},
        {"another instance", ask({{nameFromText("Printer 0042._kelvaro._tcp.local"), kSrv, kClassIn}}), false},
        {"a response with our records", encode(announcement(z)), false},
        {"a question in a response", ask({{z.service, kPtr, kClassIn}}, kFlagResponse), false},
        {"our own probe", encode(probe(z)), false},
        {"opcode 2", ask({{z.service, kPtr, kClassIn}}, 2 << 11), false},
        {"known answers only", encode(knownOnly), false},
        {"shorter than a header", "\x00\x00\x00\x00\x00\x01"s, false},
    };
    for (const Row& row : rows) EXPECT_EQ(filtered.passes(row.datagram), row.passes) << row.why;

    // Each byte of each row changed to values that make names match, break or point elsewhere:
    // whatever the filter stops gets no answer once decoded.
    int stopped = 0;
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.datagram.size(); ++i)
            for (const char v : {'\x00', '\x01', '\x02', '\x0c', '\x3f', '\x40', '\xc0', 'A', 'p', 'K', 'W'}) {
                std::string d = row.datagram;
                d[i] = v;
                if (filtered.passes(d)) continue;
                ++stopped;
                const auto m = decode(d);
                ASSERT_TRUE(!m || answer(z, m->value, From::mdnsPort).empty())
                    << row.why << ", byte " << i << " changed to " << static_cast<int>(v);
            }
    EXPECT_GT(stopped, 1000);
}

}  // namespace
}  // namespace envio::dnssd
