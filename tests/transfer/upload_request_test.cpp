// What reaches the phone: the request byte for byte and in how many writes, and what becomes of a
// body whose file does not hold what was declared or that has no thread to stream it.
#include "transfer/upload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/thread.hpp"
#include "transfer/outcome.hpp"
#include "transfer/upload_fixture.hpp"

#ifdef __linux__
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/tcp.h>
#endif

namespace envio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::Clock;
using testing::answering;
using testing::Captured;
using testing::FakePhone;
using testing::fromUtf8;
using testing::kRoute;
using testing::kSession;
using testing::outcome;
using testing::pattern;
using testing::readRequest;
using testing::Upload;

// What the phone receives, byte for byte, for a body of several pieces and a short last one; the
// progress it gives on the way.
TEST_F(Upload, ExactRequest) {
    const std::vector<std::pair<std::string_view, std::string_view>> names = {
        {"Minha música 1+1.mp3", "Minha%20m%C3%BAsica%201%2B1.mp3"},
        {"a_b-c~d.zip", "a_b-c~d.zip"},
        {"50% (1).wav", "50%25%20%281%29.wav"},
    };
    for (auto [name, escaped] : names) {
        Captured got;
        FakePhone phone(answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", &got));
        const std::string content = pattern((3 << 20) + 70000);
        CancelToken token;
        std::vector<Progress> reports;
        auto r = send(destination(phone.port()), token, file(name, content),
                      [&](const Progress& p) { reports.push_back(p); });
        EXPECT_EQ(outcome(r), "ok:ok") << name;
        const std::string port = std::to_string(phone.port());
        EXPECT_EQ(got.head, "POST /" + kRoute + "/upload HTTP/1.1\r\n"
                            "Host: 127.0.0.1:" + port + "\r\n"
                            "User-Agent: KelvaroEnvio/1.0\r\n"
                            "Content-Length: 3215728\r\n"
                            "X-File-Name: " + std::string(escaped) + "\r\n"
                            "X-Upload-Session: " + kSession + "\r\n"
                            "Accept-Encoding: gzip\r\n"
                            "Connection: close\r\n"
                            "\r\n") << name;
        EXPECT_TRUE(got.body == content) << name << ": body differs, " << got.body.size() << " bytes";
        const auto size = static_cast<std::int64_t>(content.size());
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.front(), (Progress{0, size})) << name;
        EXPECT_EQ(reports.back(), (Progress{size, size})) << name;
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].total, size) << name;
            EXPECT_LT(reports[i - 1].percent(), reports[i].percent()) << name;
        }
    }
}

// No thread for a body larger than one piece: the upload fails before a byte of the request
// leaves, and the phone never gets a body. A small file needs no thread: all of it goes at once.
TEST_F(Upload, NoThreadForTheBody) {
    std::promise<Captured> first;
    std::atomic<int> served{0};
    FakePhone phone([&](net::Conn& conn) {
        Captured c = readRequest(conn);
        if (served++ == 0) return first.set_value(std::move(c));
        (void)conn.writeAll("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    CancelToken token;
    envio::Upload large = std::string(), small = std::string();
    const std::string big = sizedFile("a.bin", 3 << 20), little = file("b.mp3", "12345");
    {
        envio::testing::RefuseThreads refused;
        large = send(destination(phone.port()), token, big, {});
        small = send(destination(phone.port()), token, little, {});
    }
    EXPECT_EQ(outcome(large), "interrupted");
    EXPECT_EQ(outcome(small), "ok:ok");
    std::future<Captured> got = first.get_future();
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    const Captured c = got.get();
    EXPECT_EQ(c.head, "");
    EXPECT_EQ(c.body, "");
}

// Hands out `content` in pieces of at most `piece`, then ends, or fails when `fails`.
class TextReader : public Reader {
public:
    TextReader(std::string content, std::size_t piece, bool fails)
        : content_(std::move(content)), piece_(piece), fails_(fails) {}
    ReadOutcome read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), piece_, content_.size() - at_});
        std::copy_n(content_.data() + at_, n, buffer.data());
        at_ += n;
        if (at_ < content_.size()) return {n, false, std::nullopt};
        if (fails_) return {n, false, Error{ErrorKind::system, "read failed"}};
        return {n, true, std::nullopt};
    }

private:
    std::string content_;
    std::size_t at_ = 0, piece_;
    bool fails_;
};

// A body copied through the program, in one piece or in several read ahead of the connection:
// whole, it arrives byte for byte; one that ends before or after its declared length, or fails
// to be read, fails the exchange, and the phone never has the whole declared length, which it
// would keep although the upload failed.
TEST_F(Upload, BodyNotMatchingItsLength) {
    constexpr std::size_t several = (3 << 20) + 70000;
    struct Case {
        const char* why;
        std::size_t actual, declared, piece;
        bool fails = false;
        int threads = -1;  // threads allowed to start; -1 for no limit
    };
    const std::vector<Case> cases = {
        {"one piece, short", 500, 1000, 100},
        {"one piece, long", 1500, 1000, 100},
        {"several pieces, whole", several, several, 65536},
        {"several pieces, whole, in odd reads", several, several, 70001},
        {"several pieces, short by one", several - 1, several, 65536},
        {"several pieces, short in the first", 1000, several, 65536},
        {"several pieces, long by one", several + 1, several, 65536},
        {"read fails in the second piece", (1 << 20) + 5, several, 65536, true},
        {"read fails at the last byte", several, several, 65536, true},
        {"no thread to read ahead", several, several, 65536, false, 1},
    };
    for (const auto& c : cases) {
        const bool whole = c.actual == c.declared && !c.fails && c.threads < 0;
        const std::string content = pattern(c.actual);
        std::promise<Captured> seen;
        FakePhone phone([&](net::Conn& conn) {
            seen.set_value(readRequest(conn));
            (void)conn.writeAll("HTTP/1.1 204 No Content\r\n\r\n");
        });
        TextReader body(content, c.piece, c.fails);
        auto request = http::newRequest("http://127.0.0.1:" + std::to_string(phone.port()) + "/x",
                                        static_cast<std::int64_t>(c.declared), body, {});
        ASSERT_TRUE(request) << request.error().text;
        CancelToken token;
        Result<http::Answer> answer = Error{ErrorKind::local, "not run"};
        {
            std::optional<envio::testing::RefuseThreads> refused;
            if (c.threads >= 0) refused.emplace(c.threads);
            answer = http::exchange(*request, token, {}, kAnswerLimit);
        }
        EXPECT_EQ(static_cast<bool>(answer), whole) << c.why;
        std::future<Captured> got = seen.get_future();
        ASSERT_EQ(got.wait_for(5s), std::future_status::ready) << c.why;
        const std::string received = got.get().body;
        if (whole) {
            EXPECT_TRUE(received == content)
                << c.why << ": body differs, " << received.size() << " bytes";
        } else {
            EXPECT_LT(received.size(), c.declared) << c.why;
        }
    }
}

// A file that another program changes while it is sent, after its size was taken: one that grew
// or shrank fails with the interruption message, and the phone, which records what it got, never
// has the whole declared length. The phone changes the file once it has the head and before it
// reads the body, which is larger than the socket buffers can hold.
TEST_F(Upload, FileChangingWhileSent) {
    constexpr std::uintmax_t size = 64 << 20;
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> change;
        std::string expected;
        bool whole;  // whether the phone got the whole declared length
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const fs::path&) {}, "ok:", true},
        {"grown by one byte",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << 'x'; },
         "interrupted", false},
        {"shrunk by half", [](const fs::path& p) { fs::resize_file(p, size / 2); },
         "interrupted", false},
    };
    for (const auto& c : cases) {
        const std::string path = sizedFile("g.bin", size);
        std::promise<std::uintmax_t> received;
        FakePhone phone([&](net::Conn& conn) {
            Captured request = readRequest(conn, false);
            c.change(fromUtf8(path));
            std::uintmax_t got = request.body.size();
            char buffer[65536];
            while (got < size) {
                auto n = conn.read(buffer);
                if (!n || *n == 0) break;
                got += *n;
            }
            received.set_value(got);
            if (got == size) (void)conn.writeAll("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        });
        CancelToken token;
        EXPECT_EQ(outcome(send(destination(phone.port()), token, path, {})), c.expected) << c.why;
        std::future<std::uintmax_t> got = received.get_future();
        ASSERT_EQ(got.wait_for(5s), std::future_status::ready) << c.why;
        EXPECT_EQ(got.get() == size, c.whole) << c.why;
    }
}

#ifdef __linux__
// A phone of plain system sockets that answers one request and reports how many segments with
// data it took, as the system counted them on the accepted connection.
class SegmentCountingPhone {
public:
    SegmentCountingPhone() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length), 0);
        port_ = ntohs(a.sin_port);
        served_ = std::async(std::launch::async, [this] { return serve(); });
    }
    ~SegmentCountingPhone() {
        // Shut down, as close() would not end a waiting accept.
        ::shutdown(listener_, SHUT_RDWR);
        if (served_.valid()) served_.wait();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // The data segments of the request, or none when no whole request came.
    std::optional<unsigned> segments() {
        if (served_.wait_for(10s) != std::future_status::ready) return std::nullopt;
        return served_.get();
    }

private:
    std::optional<unsigned> serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string all;
        char buffer[65536];
        std::size_t end = std::string::npos, want = 0;
        for (;;) {
            if (end == std::string::npos && (end = all.find("\r\n\r\n")) != std::string::npos) {
                const auto at = all.find("Content-Length: ");
                want = end + 4 + std::stoull(all.substr(at + 16));
            }
            if (end != std::string::npos && all.size() >= want) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        tcp_info info{};
        socklen_t length = sizeof info;
        const bool counted = getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
        constexpr std::string_view ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        (void)::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
        ::close(fd);
        if (!counted || end == std::string::npos || all.size() < want) return std::nullopt;
        return info.tcpi_data_segs_in;
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::future<std::optional<unsigned>> served_;
};

// A small file's head and body leave in one write: on loopback, whose segments hold 64 KiB, the
// phone takes the whole request in one segment. Two writes would be two segments, the second
// one a round trip late wherever acknowledgements are delayed.
TEST_F(Upload, SmallRequestInOneSegment) {
    for (std::size_t size : {std::size_t{1}, std::size_t{10000}, std::size_t{30000}}) {
        SegmentCountingPhone phone;
        CancelToken token;
        auto r = send(destination(phone.port()), token, file("a.bin", pattern(size)), {});
        EXPECT_EQ(outcome(r), "ok:ok") << size;
        EXPECT_EQ(phone.segments(), 1u) << size << " bytes";
    }
}
#endif

}  // namespace
}  // namespace envio
