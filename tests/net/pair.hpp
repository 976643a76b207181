// A connected pair over loopback: `client` dialled, `server` accepted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "net/socket.hpp"

namespace envio::testing {

// Listens on an IPv4 loopback port, dials it and then accepts, in one thread. This order works
// because the system completes the dial into the listener's queue before accept runs. Members die
// in reverse order, so the listener goes last.
struct Pair {
    std::unique_ptr<net::Listener> listener;
    std::shared_ptr<net::Conn> client;
    std::shared_ptr<net::Conn> server;

    Pair() {
        using namespace std::chrono_literals;
        auto l = net::Listener::listen4();
        EXPECT_TRUE(l) << l.error().text;
        listener = std::move(*l);
        auto c = net::connect4("127.0.0.1", listener->port(), net::Clock::now() + 5s);
        EXPECT_TRUE(c) << c.error().text;
        client = std::move(*c);
        auto s = listener->accept();
        EXPECT_TRUE(s) << s.error().text;
        server = std::move(*s);
    }
};

}  // namespace envio::testing
