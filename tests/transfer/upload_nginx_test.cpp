// send against a real HTTP server: nginx, started by the test on loopback with a configuration of
// its own in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/socket.hpp"
#include "transfer/destination.hpp"
#include "transfer/outcome.hpp"
#include "transfer/upload.hpp"

extern char** environ;

namespace envio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::Clock;
using testing::outcome;

const std::string kAccepts = "00000000-0000-4000-8000-000000000001";
const std::string kSmall = "00000000-0000-4000-8000-000000000002";
const std::string kMoved = "00000000-0000-4000-8000-000000000003";
const std::string kZipped = "00000000-0000-4000-8000-000000000004";
const std::string kStored = "00000000-0000-4000-8000-000000000005";

// Half of a receipt longer than the 4096 bytes read; nginx takes at most 4 KiB in one parameter.
std::string halfText() {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += "linha " + std::to_string(i) + " do recibo; ";
    return text;
}

std::string longText() { return halfText() + halfText(); }

class Nginx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
        for (const char* c : candidates)
            if (fs::exists(c)) binary = c;
        ASSERT_FALSE(binary.empty()) << "nginx is not installed (tools/setup installs nginx-light)";
        dir = fs::temp_directory_path() / ("envio-nginx-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        {
            auto l = net::Listener::listen4();
            ASSERT_TRUE(l);
            port = (*l)->port();
        }
        const std::string d = dir.string();
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log off;\n  default_type text/plain;\n"
            << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
            << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
            << "  scgi_temp_path " << d << "/scgi;\n"
            << "  server {\n    listen 127.0.0.1:" << port << ";\n    client_max_body_size 256m;\n"
            << "    location = /" << kAccepts << "/upload { return 200 \"Arquivo recebido.\\n\"; }\n"
            << "    location = /" << kSmall << "/upload { client_max_body_size 1k; return 200 \"no\"; }\n"
            // Passed on to the server itself: nginx first takes the whole body, unlike return.
            << "    location = /" << kStored << "/upload { proxy_pass http://127.0.0.1:" << port
            << "/stored; }\n    location = /stored { return 200 \"Guardado.\"; }\n"
            << "    location = /" << kMoved << "/upload { return 302 /elsewhere; }\n"
            << "    location = /" << kZipped << "/upload {\n      gzip on;\n      gzip_min_length 1;\n"
            << "      gzip_types text/plain;\n      set $half \"" << halfText() << "\";\n"
            << "      return 200 \"$half$half\";\n    }\n"
            << "  }\n}\n";
        const std::string conf = (dir / "nginx.conf").string();
        const std::string err = (dir / "error.log").string();
        std::vector<std::string> args = {binary, "-p", d, "-e", err, "-c", conf};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // nginx tells nothing of being ready but by taking connections: its port is polled.
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until) {
            if (net::connect4("127.0.0.1", port, Clock::now() + 1s)) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "nginx did not start; its log: " << std::ifstream(err).rdbuf();
    }
    static void TearDownTestSuite() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
        fs::remove_all(dir);
    }
    void SetUp() override {
        auto l = net::Listener::listen4();
        ASSERT_TRUE(l);
        control = std::move(*l);
        auto c = net::connect4("127.0.0.1", control->port(), Clock::now() + 5s);
        ASSERT_TRUE(c);
        peer = *c;
    }
    target destination(const std::string& route) const {
        target t = testing::destination(
            {.port = port, .extensions = ".pdf,.bin", .route = route, .maxBytes = kSizeCeiling});
        t.peer = peer;
        return t;
    }
    std::string sized(const std::string& name, std::uintmax_t size) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).close();
        fs::resize_file(p, size);
        return p.string();
    }

    static inline std::string binary;
    static inline fs::path dir;
    static inline std::uint16_t port = 0;
    static inline pid_t pid = 0;
    std::unique_ptr<net::Listener> control;
    std::shared_ptr<net::Conn> peer;
};

TEST_F(Nginx, Answers) {
    CancelToken token;
    EXPECT_EQ(outcome(send(destination(kAccepts), token, sized("a.pdf", 5000), {})),
              "ok:Arquivo recebido.\n");

    // nginx refuses by the declared length, before the body, and says so in a page of its own.
    auto r = outcome(send(destination(kSmall), token, sized("b.pdf", 64 << 20), {}));
    EXPECT_EQ(r.rfind("refused 413: <html>", 0), 0u) << r;
    EXPECT_NE(r.find("413 Request Entity Too Large"), std::string::npos) << r;

    r = outcome(send(destination(kMoved), token, sized("c.pdf", 10), {}));
    EXPECT_EQ(r.rfind("refused 302: <html>", 0), 0u) << r;
    EXPECT_NE(r.find("302 Found"), std::string::npos) << r;

    EXPECT_EQ(outcome(send(destination(kZipped), token, sized("d.pdf", 10), {})),
              "ok:" + longText().substr(0, 4096));
}

// The gzip location really compresses: read its head with the same parser.
TEST_F(Nginx, ZippedLocationSendsGzip) {
    auto c = net::connect4("127.0.0.1", port, Clock::now() + 5s);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->writeAll("POST /" + kZipped + "/upload HTTP/1.1\r\nHost: x\r\n"
                                "Accept-Encoding: gzip\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    struct ConnSource : http::Source {
        net::Conn& conn;
        explicit ConnSource(net::Conn& c) : conn(c) {}
        Result<std::size_t> read(std::span<char> b) override { return conn.read(b); }
    } source(**c);
    (*c)->setDeadline(Clock::now() + 5s);
    http::AnswerReader reader(source);
    auto head = reader.readHead();
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_TRUE(head->gzip);
    EXPECT_EQ(head->framing, http::Framing::chunked);
}

TEST_F(Nginx, LargeUploadWithProgress) {
    CancelToken token;
    std::vector<Progress> reports;
    auto r = send(destination(kStored), token, sized("big.bin", 100 << 20),
                  [&](const Progress& p) { reports.push_back(p); });
    EXPECT_EQ(outcome(r), "ok:Guardado.");
    // The size, then each percentage once.
    ASSERT_EQ(reports.size(), 101u);
    EXPECT_EQ(reports.front(), (Progress{0, 100 << 20}));
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(reports[i].percent(), i);
    EXPECT_EQ(reports.back(), (Progress{100 << 20, 100 << 20}));
}

}  // namespace
}  // namespace envio
