#include "transfer/upload.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "transfer/destination.hpp"
#include "transfer/outcome.hpp"
#include "transfer/fake_phone.hpp"
#include "transfer/gzip.hpp"
#include "transfer/upload_fixture.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace envio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::Clock;
using testing::answering;
using testing::Captured;
using testing::drain;
using testing::FakePhone;
using testing::gzipped;
using testing::outcome;
using testing::pattern;
using testing::probe;
using testing::readRequest;
using testing::Upload;
using testing::utf8;

// Each refused file gets its own verdict and never opens a connection; files that pass reach
// the phone.
TEST_F(Upload, LocalChecks) {
    FakePhone phone(answering("HTTP/1.1 204 No Content\r\n\r\n"));
    const std::string folder = utf8(dir / "pasta.mp3");
    fs::create_directory(folder);
    const std::string format = "format";
    const std::string size = "size";
    struct Case {
        const char* why;
        std::string path, extensions;
        std::int64_t maxBytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"upper-case extension", file("song.MP3", "abc"), ".mp3", 1000, "ok:"},
        {"last dot decides", file("archive.tar.gz", "abc"), ".gz", 1000, "ok:"},
        {"only the last extension", file("archive2.tar.gz", "abc"), ".tar", 1000, format},
        {"no dot", file("semponto", "abc"), ".mp3", 1000, format},
        {"dot at the end", file("termina.", "abc"), ".mp3", 1000, format},
        {"name that is only an extension", file(".zip", "abc"), ".zip", 1000, "ok:"},
        {"prefix of an entry", file("x.mp", "abc"), ".mp3,.wav", 1000, format},
        {"entry is a prefix", file("x.mp3x", "abc"), ".mp3,.wav", 1000, format},
        {"second entry", file("x.wav", "abc"), ".mp3,.wav", 1000, "ok:"},
        {"empty file", file("vazio.mp3", ""), ".mp3", 1000, size},
        {"folder", folder, ".mp3", 1000, size},
        {"exactly the limit", file("mil.bin", pattern(1000)), ".bin", 1000, "ok:"},
        {"one byte above", file("mil1.bin", pattern(1001)), ".bin", 1000, size},
        {"ceiling above MaxBytes", sizedFile("grande.bin", (1ull << 31) + 1), ".bin",
         (std::int64_t{1} << 31) + 5, size},
        {"largest MaxBytes", sizedFile("grande2.bin", (1ull << 31) + 1), ".bin",
         INT64_MAX, size},
        {"format tested before opening", utf8(dir / "nada.txt"), ".mp3", 1000, format},
    };
    int reached = 0;
    for (const auto& c : cases) {
        const int before = phone.accepted();
        CancelToken token;
        auto r = send(destination(phone.port(), c.extensions, c.maxBytes), token, c.path, {});
        EXPECT_EQ(outcome(r), c.expected) << c.why;
        if (c.expected == "ok:") ++reached;
        if (c.expected != "ok:") {
            EXPECT_EQ(phone.accepted(), before) << c.why << ": connected";
        }
    }
    EXPECT_EQ(phone.accepted(), reached);

    // The platform's open error, unchanged.
    const std::string missing = utf8(dir / "não há.mp3");
    CancelToken token;
    auto r = send(destination(phone.port()), token, missing, {});
    ASSERT_FALSE(r);
    const std::string prefix = "open " + missing + ": ";
    EXPECT_EQ(r.error().text.substr(0, prefix.size()), prefix) << r.error().text;
    EXPECT_EQ(phone.accepted(), reached);

    // A record without a usable remote end.
    target t = destination(phone.port());
    t.peer = nullptr;
    r = send(t, token, file("ok.mp3", "abc"), {});
    EXPECT_EQ(outcome(r), "no remote end");
}

TEST_F(Upload, AlreadyCancelledTokenKeepsLocalMessagesAndSendsNothing) {
    FakePhone phone(answering("HTTP/1.1 204 No Content\r\n\r\n"));
    CancelToken token;
    token.cancel();
    EXPECT_EQ(outcome(send(destination(phone.port()), token, file("a.txt", "x"), {})), "format");
    EXPECT_EQ(outcome(send(destination(phone.port()), token, file("b.mp3", ""), {})), "size");
    std::vector<Progress> reports;
    EXPECT_EQ(outcome(send(destination(phone.port()), token, file("c.mp3", "abc"),
                           [&](const Progress& p) { reports.push_back(p); })),
              "interrupted");
    // The size alone: nothing was taken.
    EXPECT_EQ(reports, (std::vector<Progress>{{0, 3}}));
    probe(phone);
    EXPECT_EQ(phone.accepted(), 1) << "an upload connected";
}

std::string chunked(const std::vector<std::string>& chunks) {
    std::string s;
    char size[32];
    for (const auto& c : chunks) {
        std::snprintf(size, sizeof size, "%zx\r\n", c.size());
        s += size + c + "\r\n";
    }
    return s + "0\r\n\r\n";
}

TEST_F(Upload, Answers) {
    const std::string big(10000, 'a');
    const std::string first4096 = big.substr(0, 4096);
    const std::string text = "Arquivo recebido: livro.pdf\n";
    const std::string zipped = gzipped(text);
    struct Case {
        const char* why;
        std::string answer, expected;
    };
    const std::vector<Case> cases = {
        {"204 empty", "HTTP/1.1 204 No Content\r\n\r\n", "ok:"},
        {"200 with body", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ngravado", "ok:gravado"},
        {"body not trimmed", "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\n ok \n", "ok: ok \n"},
        {"302 not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 5\r\n\r\nmoved",
         "refused 302: moved"},
        {"413 with empty body", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n",
         "refused 413: "},
        {"10000 bytes, success", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + big,
         "ok:" + first4096},
        {"10000 bytes, refusal", "HTTP/1.1 500 Oops\r\nContent-Length: 10000\r\n\r\n" + big,
         "refused 500: " + first4096},
        {"10000 bytes until close", "HTTP/1.1 200 OK\r\n\r\n" + big, "ok:" + first4096},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                     std::to_string(zipped.size()) + "\r\n\r\n" + zipped, "ok:" + text},
        {"gzip in chunks", "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nTransfer-Encoding: chunked\r\n\r\n" +
                               chunked({zipped.substr(0, 7), zipped.substr(7)}), "ok:" + text},
        {"gzip bigger than the limit",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzipped(big), "ok:" + first4096},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked({"gra", "va", "do"}),
         "ok:gravado"},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok:ok"},
        {"HTTP/1.0 until close", "HTTP/1.0 200 OK\r\n\r\nfim", "ok:fim"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "error:unexpected EOF"},
        {"closed without an answer", "", "interrupted"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "interrupted"},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Len", "interrupted"},
    };
    for (const auto& c : cases) {
        FakePhone phone(answering(c.answer));
        CancelToken token;
        auto r = send(destination(phone.port()), token, file("a.mp3", pattern(3000)), {});
        EXPECT_EQ(outcome(r), c.expected) << c.why;
    }
}

// The phone refuses before the body has arrived and never reads it: its answer is the result. A
// client that wrote the whole body before reading would wait here until its deadline.
TEST_F(Upload, EarlyAnswerDuringBody) {
    FakePhone phone([](net::Conn& conn, FakePhone& self) {
        readRequest(conn, false);
        (void)conn.writeAll("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
                      "grande demais");
        self.hold();
    });
    CancelToken token;
    const auto start = Clock::now();
    auto r = send(destination(phone.port()), token, sizedFile("a.bin", 64 << 20), {},
                  http::Timeouts{8000ms, 5000ms});
    EXPECT_EQ(outcome(r), "refused 413: grande demais");
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(Upload, ConnectionProblems) {
    // Reset in the middle of the body: the phone reads a little, then drops the connection with
    // data unread.
    {
        FakePhone phone([](net::Conn& conn) {
            char buffer[1000];
            (void)conn.read(buffer);
        });
        CancelToken token;
        auto r = send(destination(phone.port()), token, sizedFile("reset.bin", 64 << 20), {});
        EXPECT_EQ(outcome(r), "interrupted");
    }
    // Nothing listening.
    std::uint16_t freePort;
    {
        auto l = net::Listener::listen4();
        ASSERT_TRUE(l);
        freePort = (*l)->port();
    }
    CancelToken token;
    auto start = Clock::now();
    auto r = send(destination(freePort), token, file("a.mp3", "abc"), {});
    EXPECT_EQ(outcome(r), "interrupted");
    EXPECT_LT(Clock::now() - start, 4s);

    // Accepted, never answered: the overall deadline (short here) ends it.
    FakePhone silent([](net::Conn& conn) {
        readRequest(conn);
        drain(conn);
    });
    start = Clock::now();
    r = send(destination(silent.port()), token, file("b.mp3", "abc"), {},
             http::Timeouts{8000ms, 300ms});
    EXPECT_EQ(outcome(r), "interrupted");
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_LT(Clock::now() - start, 2s);
}

// Cancelling from another thread ends the upload within 100 ms, whatever it is waiting for.
TEST_F(Upload, CancelFromAnotherThread) {
    struct Case {
        const char* why;
        FakePhone::Serve serve;  // reached() once the upload has got as far as the phone can see
        // Time for what the upload does unseen before it waits where the case cancels it.
        std::chrono::milliseconds unseen;
        std::uintmax_t size;
        std::string expectedPrefix;
    };
    const std::vector<Case> cases = {
        // Unseen: the body filling the socket buffers, as the phone reads none of it.
        {"during the body",
         [](net::Conn& conn, FakePhone& self) {
             readRequest(conn, false);
             self.reached();
             self.hold();
         },
         100ms, 64 << 20, "interrupted"},
        {"waiting for the answer",
         [](net::Conn& conn, FakePhone& self) {
             readRequest(conn);
             self.reached();
             drain(conn);
         },
         0ms, 1000, "interrupted"},
        // Unseen: reading the answer's head. Its body is being read: the read error, unchanged.
        {"reading the answer's body",
         [](net::Conn& conn, FakePhone& self) {
             readRequest(conn);
             (void)conn.writeAll("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
             self.reached();
             drain(conn);
         },
         100ms, 1000, "error:read 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        auto phone = std::make_unique<FakePhone>(c.serve);
        CancelToken token;
        auto path = sizedFile("c.bin", c.size);
        auto pending = std::async(std::launch::async, [&, port = phone->port()] {
            return outcome(send(destination(port), token, path, {}));
        });
        EXPECT_TRUE(phone->waitReached()) << c.why;
        EXPECT_EQ(pending.wait_for(c.unseen), std::future_status::timeout) << c.why << ": ended by itself";
        token.cancel();
        if (pending.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << c.why << ": the upload still runs 5 s after cancel";
            // The phone's end closes the connection, which frees the upload so the test can go on.
            phone.reset();
            pending.wait();
            continue;
        }
        // Within 5 s, well before the 8 s connect limit or any other deadline could end it: how
        // much sooner is the machine's business, not the cancel's.
        const std::string got = pending.get();
        EXPECT_EQ(got.substr(0, c.expectedPrefix.size()), c.expectedPrefix) << c.why << ": " << got;
    }
}

// A loopback listener that never accepts and whose queue is full, so that the next connection
// attempt waits: the system drops its SYN. Plain system sockets, to get a queue of length 0.
class FullListener {
public:
    FullListener() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 8; ++i) {
            auto c = net::connect4("127.0.0.1", port_, Clock::now() + 300ms);
            if (!c) {
                full_ = c.error().text.find("timeout") != std::string::npos;
                return;
            }
            held_.push_back(*c);
        }
    }
    ~FullListener() {
#ifdef _WIN32
        closesocket(fd_);
#else
        ::close(fd_);
#endif
    }
    bool full() const { return full_; }
    std::uint16_t port() const { return port_; }

private:
#ifdef _WIN32
    SOCKET fd_;
#else
    int fd_;
#endif
    std::uint16_t port_ = 0;
    bool full_ = false;
    std::vector<std::shared_ptr<net::Conn>> held_;
};

TEST_F(Upload, CancelDuringConnect) {
    FullListener listener;
    if (!listener.full()) GTEST_SKIP() << "this system accepts every connection attempt on loopback";
    CancelToken token;
    const auto path = file("a.mp3", "abc");
    auto pending = std::async(std::launch::async, [&] {
        return outcome(send(destination(listener.port()), token, path, {}));
    });
    // Nothing shows that the attempt waits for its dropped SYN: it is given the time to.
    ASSERT_EQ(pending.wait_for(300ms), std::future_status::timeout) << "the connection was made";
    token.cancel();
    // The attempt's own limit is 8 s: ending within 5 s is the cancel's doing.
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << "the attempt still runs 5 s after cancel";
    EXPECT_EQ(pending.get(), "interrupted");
}

}  // namespace
}  // namespace envio
