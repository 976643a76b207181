// The upload tests' fixture: a folder of files for each test, a control connection whose far end
// names the phone's host, and the phone-side helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "net/socket.hpp"
#include "transfer/destination.hpp"
#include "transfer/fake_phone.hpp"
#include "transfer/target.hpp"

namespace envio::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::Clock;

inline std::string utf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

inline fs::path fromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

inline std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
}

// ---- the phone's side ---------------------------------------------------------------------------

inline void drain(net::Conn& conn) {
    conn.setDeadline(Clock::now() + 10s);
    char buffer[65536];
    for (;;) {
        auto got = conn.read(buffer);
        if (!got || *got == 0) return;
    }
}

// Once the phone has answered a request of the test's own, it has accepted every connection made
// before it: it takes them in order, one at a time.
inline void probe(const FakePhone& phone) {
    auto c = net::connect4("127.0.0.1", phone.port(), Clock::now() + 5s);
    ASSERT_TRUE(c) << c.error().text;
    ASSERT_TRUE((*c)->writeAll("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    drain(**c);
}

class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("envio-upload-" + std::to_string(std::random_device()()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The control connection whose remote end names the phone's host.
        auto l = net::Listener::listen4();
        ASSERT_TRUE(l) << l.error().text;
        control = std::move(*l);
        auto c = net::connect4("127.0.0.1", control->port(), Clock::now() + 5s);
        ASSERT_TRUE(c) << c.error().text;
        peer = std::move(*c);
    }
    void TearDown() override {
        peer->close();
        fs::remove_all(dir);
    }
    target destination(std::uint16_t port, std::string extensions = ".mp3,.wav,.zip,.bin",
                       std::int64_t maxBytes = 1 << 30) const {
        target t = testing::destination(
            {.port = port, .extensions = std::move(extensions), .maxBytes = maxBytes});
        t.peer = peer;
        return t;
    }
    std::string file(std::string_view name, const std::string& content) {
        const fs::path p = dir / fromUtf8(name);
        std::ofstream(p, std::ios::binary) << content;
        return utf8(p);
    }
    std::string sizedFile(std::string_view name, std::uintmax_t size) {
        const fs::path p = dir / fromUtf8(name);
        std::ofstream(p, std::ios::binary).close();
        fs::resize_file(p, size);
        return utf8(p);
    }

    fs::path dir;
    std::unique_ptr<net::Listener> control;
    std::shared_ptr<net::Conn> peer;
};

}  // namespace envio::testing
