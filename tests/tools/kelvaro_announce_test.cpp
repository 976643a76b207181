/*
 * Runs the announcing tool as a child process and checks it from two sides: by the lines it prints
 * and by what a separate browser resolves from the other namespace. The tool runs in the
 * responder's namespace and browse queries from the peer's, once while the service is up and again
 * after SIGTERM has withdrawn it. The second test needs no namespaces and hands command lines to
 * expectEndings.
 */
#include <gtest/gtest.h>

#include <string>

#include "dnssd/netns.hpp"
#include "tools/process.hpp"

namespace envio {
namespace {

using namespace std::chrono_literals;
using testing::Process;

// What the real browser in the peer's namespace resolves within `seconds`.
std::string browse(const testing::Link& link, int seconds) {
    return testing::shell("ip netns exec " + link.peer + " /usr/bin/python3 " ENVIO_BROWSE_SCRIPT
                          " _kelvaro._tcp.local. " + std::to_string(seconds))
        .value_or("<browser failed>");
}

TEST(KelvaroAnnounce, FoundByABrowserUntilStopped) {
    if (auto why = testing::whyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
    testing::Link link;
    ASSERT_TRUE(link.ready);

    // `ip netns exec` replaces itself with the command it is given, so the process signalled and
    // waited for below is the tool itself. Being declared after link, tool is destroyed first,
    // which kills a child still running before link goes.
    Process tool({"ip", "netns", "exec", link.responder, KELVARO_ANNOUNCE, "--name",
                  "Windows 0042", "--port", "4242"});
    EXPECT_EQ(tool.line(), "announcing Windows 0042._kelvaro._tcp.local. on port 4242");
    const auto host = tool.line();
    ASSERT_TRUE(host);
    // The host name is not fixed by the test, so only its frame is checked: the prefix and the
    // seven characters of ".local.".
    EXPECT_EQ(host->rfind("host ", 0), 0u);
    EXPECT_EQ(host->substr(host->size() - 7), ".local.");
    EXPECT_EQ(tool.line(), "address 10.77.0.1");
    EXPECT_EQ(tool.line(), "address fd77::1");

    const std::string seen = browse(link, 10);
    EXPECT_NE(seen.find("found Windows 0042._kelvaro._tcp.local."), std::string::npos) << seen;
    EXPECT_NE(seen.find("port 4242"), std::string::npos) << seen;
    EXPECT_NE(seen.find("address 10.77.0.1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("txt version 1"), std::string::npos) << seen;

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.line(), "withdrawn");
    // Process::wait gives -1 for a child that a signal ended, so 0 here means the tool caught
    // SIGTERM and exited by itself.
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(browse(link, 3).find("found"), std::string::npos);
}

// None of these announces anything: each ends before the responder starts.
TEST(KelvaroAnnounce, HelpOnStandardOutputMistakesInOneLine) {
    const std::string usage = "usage: kelvaro-announce --name LABEL --port P";
    const std::string port = "kelvaro-announce: --port takes a number from 1 to 65535, not ";
    // The expected texts are prefixes and stop at "(", which leaves the rest of the line open. The
    // numbers sit just outside the limits: ports 0 and 65536, and a label of 64 bytes where 63
    // fit. With no arguments at all, the missing --name is reported before the missing --port.
    testing::expectEndings(
        KELVARO_ANNOUNCE,
        {
            {{"--help"}, 0, usage, ""},
            {{"-h"}, 0, usage, ""},
            {{"--name", "x", "--help", "--port", "80"}, 0, usage, ""},
            {{"--version"}, 0, "kelvaro-announce 1.0 (commit ", ""},
            {{"--name", "x", "--port", "80", "--txt", "a=b"}, 2, "",
             "kelvaro-announce: unknown option --txt ("},
            {{"--name", "x", "--port", "80", "extra"}, 2, "",
             "kelvaro-announce: unexpected argument extra ("},
            {{}, 2, "", "kelvaro-announce: --name is missing ("},
            {{"--name", "x"}, 2, "", "kelvaro-announce: --port is missing ("},
            {{"--port", "80"}, 2, "", "kelvaro-announce: --name is missing ("},
            {{"--name", "x", "--port", "0"}, 2, "", port + "0 ("},
            {{"--name=x", "--port=65536"}, 2, "", port + "65536 ("},
            {{"--name"}, 2, "", "kelvaro-announce: --name needs a value ("},
            {{"--name=", "--port", "80"}, 2, "", "kelvaro-announce: --name must not be empty ("},
            {{"--name", std::string(64, 'x'), "--port", "80"}, 2, "",
             "kelvaro-announce: --name takes at most 63 bytes in UTF-8, not 64 ("},
            {{"--name", "PC\u009b2J", "--port", "80"}, 2, "",
             "kelvaro-announce: --name must not hold control characters ("},
            {{"--name", "PC\xff", "--port", "80"}, 2, "",
             "kelvaro-announce: --name must be UTF-8 text ("},
        });
}

}  // namespace
}  // namespace envio
