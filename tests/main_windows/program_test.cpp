// The program file itself, started as a user would, watched from outside its process. It
// announces on the network it finds, so tools/test runs it only inside network namespaces made
// for it: in one with a veth link (ENVIO_NETWORK=veth) and in one with only loopback up
// (ENVIO_NETWORK=loopback). It is not a ctest test for that reason.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "main_windows/program.hpp"
#include "net/socket.hpp"
#include "transfer/destination.hpp"
#include "ui/texts.hpp"

namespace {

using namespace std::chrono_literals;
using envio::testing::children;
using envio::testing::Program;
using envio::testing::text;
using envio::testing::waitFor;

std::string network() {
    const char* n = std::getenv("ENVIO_NETWORK");
    return n ? n : "";
}

// The IPv4 TCP listeners in this network. Wine reports no owning process, but the namespace is
// the test's own: the one that appears with the program is the program's.
std::set<std::uint16_t> listeners() {
    std::set<std::uint16_t> ports;
    std::vector<char> buffer(1 << 16);
    ULONG size = static_cast<ULONG>(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                            0) != NO_ERROR)
        return ports;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        ports.insert(ntohs(static_cast<u_short>(table->table[i].dwLocalPort)));
    return ports;
}

// The owner names of the records in a multicast DNS response that have TTL 0: a goodbye.
// Empty for a query, a malformed message or one without such a record.
std::vector<std::string> goodbyeNames(const unsigned char* m, std::size_t size) {
    std::vector<std::string> names;
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(m[at] << 8 | m[at + 1]); };
    // A name at `at`, following compression pointers a bounded number of times; `end` is where
    // the name ends in place.
    auto name = [&](std::size_t at, std::size_t& end, std::string& out) {
        bool jumped = false;
        for (int hops = 0; hops < 32 && at < size; ++hops) {
            const unsigned len = m[at];
            if (len == 0) {
                if (!jumped) end = at + 1;
                return true;
            }
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= size) return false;
                if (!jumped) end = at + 2;
                jumped = true;
                at = u16(at) & 0x3FFF;
                continue;
            }
            if (at + 1 + len > size) return false;
            if (!out.empty()) out += '.';
            out.append(reinterpret_cast<const char*>(m + at + 1), len);
            at += 1 + len;
        }
        return false;
    };
    if (size < 12 || !(m[2] & 0x80)) return names;
    std::size_t at = 12;
    for (unsigned q = 0; q < u16(4); ++q) {
        std::string ignored;
        if (!name(at, at, ignored) || at + 4 > size) return {};
        at += 4;
    }
    const unsigned records = u16(6) + u16(8) + u16(10);
    for (unsigned r = 0; r < records; ++r) {
        std::string owner;
        if (!name(at, at, owner) || at + 10 > size) return names;
        const unsigned long ttl = static_cast<unsigned long>(u16(at + 4)) << 16 | u16(at + 6);
        const std::size_t length = u16(at + 8);
        at += 10 + length;
        if (at > size) return names;
        if (ttl == 0) names.push_back(owner);
    }
    return names;
}

// Listens for multicast DNS on the namespace's veth address, as any browser there would.
SOCKET joinMulticastDns() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(5353);
    bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ip_mreq group{};
    inet_pton(AF_INET, "224.0.0.251", &group.imr_multiaddr);
    inet_pton(AF_INET, "10.78.0.2", &group.imr_interface);
    setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&group),
               sizeof group);
    DWORD wait = 250;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    return s;
}

const std::string kIdle = envio::testing::idleLine();
const std::string kTarget = envio::testing::destinationLine();

TEST(Program, ShowsItsWindowAndEndsWithStatusZeroWhenClosed) {
    if (network() != "veth") GTEST_SKIP() << "runs inside tools/test's veth namespace only";
    const std::set<std::uint16_t> before = listeners();
    Program p;
    ASSERT_TRUE(p.start());
    const std::wstring caption = envio::toUtf16(envio::ui::kWindowTitle);
    HWND main = p.find(L"KelvaroEnvioMain", caption.c_str(), 15s);
    ASSERT_TRUE(main) << "no window";
    const std::vector<HWND> items = children(main);
    ASSERT_GE(items.size(), 3u);
    const std::string title = text(items[0]);
    const std::string_view prefix = envio::ui::kTitlePrefix;
    ASSERT_EQ(title.rfind(std::string(prefix) + "Windows ", 0), 0u) << title;
    EXPECT_EQ(title.size(), prefix.size() + 12u);
    // The window is shown before its first refresh fills the status lines.
    for (int i = 0; i < 100 && text(items[1]).empty(); ++i) std::this_thread::sleep_for(50ms);
    const std::string instance = title.substr(prefix.size());
    const std::string noPhone =
        std::string(envio::ui::kNoPhone) + instance + std::string(envio::ui::kFullStop);
    EXPECT_EQ(text(items[1]), noPhone);

    // A phone on the control channel: greeted, then each record shows, and the end of the
    // connection brings the no-phone texts back.
    std::vector<std::uint16_t> fresh;
    for (std::uint16_t port : listeners())
        if (!before.count(port)) fresh.push_back(port);
    ASSERT_EQ(fresh.size(), 1u);
    auto conn = envio::net::connect4("10.78.0.2", fresh[0], envio::net::Clock::now() + 5s);
    ASSERT_TRUE(conn) << conn.error().text;
    (*conn)->setDeadline(envio::net::Clock::now() + 5s);
    char greeting[3] = {};
    std::size_t got = 0;
    while (got < 3) {
        auto n = (*conn)->read(std::span<char>(greeting + got, 3 - got));
        ASSERT_TRUE(n && *n > 0);
        got += *n;
    }
    EXPECT_EQ(std::string(greeting, 3), "OK\n");
    ASSERT_TRUE((*conn)->writeAll(kIdle + "\n"));
    const std::string connected = std::string(envio::ui::kConnectedTo) + "Pixel 8";
    EXPECT_TRUE(waitFor([&] { return text(items[1]) == connected; })) << text(items[1]);
    ASSERT_TRUE((*conn)->writeAll(kTarget + "\r\n"));
    const std::string route = "Pixel 8" + std::string(envio::ui::kArrow) + "Livros";
    EXPECT_TRUE(waitFor([&] { return text(items[1]) == route; })) << text(items[1]);
    EXPECT_EQ(text(items[2]), "PDF" + std::string(envio::ui::kDot) + "EPUB" +
                                  std::string(envio::ui::kUpTo) + "100" +
                                  std::string(envio::ui::kMegabytes) +
                                  std::string(envio::ui::kPerFile));
    (*conn)->close();
    EXPECT_TRUE(waitFor([&] { return text(items[1]) == noPhone; })) << text(items[1]);

    // Closing the window sends the goodbye before the process ends.
    SOCKET mdns = joinMulticastDns();
    PostMessageW(main, WM_CLOSE, 0, 0);
    const std::string service = instance + "._kelvaro._tcp.local";
    bool goodbye = false;
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !goodbye && std::chrono::steady_clock::now() < end;) {
        unsigned char packet[9000];
        const int n = recv(mdns, reinterpret_cast<char*>(packet), sizeof packet, 0);
        if (n <= 0) continue;
        for (const std::string& owner : goodbyeNames(packet, static_cast<std::size_t>(n)))
            goodbye = goodbye || owner == service;
    }
    closesocket(mdns);
    EXPECT_TRUE(goodbye) << "no record of " << service << " with TTL 0";
    EXPECT_EQ(p.exitCode(), 0u);
}

TEST(Program, WithOnlyLoopbackShowsTheErrorBoxAndNoWindow) {
    if (network() != "loopback") GTEST_SKIP() << "runs inside tools/test's loopback namespace only";
    Program p;
    ASSERT_TRUE(p.start());
    HWND box = p.find(L"#32770", envio::toUtf16(envio::ui::kWindowTitle).c_str(), 15s);
    ASSERT_TRUE(box) << "no error box";
    EXPECT_EQ(text(GetDlgItem(box, 0xFFFF)),
              std::string(envio::ui::kAnnounceFailed) + "Could not determine host IP addresses");
    EXPECT_FALSE(p.find(L"KelvaroEnvioMain", nullptr, 0ms));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(p.exitCode(), 0u);
}

}  // namespace
