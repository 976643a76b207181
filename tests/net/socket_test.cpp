#include "net/socket.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <netinet/tcp.h>
#endif

#include "net/blocked.hpp"
#include "net/pair.hpp"
#include "net/socket_sys.hpp"

namespace envio::net {
namespace {

using namespace std::chrono_literals;

using envio::testing::blocked;
using envio::testing::endedWithin;
using envio::testing::Pair;

std::string readAll(Conn& conn) {
    std::string all;
    char buffer[65536];
    for (;;) {
        auto got = conn.read(buffer);
        if (!got || *got == 0) return all;
        all.append(buffer, *got);
    }
}

// What a peer does to free a call that the behaviour under test failed to end, so that the test
// fails instead of hanging: a read gets data, a write has everything read.
void feed(Conn& peer) { EXPECT_TRUE(peer.writeAll("x")); }
void drain(Conn& peer) {
    peer.setDeadline(Clock::now() + 5s);
    readAll(peer);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Socket, ListenerPortAndRemoteEnds) {
    Pair p;
    EXPECT_NE(p.listener->port(), 0);
    ASSERT_TRUE(p.client->remote() && p.server->remote());
    EXPECT_EQ(p.client->remote()->text(), "127.0.0.1:" + std::to_string(p.listener->port()));
    // Each end's local side is the other's remote one.
    EXPECT_EQ(p.server->remote()->text(), p.client->local().text());
    EXPECT_EQ(p.client->remote()->text(), p.server->local().text());
    EXPECT_NE(p.server->remote()->port, 0);
}

// Every connection the program dials carries an upload, whose writes must not wait for the
// acknowledgement of what is in flight; accepted ones keep the system's default.
TEST(Socket, DialledConnectionsWriteAtOnce) {
    Pair p;
    EXPECT_TRUE(p.client->noDelay());
    EXPECT_FALSE(p.server->noDelay());
}

TEST(Socket, BytesBothWaysAndEndOfData) {
    Pair p;
    p.server->setDeadline(Clock::now() + 5s);  // a read the peer's bytes or end miss fails
    ASSERT_TRUE(p.client->writeAll("hello"));
    char buffer[16];
    auto got = p.server->read(buffer);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(std::string(buffer, *got), "hello");
    p.client->close();
    got = p.server->read(buffer);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, 0u);
}

// Much more than the socket buffers hold, so writes wait for the reader.
TEST(Socket, LargeWriteArrivesWhole) {
    Pair p;
    std::string data(16 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    p.server->setDeadline(Clock::now() + 30s);  // a missed end fails instead of hanging
    auto reader = std::async(std::launch::async, [&] { return readAll(*p.server); });
    ASSERT_TRUE(p.client->writeAll(data));
    p.client->close();
    EXPECT_TRUE(reader.get() == data);
}

TEST(Socket, DeadlineEndsWaitingRead) {
    Pair p;
    p.server->setDeadline(Clock::now() + 200ms);
    const auto start = Clock::now();
    char buffer[16];
    auto got = p.server->read(buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::timeout) << got.error().text;
    EXPECT_GE(secondsSince(start), 0.19);
    EXPECT_LT(secondsSince(start), 2.0);
    // A deadline in the past fails at once; removing it lets the read wait for data again.
    p.server->setDeadline(Clock::now() - 1s);
    EXPECT_FALSE(p.server->read(buffer));
    p.server->setDeadline(kNoDeadline);
    ASSERT_TRUE(p.client->writeAll("x"));
    got = p.server->read(buffer);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, 1u);
}

// A deadline set by another thread bounds a read that is already waiting, and removing one
// lets the waiting read go on.
TEST(Socket, DeadlineChangedWhileReadWaits) {
    Pair p;
    char buffer[16];
    auto reader = blocked([&] { return p.server->read(buffer); });
    const auto set = Clock::now();
    p.server->setDeadline(set + 100ms);
    auto got = endedWithin(reader, 2s, [&] { feed(*p.client); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::timeout) << got.error().text;
    EXPECT_GE(secondsSince(set), 0.09);

    p.server->setDeadline(Clock::now() + 200ms);
    reader = blocked([&] { return p.server->read(buffer); }, 50ms);
    p.server->setDeadline(kNoDeadline);
    // Well past the deadline that was removed.
    EXPECT_EQ(reader.wait_for(400ms), std::future_status::timeout) << "the old deadline ended it";
    ASSERT_TRUE(p.client->writeAll("late"));
    got = endedWithin(reader, 2s, [&] { feed(*p.client); });
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(std::string(buffer, *got), "late");
}

TEST(Socket, CloseFromAnotherThreadEndsBlockedCalls) {
    Pair p;
    char buffer[16];
    auto reader = blocked([&] { return p.server->read(buffer); });
    p.server->close();
    p.server->close();  // again: harmless
    auto got = endedWithin(reader, 1s, [&] { feed(*p.client); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::closed) << got.error().text;
    EXPECT_TRUE(p.server->closed());
    EXPECT_EQ(p.server->writeAll("x").error().kind, ErrorKind::closed);
    // The peer sees the end although the closed connection is still held here.
    p.client->setDeadline(Clock::now() + 5s);
    EXPECT_EQ(readAll(*p.client), "");

    // A writer blocked on a peer that does not read.
    Pair q;
    const std::string data(64 << 20, 'x');
    auto writer = blocked([&] { return q.client->writeAll(data); });
    q.client->close();
    auto wrote = endedWithin(writer, 1s, [&] { drain(*q.server); });
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().kind, ErrorKind::closed) << wrote.error().text;
}

// One thread reading and another writing the same connection, as an upload does: closing ends
// both, every time.
TEST(Socket, CloseEndsReaderAndWriterTogether) {
    const std::string data(16 << 20, 'x');
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Pair p;
        char buffer[16];
        auto reader = std::async(std::launch::async, [&] { return p.client->read(buffer); });
        auto writer = std::async(std::launch::async, [&] { return p.client->writeAll(data); });
        // Mostly while the two are still on their way into their waits, sometimes once inside.
        std::this_thread::sleep_for(round % 5 == 0 ? 20ms : 1ms);
        p.client->close();
        EXPECT_FALSE(endedWithin(reader, 2s, [&] { feed(*p.server); }));
        EXPECT_FALSE(endedWithin(writer, 2s, [&] { drain(*p.server); }));
        if (HasFailure()) return;
    }
}

// A deadline set by a third thread while one thread reads and another writes the same
// connection ends both waits, every time: the wait that learns of it first must not take the
// wake-up from the other. The pause, and the changes made just before (each sends both waits
// out of their polls and back in), vary where the deadline meets the two threads.
TEST(Socket, DeadlineSetWhileReaderAndWriterWait) {
    const std::string data(32 << 20, 'x');  // more than the socket buffers hold
    for (int round = 0; round < 100; ++round) {
        Pair p;
        char buffer[16];
        auto reader = std::async(std::launch::async, [&] { return p.client->read(buffer); });
        auto writer = std::async(std::launch::async, [&] { return p.client->writeAll(data); });
        std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 6000));
        for (int i = 0; i < round % 8; ++i) p.client->setDeadline(kNoDeadline);
        p.client->setDeadline(Clock::now() + 50ms);
        const bool readerEnded = reader.wait_for(3s) == std::future_status::ready;
        const bool writerEnded = writer.wait_for(3s) == std::future_status::ready;
        if (!readerEnded || !writerEnded) {
            p.client->close();  // frees the wait that missed the deadline
            FAIL() << "round " << round << ": the deadline did not end the "
                   << (readerEnded ? "writer" : writerEnded ? "reader" : "reader and the writer");
        }
        auto got = reader.get();
        auto wrote = writer.get();
        ASSERT_FALSE(got) << "round " << round;
        ASSERT_FALSE(wrote) << "round " << round;
        EXPECT_EQ(got.error().kind, ErrorKind::timeout) << got.error().text;
        EXPECT_EQ(wrote.error().kind, ErrorKind::timeout) << wrote.error().text;
    }
}

TEST(Socket, ListenerCloseEndsAccept) {
    auto listener = Listener::listen4();
    ASSERT_TRUE(listener) << listener.error().text;
    const std::uint16_t port = (*listener)->port();
    auto acceptor = blocked([&] { return (*listener)->accept(); });
    (*listener)->close();
    (*listener)->close();
    // A connection would free the accept with a success.
    auto accepted = endedWithin(acceptor, 1s, [&] {
        EXPECT_TRUE(connect4("127.0.0.1", port, Clock::now() + 5s));
    });
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().kind, ErrorKind::closed) << accepted.error().text;
    EXPECT_FALSE((*listener)->accept());
}

TEST(Socket, DialFailures) {
    // A port that was just free: nothing listens there.
    std::uint16_t freePort;
    {
        auto l = Listener::listen4();
        ASSERT_TRUE(l);
        freePort = (*l)->port();
    }
    EXPECT_FALSE(connect4("127.0.0.1", freePort, Clock::now() + 5s));
    for (std::string_view host : {"no-such-host", "::1"}) {
        auto bad = connect4(host, 80, Clock::now() + 5s);
        ASSERT_FALSE(bad) << host;
        EXPECT_EQ(bad.error().kind, ErrorKind::local);
        EXPECT_EQ(bad.error().text, "dial tcp4 " + std::string(host) +
                                        ":80: not an IPv4 address: " + std::string(host));
    }
}

// The same connection over IPv6, to the loopback address ::1.
TEST(Socket, BytesBothWaysOverIpv6) {
    auto l = Listener::listen(IpAddress::v6);
    if (!l) GTEST_SKIP() << "no IPv6 here: " << l.error().text;
    const Endpoint to{*IpAddress::parse("::1"), (*l)->port()};
    auto c = connect(to, Clock::now() + 5s);
    ASSERT_TRUE(c) << c.error().text;
    auto s = (*l)->accept();
    ASSERT_TRUE(s) << s.error().text;
    ASSERT_TRUE((*c)->remote() && (*s)->remote());
    EXPECT_EQ((*c)->remote()->text(), "[::1]:" + std::to_string((*l)->port()));
    EXPECT_EQ((*s)->remote()->text(), (*c)->local().text());
    ASSERT_TRUE((*c)->writeAll("hello"));
    (*c)->close();
    (*s)->setDeadline(Clock::now() + 5s);
    EXPECT_EQ(readAll(**s), "hello");
}

// A stop requested before the call means no connection attempt at all.
TEST(Socket, DialStoppedBeforeStart) {
    auto l = Listener::listen4();
    ASSERT_TRUE(l) << l.error().text;
    StopSource stop;
    stop.request();
    auto c = connect4("127.0.0.1", (*l)->port(), Clock::now() + 5s, stop.token());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ErrorKind::closed) << c.error().text;
    // Nothing is waiting to be accepted: a dial made now is the first the listener sees.
    auto next = connect4("127.0.0.1", (*l)->port(), Clock::now() + 5s);
    ASSERT_TRUE(next) << next.error().text;
    auto accepted = (*l)->accept();
    ASSERT_TRUE(accepted);
    ASSERT_TRUE((*next)->writeAll("x"));
    (*accepted)->setDeadline(Clock::now() + 5s);
    char buffer[4];
    auto got = (*accepted)->read(buffer);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, 1u);
}

#ifdef _WIN32
// Windows 10's numbers for these options, which mingw-w64's headers lack.
constexpr int kIdleOption = 3, kIntervalOption = 17, kCountOption = 16;
#else
constexpr int kIdleOption = TCP_KEEPIDLE, kIntervalOption = TCP_KEEPINTVL, kCountOption = TCP_KEEPCNT;
#endif

// An integer socket option as the system reports it, or none where it does not.
std::optional<int> option(Handle h, int level, int name) {
    int value = 0;  // Wine writes SO_KEEPALIVE's one byte only
    socklen_t length = sizeof value;
    if (getsockopt(h, level, name, reinterpret_cast<char*>(&value), &length) != 0) return std::nullopt;
    return value;
}

// Read back from the system beside the socket layer, each setting with a value of its own so
// that a swap shows. Wine 8 reports none of the three times and counts (WSAENOPROTOOPT), so
// there only SO_KEEPALIVE is seen.
TEST(Socket, KeepAliveReachesTheSystem) {
    auto made = Socket::create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_TRUE(made) << made.error().text;
    const Handle h = (*made)->handle();
    Conn conn(std::move(*made));
    ASSERT_TRUE(conn.setKeepAlive(7s, 11s, 5));
    EXPECT_NE(option(h, SOL_SOCKET, SO_KEEPALIVE).value_or(0), 0) << "keep-alive is off";
    struct Setting {
        const char* why;
        int name;
        int value;
    };
    for (const Setting& s : {Setting{"idle", kIdleOption, 7}, {"interval", kIntervalOption, 11},
                             {"count", kCountOption, 5}}) {
        const std::optional<int> got = option(h, IPPROTO_TCP, s.name);
#ifdef _WIN32
        if (!got) continue;
#endif
        EXPECT_EQ(got, s.value) << s.why;
    }
}

}  // namespace
}  // namespace envio::net
