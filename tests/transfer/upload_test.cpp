#include "transfer/upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/thread.hpp"
#include "transfer/destination.hpp"
#include "transfer/outcome.hpp"
#include "transfer/fake_phone.hpp"
#include "transfer/gzip.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/tcp.h>
#endif

namespace envio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::Clock;
using testing::answering;
using testing::outcome;
using testing::Captured;
using testing::FakePhone;
using testing::readRequest;

using testing::kRoute;
using testing::kSession;

std::string utf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

fs::path fromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
}

using testing::gzipped;

// ---- the phone's side ---------------------------------------------------------------------------

void drain(net::Conn& conn) {
    conn.setDeadline(Clock::now() + 10s);
    char buffer[65536];
    for (;;) {
        auto got = conn.read(buffer);
        if (!got || *got == 0) return;
    }
}

// Once the phone has answered a request of the test's own, it has accepted every connection made
// before it: it takes them in order, one at a time.
void probe(const FakePhone& phone) {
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
