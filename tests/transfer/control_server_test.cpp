#include "transfer/control_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "transfer/destination.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include "dnssd/netns.hpp"
#endif

namespace envio {
namespace {

using namespace std::chrono_literals;
using net::Clock;

const std::string kIdle = testing::idleLine();
const std::string kTarget = testing::destinationLine();

// What serve delivered, in order; none is recorded as nullptr. The state is shared with the
// delivery function, which a connection task may hold after a test has ended.
class Recorder {
public:
    Deliver deliver() {
        return [holder = Holder(state_)](std::shared_ptr<const target> t) {
            std::lock_guard lock(holder.state->mutex);
            holder.state->got.push_back(std::move(t));
            holder.state->changed.notify_all();
        };
    }
    // Waits until `count` deliveries have been seen, then returns them all.
    std::vector<std::shared_ptr<const target>> waitFor(std::size_t count,
                                                       std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return state_->got.size() >= count; });
        return state_->got;
    }
    std::size_t count() { return waitFor(0).size(); }
    // Waits until at most `count` copies of the delivery function are left: serve holds one, and
    // each connection task another until it has ended, its slot given back.
    bool waitForHolders(int count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->holders <= count; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::shared_ptr<const target>> got;
        int holders = 0;
    };
    // Counts itself in the state while it lives; a move is a copy, so every object counts.
    struct Holder {
        std::shared_ptr<State> state;
        explicit Holder(std::shared_ptr<State> s) : state(std::move(s)) { add(1); }
        Holder(const Holder& other) : state(other.state) { add(1); }
        ~Holder() { add(-1); }
        void add(int n) {
            std::lock_guard lock(state->mutex);
            state->holders += n;
            state->changed.notify_all();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The devices of the deliveries, "-" for none.
std::vector<std::string> devices(const std::vector<std::shared_ptr<const target>>& got) {
    std::vector<std::string> names;
    for (const auto& t : got) names.push_back(t ? t->Device : "-");
    return names;
}

// The phone's side of the control connection.
struct Phone {
    std::shared_ptr<net::Conn> conn;

    static Phone dial(std::uint16_t port) {
        auto c = net::connect4("127.0.0.1", port, Clock::now() + 5s);
        EXPECT_TRUE(c) << c.error().text;
        return Phone{c ? *c : nullptr};
    }
    void send(std::string_view bytes) {
        auto written = conn->writeAll(bytes);
        EXPECT_TRUE(written) << written.error().text;
    }
    // Everything the computer writes until it closes the connection, or "<open>" if it is still
    // open after `limit`.
    std::string untilClosed(std::chrono::milliseconds limit = 5s) {
        conn->setDeadline(Clock::now() + limit);
        std::string all;
        char buffer[4096];
        for (;;) {
            auto got = conn->read(buffer);
            if (!got) return got.error().kind == ErrorKind::timeout ? "<open>" : all;
            if (*got == 0) return all;
            all.append(buffer, *got);
        }
    }
    std::string greeting() {
        conn->setDeadline(Clock::now() + 5s);
        std::string all;
        char buffer[8];
        while (all.size() < kGreeting.size()) {
            auto got = conn->read(std::span(buffer, kGreeting.size() - all.size()));
            if (!got || *got == 0) break;
            all.append(buffer, *got);
        }
        conn->setDeadline(net::kNoDeadline);
        return all;
    }
};

class ControlServer : public ::testing::Test {
protected:
    void start(ChannelTimings timings = {}) {
        auto l = net::Listener::listen4();
        ASSERT_TRUE(l) << l.error().text;
        listener = std::move(*l);
        server = std::thread([this, timings] { serve(*listener, recorder.deliver(), timings); });
    }
    void SetUp() override { start(); }
    void TearDown() override {
        listener->close();
        if (server.joinable()) server.join();
        for (auto& p : phones) p.conn->close();
    }
    Phone& dial() {
        phones.push_back(Phone::dial(listener->port()));
        return phones.back();
    }
    // The slot comes back just after none is delivered: the next phone dials once the last
    // connection's task has ended.
    Phone& dialAdmitted() {
        EXPECT_TRUE(recorder.waitForHolders(1)) << "a connection task is still running";
        Phone& phone = dial();
        EXPECT_EQ(phone.greeting(), kGreeting) << "not admitted";
        return phone;
    }

    Recorder recorder;
    std::unique_ptr<net::Listener> listener;
    std::thread server;
    std::deque<Phone> phones;  // dial() hands out references that must stay valid
};

TEST_F(ControlServer, GreetsThenDeliversRecordsWithTheirConnection) {
    Phone& phone = dial();
    EXPECT_EQ(phone.greeting(), "OK\n");
    phone.send(kIdle + "\n" + kTarget + "\n");
    auto got = recorder.waitFor(2);
    ASSERT_EQ(devices(got), (std::vector<std::string>{"Pixel 8", "Pixel 8"}));
    EXPECT_EQ(got[0]->Type, "idle");
    EXPECT_EQ(got[1]->Type, "target");
    EXPECT_EQ(got[1]->Port, 8080);
    ASSERT_TRUE(got[1]->peer);
    EXPECT_EQ(got[0]->peer, got[1]->peer);
    ASSERT_TRUE(got[1]->peer->remote());
    EXPECT_EQ(got[1]->peer->remote()->address.text(), "127.0.0.1");
    // The computer never writes anything but the greeting.
    phone.conn->close();
    got = recorder.waitFor(3);
    EXPECT_EQ(got.back(), nullptr);
}

// Line ends, packing and splitting: each row is what the phone writes, and the devices delivered
// before the connection ends ("-" is the none at its end).
TEST_F(ControlServer, CutsLines) {
    const std::string a = testing::idleLine("A");
    const std::string b = testing::idleLine("B");
    struct Case {
        const char* why;
        std::vector<std::string> writes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"CRLF", {a + "\r\n"}, {"A", "-"}},
        {"CR CR LF keeps one CR, which is whitespace", {a + "\r\r\n"}, {"A", "-"}},
        {"CR alone does not end a line", {a + "\r" + b + "\n"}, {"-"}},
        {"two lines in one write, in order", {a + "\n" + b + "\n"}, {"A", "B", "-"}},
        {"trailing line without LF, then the end", {a + "\n" + b}, {"A", "B", "-"}},
        {"empty line after a valid one", {a + "\n\n" + b + "\n"}, {"A", "-"}},
        {"bare CRLF counts as an empty line", {a + "\n\r\n"}, {"A", "-"}},
        {"bad line after a valid one", {a + "\n{\"Version\":1}\n" + b + "\n"}, {"A", "-"}},
        {"invalid record stops the rest", {"{\"Version\":2,\"Type\":\"idle\",\"Device\":\"A\"}\n" + b + "\n"}, {"-"}},
    };
    for (const auto& c : cases) {
        Recorder local;
        auto l = net::Listener::listen4();
        ASSERT_TRUE(l);
        std::thread t([&] { serve(**l, local.deliver()); });
        Phone phone = Phone::dial((*l)->port());
        EXPECT_EQ(phone.greeting(), "OK\n") << c.why;
        for (const auto& w : c.writes) phone.send(w);
        phone.conn->close();
        // Every delivery has been made once serve and the connection's task have let go.
        (*l)->close();
        t.join();
        EXPECT_TRUE(local.waitForHolders(0)) << c.why;
        EXPECT_EQ(devices(local.waitFor(0)), c.expected) << c.why;
    }
}

TEST_F(ControlServer, LineSplitByteByByte) {
    Phone& phone = dial();
    EXPECT_EQ(phone.greeting(), "OK\n");
    for (char ch : kTarget + "\r\n") {
        phone.send(std::string_view(&ch, 1));
        // A pause now and then, so that the server's reads end inside the line.
        if (ch == ',') std::this_thread::sleep_for(1ms);
    }
    auto got = recorder.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->MaxBytes, 104857600);
}

// The longest line that fits is 4095 bytes before its line feed.
TEST_F(ControlServer, LineLengthLimit) {
    auto padded = [](std::size_t size) {
        std::string line = kIdle;
        line.insert(1, size - line.size(), ' ');
        return line;
    };
    Phone& fits = dial();
    EXPECT_EQ(fits.greeting(), "OK\n");
    fits.send(padded(4095) + "\n");
    auto got = recorder.waitFor(1);
    ASSERT_EQ(devices(got), std::vector<std::string>{"Pixel 8"});
    fits.conn->close();
    recorder.waitFor(2);

    Phone& tooLong = dialAdmitted();
    tooLong.send(padded(4096) + "\n");
    EXPECT_EQ(tooLong.untilClosed(), "");
    got = recorder.waitFor(3);
    EXPECT_EQ(devices(got), (std::vector<std::string>{"Pixel 8", "-", "-"}));
}

TEST_F(ControlServer, SecondPhoneTurnedAwayUntilTheFirstEnds) {
    Phone& first = dial();
    EXPECT_EQ(first.greeting(), "OK\n");
    first.send(kIdle + "\n");
    recorder.waitFor(1);

    Phone& second = dial();
    EXPECT_EQ(second.untilClosed(), "");  // not one byte
    EXPECT_EQ(recorder.count(), 1u);      // and the first is untouched
    first.send(kTarget + "\n");
    ASSERT_EQ(recorder.waitFor(2).size(), 2u);

    first.conn->close();
    EXPECT_EQ(recorder.waitFor(3).back(), nullptr);
    dialAdmitted();
}

// With no thread to serve it, a phone's connection ends at once, as after a failed greeting;
// once threads can be had again, the next phone is served.
TEST_F(ControlServer, APhoneWithNoThreadIsClosedAndTheNextServed) {
    {
        envio::testing::RefuseThreads refused;
        Phone& phone = dial();
        EXPECT_EQ(phone.untilClosed(), "");
        EXPECT_EQ(devices(recorder.waitFor(1)), (std::vector<std::string>{"-"}));
    }
    Phone& next = dialAdmitted();
    next.send(kIdle + "\n");
    EXPECT_EQ(devices(recorder.waitFor(2)), (std::vector<std::string>{"-", "Pixel 8"}));
}

#ifndef _WIN32
// The one test of the real deadline: a silent phone is dropped 8 seconds after acceptance, not
// sooner. What the deadline does is tested scaled down below; the default reaches the connection
// through the same portable code everywhere, so Wine, where a test binary's seconds add up, does
// not wait for it again.
TEST_F(ControlServer, SilentPhoneDroppedAfterEightSeconds) {
    const auto start = Clock::now();
    Phone& phone = dial();
    EXPECT_EQ(phone.untilClosed(12s), "OK\n");
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(elapsed, 8.0);
    EXPECT_LT(elapsed, 9.5);
    EXPECT_EQ(devices(recorder.waitFor(1)), std::vector<std::string>{"-"});
}
#endif

// Scaled down: the first line arriving just before the deadline is delivered, and from then on
// the connection has no deadline.
TEST_F(ControlServer, FirstLineJustInTimeThenNoDeadline) {
    TearDown();
    start(ChannelTimings{800ms});
    Phone& phone = dial();
    EXPECT_EQ(phone.greeting(), "OK\n");
    std::this_thread::sleep_for(700ms);  // the deadline's timing is what is tested
    phone.send(kIdle + "\n");
    EXPECT_EQ(recorder.waitFor(1).size(), 1u);
    EXPECT_EQ(phone.untilClosed(1500ms), "<open>");
    phone.send(kTarget + "\n");
    EXPECT_EQ(devices(recorder.waitFor(2)), (std::vector<std::string>{"Pixel 8", "Pixel 8"}));
}

// Scaled down: the deadline ends a phone that says nothing after the greeting, and a first line
// that never gets its line feed, which then counts as a last line.
TEST_F(ControlServer, TheDeadlineEndsASilentPhoneOrAnUnfinishedFirstLine) {
    TearDown();
    start(ChannelTimings{500ms});
    struct Case {
        const char* why;
        std::string sent;
        std::vector<std::string> delivered;  // ending with the connection's none
    };
    const std::vector<Case> cases = {
        {"silent", "", {"-"}},
        {"no line feed", kIdle, {"Pixel 8", "-"}},
    };
    std::size_t before = 0;
    for (const Case& c : cases) {
        Phone& phone = dialAdmitted();
        if (!c.sent.empty()) phone.send(c.sent);
        EXPECT_EQ(phone.untilClosed(), "") << c.why;
        const auto got = recorder.waitFor(before + c.delivered.size());
        const std::vector<std::shared_ptr<const target>> now(got.begin() + static_cast<std::ptrdiff_t>(before),
                                                             got.end());
        EXPECT_EQ(devices(now), c.delivered) << c.why;
        before = got.size();
    }
}

// The disconnect button closes the record's connection from the UI thread.
TEST_F(ControlServer, CloseFromAnotherThreadEndsTheConnectionAtOnce) {
    Phone& phone = dial();
    EXPECT_EQ(phone.greeting(), "OK\n");
    phone.send(kTarget + "\n");
    auto got = recorder.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    const auto start = Clock::now();
    got[0]->peer->close();
    got = recorder.waitFor(2);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    EXPECT_EQ(devices(got), (std::vector<std::string>{"Pixel 8", "-"}));
    EXPECT_EQ(phone.untilClosed(), "");
}

TEST_F(ControlServer, ClosingTheListenerLeavesTheServedConnectionOpen) {
    Phone& phone = dial();
    EXPECT_EQ(phone.greeting(), "OK\n");
    phone.send(kIdle + "\n");
    recorder.waitFor(1);
    listener->close();
    server.join();  // serve has returned
    phone.send(kTarget + "\n");
    EXPECT_EQ(recorder.waitFor(2).size(), 2u);
    EXPECT_EQ(phone.untilClosed(300ms), "<open>");
}

std::size_t openHandles() {
#ifdef _WIN32
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
#else
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
#endif
}

std::size_t threads() {
#ifdef _WIN32
    return 0;  // not counted there; handles cover what a leaked thread would hold
#else
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
#endif
}

// Connections opened and dropped in bulk while a phone is served: each is turned away without a
// byte, the phone is unaffected, and nothing is left behind.
TEST_F(ControlServer, HostileLoadLeavesNothingBehind) {
    Phone& phone = dial();
    EXPECT_EQ(phone.greeting(), "OK\n");
    phone.send(kIdle + "\n");
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    const std::size_t handlesBefore = openHandles();
    const std::size_t threadsBefore = threads();

    int withBytes = 0;
    for (int i = 0; i < 10000; ++i) {
        auto c = net::connect4("127.0.0.1", listener->port(), Clock::now() + 5s);
        ASSERT_TRUE(c) << i << ": " << c.error().text;
        // Half of them hang up at once; the others wait to see what the computer writes.
        if (i % 2 == 0) continue;
        (*c)->setDeadline(Clock::now() + 5s);
        char buffer[16];
        auto got = (*c)->read(buffer);
        if (got && *got > 0) ++withBytes;
    }
    EXPECT_EQ(withBytes, 0);

    phone.send(kTarget + "\n");
    auto got = recorder.waitFor(2);
    EXPECT_EQ(devices(got), (std::vector<std::string>{"Pixel 8", "Pixel 8"}));
    // Rejected connections are released by the accept task as it meets them; nothing tells
    // when, so the counts are polled.
    for (int i = 0; i < 200 && (openHandles() != handlesBefore || threads() != threadsBefore); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(openHandles(), handlesBefore);
    EXPECT_EQ(threads(), threadsBefore);
}

#ifndef _WIN32
// A DHCP renewal takes the computer's address from under a served connection. A change that
// keeps the address leaves the connection alone; the removal ends it at once, instead of holding
// the slot until keep-alive gives up minutes later, and the phone is served at the new address.
TEST(ControlServerRenewal, AConnectionWhoseAddressLeavesEndsAndTheNewAddressIsServed) {
    if (const std::string why = testing::whyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
    testing::removeStaleNamespaces();
    const std::string ns = "envio-a" + std::to_string(getpid()), in = "ip -n " + ns + " ";
    struct Removed {
        std::string ns;
        ~Removed() { std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()); }
    } removed{ns};
    ASSERT_TRUE(testing::shell("ip netns add " + ns + " && " + in + "link set lo up && " + in +
                               "link add d0 type veth peer name d1 && " + in + "addr add 10.80.0.2/24 dev d0 && " +
                               in + "link set d0 up && " + in + "link set d1 up"));

    // Everything starts inside the namespace: the server's tasks watch and list its interfaces.
    Recorder recorder;
    std::unique_ptr<net::Listener> listener;
    std::thread server = testing::inNamespace(ns, [&] {
        auto l = net::Listener::listen4();
        EXPECT_TRUE(l) << l.error().text;
        listener = l ? std::move(*l) : nullptr;
        return std::thread([&] { if (listener) serve(*listener, recorder.deliver()); });
    });
    ASSERT_TRUE(listener);
    const auto dial = [&](const std::string& host) {
        return testing::inNamespace(ns, [&] {
            auto c = net::connect4(host, listener->port(), Clock::now() + 5s);
            EXPECT_TRUE(c) << c.error().text;
            return Phone{c ? *c : nullptr};
        });
    };
    struct Stopped {
        std::unique_ptr<net::Listener>& listener;
        std::thread& server;
        ~Stopped() {
            if (listener) listener->close();
            server.join();
        }
    } stopped{listener, server};

    Phone first = dial("10.80.0.2");
    ASSERT_TRUE(first.conn);
    EXPECT_EQ(first.greeting(), kGreeting);
    first.send(kIdle + "\n");
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    ASSERT_TRUE(testing::shell(in + "addr add 10.80.0.9/24 dev d0"));
    first.send(kTarget + "\n");
    EXPECT_EQ(devices(recorder.waitFor(2)), (std::vector<std::string>{"Pixel 8", "Pixel 8"}));

    ASSERT_TRUE(testing::shell(in + "addr del 10.80.0.2/24 dev d0 && " + in + "addr add 10.80.0.5/24 dev d0"));
    EXPECT_EQ(devices(recorder.waitFor(3)), (std::vector<std::string>{"Pixel 8", "Pixel 8", "-"}));
    ASSERT_TRUE(recorder.waitForHolders(1)) << "the connection task is still running";
    Phone renewed = dial("10.80.0.5");
    ASSERT_TRUE(renewed.conn);
    EXPECT_EQ(renewed.greeting(), kGreeting) << "not admitted";
    renewed.conn->close();
    first.conn->close();
}
#endif

}  // namespace
}  // namespace envio
