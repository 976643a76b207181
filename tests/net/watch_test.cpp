// The watch over the system's reports of link and address changes. Changes are made only inside
// network namespaces of the test's own; closing needs none, so it is also tested under Wine.
#include "net/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/blocked.hpp"

#ifndef _WIN32
#include <unistd.h>

#include "dnssd/netns.hpp"
#endif

namespace envio::net {
namespace {

using namespace std::chrono_literals;

using envio::testing::blocked;
using envio::testing::endedWithin;

// For a wait that nothing but close can end: end the test program rather than hang.
void giveUp() {
    std::fflush(stdout);
    std::_Exit(1);
}

TEST(Watch, CloseEndsAWaitAndStaysClosed) {
    auto watch = InterfaceWatch::open();
    ASSERT_TRUE(watch) << watch.error().text;
    auto waiter = blocked([&] { return (*watch)->wait(); });
    (*watch)->close();
    auto ended = endedWithin(waiter, 2s, giveUp);
    ASSERT_FALSE(ended) << "woken without a change";
    EXPECT_EQ(ended.error().kind, ErrorKind::closed) << ended.error().text;
    // Closing again does no harm, and every later wait fails at once.
    (*watch)->close();
    for (int round = 0; round < 2; ++round) {
        auto again = std::async(std::launch::async, [&] { return (*watch)->wait(); });
        auto failed = endedWithin(again, 2s, giveUp);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ErrorKind::closed);
    }
}

#ifndef _WIN32
// A watch inside the responder's namespace of a veth pair; the test changes veth0 there.
class WatchOnALink : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = envio::testing::whyNoNamespaces();
        if (!why.empty()) GTEST_SKIP() << "Skipped: " << why;
        link_.emplace();
        ASSERT_TRUE(link_->ready) << "could not set up the namespaces";
    }

    std::unique_ptr<InterfaceWatch> openWatch() {
        auto watch = envio::testing::inNamespace(link_->responder, [] { return InterfaceWatch::open(); });
        EXPECT_TRUE(watch) << watch.error().text;
        return watch ? std::move(*watch) : nullptr;
    }

    // Runs `ip ARGS` in the responder's namespace.
    bool ip(const std::string& args) {
        return envio::testing::shell("ip -n " + link_->responder + " " + args).has_value();
    }

    // Whether a shell condition, in which $ns names the responder's namespace, holds within three
    // seconds.
    bool becomes(const std::string& condition) {
        const std::string command = "ns=" + link_->responder + "; " + condition + " >/dev/null 2>&1";
        for (int i = 0; i < 300; ++i) {
            if (std::system(command.c_str()) == 0) return true;
            usleep(10000);
        }
        return false;
    }

    struct Change {
        const char* what;
        std::string change;  // the arguments of ip
        std::string done;    // a shell condition that holds once the change has taken effect
    };

    // Each change wakes a wait under way. A fresh watch per change, opened once the change before
    // has taken effect, so that its late reports cannot stand in for the change under test.
    void expectEachWakes(const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            auto watch = openWatch();
            ASSERT_TRUE(watch);
            auto waiter = blocked([&] { return watch->wait(); });
            ASSERT_TRUE(ip(c.change)) << c.what;
            auto woken = endedWithin(waiter, 5s, [&] { watch->close(); });
            EXPECT_TRUE(woken) << c.what << ": " << woken.error().text;
            ASSERT_TRUE(becomes(c.done)) << c.what;
        }
    }

    std::optional<envio::testing::Link> link_;
};

TEST_F(WatchOnALink, AddressChangesWakeAWait) {
    const std::string v4 = "ip -n $ns -4 addr show dev veth0 | ", v6 = "ip -n $ns -6 addr show dev veth0 | ";
    expectEachWakes({
        {"IPv4 address added", "addr add 10.77.0.9/24 dev veth0", v4 + "grep -q 10.77.0.9/"},
        {"IPv4 address removed", "addr del 10.77.0.9/24 dev veth0", "! " + v4 + "grep -q 10.77.0.9/"},
        {"IPv6 address added", "-6 addr add fd77::9/64 dev veth0 nodad",
         v6 + "grep fd77::9/ | grep -qv tentative"},
        {"IPv6 address removed", "-6 addr del fd77::9/64 dev veth0", "! " + v6 + "grep -q fd77::9/"},
    });
}

// Without IPv6 on the link, whose addresses go and come with it, so that only the link's own
// reports can wake the wait.
TEST_F(WatchOnALink, LinkChangesWakeAWait) {
    ASSERT_TRUE(envio::testing::shell("ip netns exec " + link_->responder +
                                      " sysctl -qw net.ipv6.conf.veth0.disable_ipv6=1"));
    ASSERT_TRUE(becomes("! ip -n $ns -6 addr show dev veth0 | grep -q inet6"));
    const std::string state = "ip -n $ns link show veth0 | grep -q ";
    expectEachWakes({
        {"link down", "link set veth0 down", state + "'state DOWN'"},
        {"link up", "link set veth0 up", state + "'state UP'"},
    });
}

// An IPv6 address under duplicate address detection cannot be used yet: the wait goes on until
// the address is ready. Detection takes at least a second (one probe, one second apart).
TEST_F(WatchOnALink, TentativeAddressWakesOnlyOnceReady) {
    ASSERT_TRUE(envio::testing::shell("ip netns exec " + link_->responder +
                                      " sysctl -qw net.ipv6.conf.veth0.accept_dad=1"));
    auto watch = openWatch();
    ASSERT_TRUE(watch);
    auto waiter = blocked([&] { return watch->wait(); });
    ASSERT_TRUE(ip("-6 addr add fd77::7/64 dev veth0"));
    const bool waited = waiter.wait_for(300ms) == std::future_status::timeout;
    // Checked after the wait: the address was tentative all the while.
    auto shown = envio::testing::shell("ip -n " + link_->responder + " -6 addr show dev veth0");
    ASSERT_TRUE(shown && shown->find("fd77::7/64 scope global tentative") != std::string::npos)
        << "duplicate address detection ended too soon to tell:\n" << shown.value_or("");
    EXPECT_TRUE(waited) << "woken while the address was tentative";
    auto woken = endedWithin(waiter, 5s, [&] { watch->close(); });
    EXPECT_TRUE(woken) << woken.error().text;
    EXPECT_TRUE(becomes("ip -n $ns -6 addr show dev veth0 | grep fd77::7/ | grep -qv tentative"));
}

// Changes that arrive while nobody waits give one wake-up, and leave nothing for the next wait.
TEST_F(WatchOnALink, BurstWhileNotWaitingWakesOnce) {
    auto watch = openWatch();
    ASSERT_TRUE(watch);
    std::string batch;
    for (int i = 1; i <= 50; ++i) batch += "addr add 10.77.1." + std::to_string(i) + "/24 dev veth0\n";
    ASSERT_TRUE(envio::testing::shell("printf '" + batch + "' | ip -n " + link_->responder + " -batch -"));
    auto first = std::async(std::launch::async, [&] { return watch->wait(); });
    auto woken = endedWithin(first, 5s, [&] { watch->close(); });
    ASSERT_TRUE(woken) << woken.error().text;
    auto second = blocked([&] { return watch->wait(); });
    watch->close();
    auto ended = endedWithin(second, 2s, giveUp);
    ASSERT_FALSE(ended) << "woken again by the same burst";
    EXPECT_EQ(ended.error().kind, ErrorKind::closed);
}
#endif

}  // namespace
}  // namespace envio::net
