// An upload server on loopback that stands in for the phone in tests: it reads each request and
// answers as the test says.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/socket.hpp"

namespace envio::testing {

using namespace std::chrono_literals;
using net::Clock;

struct Captured {
    std::string head;
    std::string body;
};

// Reads one request: the head, then as many body bytes as it declares (fewer if it ends first).
inline Captured readRequest(net::Conn& conn, bool withBody = true) {
    Captured c;
    std::string all;
    char buffer[65536];
    std::size_t headEnd;
    while ((headEnd = all.find("\r\n\r\n")) == std::string::npos) {
        auto got = conn.read(buffer);
        if (!got || *got == 0) return c;
        all.append(buffer, *got);
    }
    c.head = all.substr(0, headEnd + 4);
    c.body = all.substr(headEnd + 4);
    if (!withBody) return c;
    const auto at = c.head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoull(c.head.substr(at + 16));
    while (c.body.size() < length) {
        auto got = conn.read(buffer);
        if (!got || *got == 0) break;
        c.body.append(buffer, *got);
    }
    return c;
}

// An upload server on loopback that serves each connection with `serve`, one at a time.
class FakePhone {
public:
    // A serve function that also tells the test how far it has got, or waits for the test's end.
    using Serve = std::function<void(net::Conn&, FakePhone&)>;

    explicit FakePhone(std::function<void(net::Conn&)> serve)
        : FakePhone(Serve([serve = std::move(serve)](net::Conn& conn, FakePhone&) { serve(conn); })) {}
    explicit FakePhone(Serve serve) {
        auto l = net::Listener::listen4();
        EXPECT_TRUE(l) << l.error().text;
        listener_ = std::move(*l);
        thread_ = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                auto c = listener_->accept();
                if (!c) return;
                {
                    std::lock_guard lock(mutex_);
                    current_ = *c;
                }
                ++accepted_;
                (*c)->setDeadline(Clock::now() + 30s);
                serve(**c, *this);
                (*c)->close();
            }
        });
    }
    ~FakePhone() {
        listener_->close();
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            changed_.notify_all();
            if (current_) current_->close();
        }
        thread_.join();
    }
    std::uint16_t port() const { return listener_->port(); }
    int accepted() const { return accepted_; }

    // Serve functions: marks a point the test waits for (a request read, an answer written).
    void reached() {
        std::lock_guard lock(mutex_);
        ++reached_;
        changed_.notify_all();
    }
    // Keeps the connection open without reading it, until the test lets go of the phone.
    void hold() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ending_; });
    }
    // The test: waits until reached() has been called `count` times in all.
    bool waitReached(int count = 1, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return reached_ >= count; });
    }

private:
    std::unique_ptr<net::Listener> listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<net::Conn> current_;
    bool ending_ = false;
    int reached_ = 0;
    std::atomic<int> accepted_{0};
};

// Reads the whole request into `captured`, then writes `answer`.
inline std::function<void(net::Conn&)> answering(std::string answer, Captured* captured = nullptr) {
    return [answer = std::move(answer), captured](net::Conn& conn) {
        Captured c = readRequest(conn);
        if (captured) *captured = c;
        // A client that has gone shows in its own outcome, which is what the tests check.
        (void)conn.writeAll(answer);
    };
}

}  // namespace envio::testing
