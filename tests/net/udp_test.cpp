// Datagrams over loopback, and multicast only inside network namespaces that the test makes.
#include "net/udp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/blocked.hpp"
#include "net/interfaces.hpp"

#ifndef _WIN32
#include "dnssd/netns.hpp"
#endif

namespace envio::net {
namespace {

using namespace std::chrono_literals;

using envio::testing::blocked;
using envio::testing::endedWithin;

// Checks interface listing, address arithmetic and text forms first, then UDP sockets that send to
// each other within one process. A socket test typically opens sockets on port 0, reads back the
// port the system chose, sends to it and compares the bytes, the source and, where asked for, the
// arrival details. Sends come before the receives in the same thread, since a datagram waits in
// the receiver's buffer. The exception is the close test, which needs a receive already waiting in
// another thread.
IpAddress loopback4() {
    IpAddress a;
    a.bytes = {127, 0, 0, 1};
    return a;
}

TEST(Interfaces, ListedWithLoopbackAndHostName) {
    auto list = listInterfaces();
    ASSERT_TRUE(list) << list.error().text;
    bool sawLoopback = false;
    for (const Interface& i : *list) {
        EXPECT_FALSE(i.name.empty());
        for (const IpAddress& a : i.addresses)
            if (a.loopback()) sawLoopback = true;
    }
    EXPECT_TRUE(sawLoopback);
    auto host = hostName();
    ASSERT_TRUE(host) << host.error().text;
    EXPECT_FALSE(host->empty());
}

TEST(Interfaces, AddressKindsAndSubnets) {
    // Fills the leading bytes and the last one. Those between stay as a new IpAddress has them,
    // which must be zero for v6({}, 1) to be ::1.
    auto v6 = [](std::initializer_list<std::uint8_t> head, std::uint8_t last, int prefix = 64) {
        IpAddress a;
        a.family = IpAddress::v6;
        std::copy(head.begin(), head.end(), a.bytes.begin());
        a.bytes[15] = last;
        a.prefixLength = prefix;
        return a;
    };
    // Sets no family, so it depends on a new IpAddress being v4.
    auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int prefix = 24) {
        IpAddress x;
        x.bytes = {a, b, c, d};
        x.prefixLength = prefix;
        return x;
    };
    EXPECT_TRUE(v4(127, 0, 0, 1).loopback());
    EXPECT_TRUE(v6({}, 1).loopback());
    EXPECT_TRUE(v6({0xfe, 0x80}, 1).linkLocal());
    // Link-local is fe80::/10, so only the top two bits of the second byte count: 0xbf is 10111111
    // and still matches 0x80, while 0xc0 is 11000000 and falls outside.
    EXPECT_TRUE(v6({0xfe, 0xbf}, 1).linkLocal());
    EXPECT_FALSE(v6({0xfe, 0xc0}, 1).linkLocal());
    EXPECT_TRUE(v6({0x20, 0x01, 0x0d, 0xb8}, 1).globalUnicast());
    EXPECT_TRUE(v6({0xfd, 0x77}, 1).globalUnicast());
    EXPECT_FALSE(v6({0xfe, 0x80}, 1).globalUnicast());
    EXPECT_FALSE(v6({0xff, 0x02}, 0xfb).globalUnicast());
    EXPECT_FALSE(v6({}, 0).globalUnicast());
    EXPECT_TRUE(v4(10, 0, 0, 1).globalUnicast());

    EXPECT_TRUE(v4(10, 77, 0, 1).sameSubnet(v4(10, 77, 0, 200)));
    EXPECT_FALSE(v4(10, 77, 0, 1).sameSubnet(v4(10, 77, 1, 1)));
    // With 20 bits, the top four bits of the third byte still belong to the subnet: 15 is 00001111
    // and matches 0, 16 is 00010000 and does not.
    EXPECT_TRUE(v4(10, 77, 0, 1, 20).sameSubnet(v4(10, 77, 15, 1)));
    EXPECT_FALSE(v4(10, 77, 0, 1, 20).sameSubnet(v4(10, 77, 16, 1)));
    // A prefix of 0 compares no bits, so any two v4 addresses match; 32 compares them all.
    EXPECT_TRUE(v4(10, 77, 0, 1, 0).sameSubnet(v4(192, 168, 0, 1)));
    EXPECT_FALSE(v4(10, 77, 0, 1, 32).sameSubnet(v4(10, 77, 0, 2)));
    EXPECT_TRUE(v6({0xfd, 0x77}, 1).sameSubnet(v6({0xfd, 0x77}, 9)));
    EXPECT_FALSE(v6({0xfd, 0x77}, 1).sameSubnet(v6({0xfd, 0x78}, 1)));
    // 253 and 119 are 0xfd and 0x77, so the leading bytes agree and only the family tells the two
    // apart.
    EXPECT_FALSE(v6({0xfd, 0x77}, 1).sameSubnet(v4(253, 119, 0, 1)));
    EXPECT_EQ(v6({0xfe, 0x80}, 1).text(), "fe80::1");
}

// Texts parse to addresses that write them back the same; other texts are no address.
TEST(Interfaces, AddressTextsBothWays) {
    for (std::string_view text : {"127.0.0.1", "10.78.0.2", "::1", "fe80::1", "2001:db8::7:8"}) {
        const std::optional<IpAddress> a = IpAddress::parse(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(a->family, text.find(':') == text.npos ? IpAddress::v4 : IpAddress::v6) << text;
        EXPECT_EQ(a->text(), text);
    }
    // Near misses: a port, too few parts, a leading zero, a part above 255, a scope and brackets.
    // The last two belong to an endpoint's text, not to an address.
    for (std::string_view text : {"", "no-such-host", "127.0.0.1:80", "1.2.3", "01.2.3.4",
                                  "256.0.0.1", "fe80::1%2", "[::1]"})
        EXPECT_FALSE(IpAddress::parse(text)) << text;

    EXPECT_EQ((Endpoint{*IpAddress::parse("10.78.0.2"), 8080}).text(), "10.78.0.2:8080");
    EXPECT_EQ((Endpoint{*IpAddress::parse("::1"), 8080}).text(), "[::1]:8080");
    // The third field is the scope, written after the % inside the brackets; a link-local address
    // needs it to say which link is meant.
    EXPECT_EQ((Endpoint{*IpAddress::parse("fe80::1"), 5353, 2}).text(), "[fe80::1%2]:5353");
}

// A failure becomes text too, so a comparison with the expected bytes prints the error instead of
// needing a check of its own.
std::string receiveText(UdpSocket& s, Endpoint& from) {
    char buffer[64];
    auto n = s.receive(buffer, from);
    return n ? std::string(buffer, *n) : "error: " + n.error().text;
}

// A port taken with address reuse can be taken again; datagrams go both ways with their sources.
TEST(Udp, SharedPortAndDatagramsOnLoopback) {
    auto a = UdpSocket::openShared(IpAddress::v4, 0);
    ASSERT_TRUE(a) << a.error().text;
    const std::uint16_t port = (*a)->localPort();
    ASSERT_NE(port, 0);
    {
        // Opened while the first socket still holds the port, and gone at the end of the block:
        // left open, it could take the datagram meant for the first.
        auto again = UdpSocket::openShared(IpAddress::v4, port);
        ASSERT_TRUE(again) << "address reuse: " << again.error().text;
    }
    auto b = UdpSocket::openShared(IpAddress::v4, 0);
    ASSERT_TRUE(b) << b.error().text;

    ASSERT_TRUE((*b)->sendTo("hello", Endpoint{loopback4(), port}));
    Endpoint from;
    EXPECT_EQ(receiveText(**a, from), "hello");
    EXPECT_EQ(from.text(), "127.0.0.1:" + std::to_string((*b)->localPort()));

    // The source filled in by the receive serves as the reply address.
    ASSERT_TRUE((*a)->sendTo("back", from));
    EXPECT_EQ(receiveText(**b, from), "back");
    EXPECT_EQ(from.port, port);
}

// The result points into the list, so the list must outlive it; null if no interface is loopback.
const Interface* loopbackInterface(const std::vector<Interface>& list) {
    for (const Interface& i : list)
        if (i.loopback) return &i;
    return nullptr;
}

// Each datagram says where it came in and to which address it was sent, in both families.
TEST(Udp, ArrivalOfEachDatagramOnLoopback) {
    auto list = listInterfaces();
    ASSERT_TRUE(list) << list.error().text;
    const Interface* lo = loopbackInterface(*list);
    ASSERT_NE(lo, nullptr);
    IpAddress loopback6{IpAddress::v6};
    loopback6.bytes[15] = 1;
    for (const IpAddress& to : {loopback4(), loopback6}) {
        const bool v4 = to.family == IpAddress::v4;
        auto a = UdpSocket::openShared(to.family, 0);
        auto b = UdpSocket::openShared(to.family, 0);
        ASSERT_TRUE(a && b) << (a ? b.error().text : a.error().text);
        for (const char* text : {"one", "two"}) {
            ASSERT_TRUE((*b)->sendTo(text, Endpoint{to, (*a)->localPort()})) << to.text();
            char buffer[16];
            Endpoint from;
            Arrival arrival;
            arrival.interface = 12345;  // stale values from an earlier datagram must not stay
            auto n = (*a)->receive(buffer, from, arrival);
            ASSERT_TRUE(n) << n.error().text;
            EXPECT_EQ(std::string(buffer, *n), text);
            EXPECT_EQ(from.port, (*b)->localPort());
            // An interface has a separate index for each family, so the expected one follows the
            // address in use.
            EXPECT_EQ(arrival.interface, v4 ? lo->index4 : lo->index6) << to.text();
            EXPECT_EQ(arrival.destination.text(), to.text());
        }
    }
}

#ifndef _WIN32
// In a namespace pair of the test's own: a datagram to the group and one to the socket's own
// address, each with the interface it came in on and its destination.
TEST(Udp, ArrivalOfMulticastAndUnicastOnALink) {
    const std::string why = envio::testing::whyNoNamespaces();
    if (!why.empty()) GTEST_SKIP() << "Skipped: " << why;
    envio::testing::Link link;
    ASSERT_TRUE(link.ready) << "could not set up the namespaces";
    IpAddress group;
    group.bytes = {224, 0, 0, 251};
    // A socket stays in the namespace it was created in, so it can be used after the lambda
    // returns. The index remains 0 unless the open, the listing and the join on veth0 all succeed,
    // which lets one check against 0 cover the join.
    auto [receiver, veth0] = envio::testing::inNamespace(link.responder, [&] {
        auto s = UdpSocket::openShared(IpAddress::v4, 5353);
        std::uint32_t index = 0;
        auto list = listInterfaces();
        if (s && list)
            for (const Interface& i : *list)
                if (i.name == "veth0" && (*s)->join(group, i)) index = i.index4;
        return std::pair{std::move(s), index};
    });
    ASSERT_TRUE(receiver) << receiver.error().text;
    ASSERT_NE(veth0, 0u);
    auto sender = envio::testing::inNamespace(link.peer, [] { return UdpSocket::openShared(IpAddress::v4, 0); });
    ASSERT_TRUE(sender) << sender.error().text;
    IpAddress own;
    own.bytes = {10, 77, 0, 1};
    for (const IpAddress& to : {group, own}) {
        ASSERT_TRUE((*sender)->sendTo("x", Endpoint{to, 5353}));
        char buffer[16];
        Endpoint from;
        Arrival arrival;
        ASSERT_TRUE((*receiver)->receive(buffer, from, arrival));
        EXPECT_EQ(from.address.text(), "10.77.0.2");
        EXPECT_EQ(arrival.interface, veth0) << to.text();
        EXPECT_EQ(arrival.destination.text(), to.text());
    }
}
#endif

#ifndef _WIN32
// Datagrams that the filter refuses, or that it reads past the end of, never reach a receive, in
// both families: the next one read is the first that it keeps.
TEST(Udp, FilteredDatagramsNeverArrive) {
    using namespace std::string_literals;
    IpAddress loopback6{IpAddress::v6};
    loopback6.bytes[15] = 1;
    // The s suffix keeps the zero bytes, which would otherwise end the string. The flag says
    // whether the filter keeps the datagram: third bytes 0x84 and 0x80 have the top bit, 0x00 and
    // 0x7f do not, and the two-byte entry has no third byte to load.
    const std::vector<std::pair<std::string, bool>> sent = {
        {"\x00\x01\x84\x00 bit set"s, false}, {"\x00\x01"s, false}, {"\x00\x01\x00\x00 kept"s, true},
        {"\x00\x01\x80"s, false}, {"\x00\x01\x7f last"s, true},
    };
    for (const IpAddress& to : {loopback4(), loopback6}) {
        auto receiver = UdpSocket::openShared(to.family, 0);
        auto sender = UdpSocket::openShared(to.family, 0);
        ASSERT_TRUE(receiver && sender);
        // Drops a datagram whose third payload byte has its top bit set.
        const FilterStep program[] = {
            {bpf::ld | bpf::b | bpf::abs, 0, 0, 2},
            {bpf::jmp | bpf::jset | bpf::k, 0, 1, 0x80},
            {bpf::ret | bpf::k, 0, 0, 0},
            {bpf::ret | bpf::k, 0, 0, bpf::kWhole},
        };
        // The jump goes on to the next step, returning 0 to drop, when the bit is set, and skips
        // one step to kWhole when it is clear. The filter acts as datagrams arrive, so it must be
        // in place before the first send.
        ASSERT_TRUE((*receiver)->filter(program));
        for (const auto& [bytes, kept] : sent)
            ASSERT_TRUE((*sender)->sendTo(bytes, Endpoint{to, (*receiver)->localPort()}));
        // Reads once per kept entry, in sending order; a datagram that slipped through would turn
        // up in place of the expected text.
        for (const auto& [bytes, kept] : sent) {
            if (!kept) continue;
            Endpoint from;
            EXPECT_EQ(receiveText(**receiver, from), bytes) << to.text();
        }
    }
}
#endif

TEST(Udp, CloseEndsAWaitingReceive) {
    auto s = UdpSocket::openShared(IpAddress::v4, 0);
    ASSERT_TRUE(s) << s.error().text;
    const std::uint16_t port = (*s)->localPort();
    // Buffer and source live in the waiting thread, and only success or failure comes back.
    auto reader = blocked([&] {
        char buffer[16];
        Endpoint from;
        return static_cast<bool>((*s)->receive(buffer, from));
    });
    (*s)->close();
    // A datagram would free the receive with a success.
    EXPECT_FALSE(endedWithin(reader, 2s, [&] {
        // ASSERT_TRUE returns from the function it stands in, which works here because this lambda
        // returns nothing.
        auto other = UdpSocket::openShared(IpAddress::v4, 0);
        ASSERT_TRUE(other) << other.error().text;
        EXPECT_TRUE((*other)->sendTo("x", Endpoint{loopback4(), port}));
    }));
    (*s)->close();
    // A UDP send needs no listener at the other end, so the failure comes from the closed socket
    // and not from port 9.
    EXPECT_FALSE((*s)->sendTo("x", Endpoint{loopback4(), 9}));
}

}  // namespace
}  // namespace envio::net
