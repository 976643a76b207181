// An upload receiver for the benchmarks: reads each request's head, answers an Expect:
// 100-continue, discards the declared body, adds its size to `received` and answers 200. Serves
// one connection at a time until the listener is closed. `bodyDone` runs as each body is complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket.hpp"
#include "request_head.hpp"
#include "transfer/target.hpp"

namespace envio::bench {

inline void sink(net::Listener& listener, std::atomic<std::int64_t>& received,
                 const std::function<void()>& bodyDone = {}) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        auto c = listener.accept();
        if (!c) return;
        net::Conn& conn = **c;
        std::string head;
        std::size_t end;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            auto got = conn.read(buffer);
            if (!got || *got == 0) break;
            head.append(buffer.data(), *got);
        }
        if (end == std::string::npos) continue;
        auto body = static_cast<std::int64_t>(head.size() - end - 4);
        const RequestHead request = parseHead(std::string_view(head).substr(0, end));
        if (request.expectsContinue) (void)conn.writeAll(kContinue);
        while (body < request.length) {
            auto got = conn.read(buffer);
            if (!got || *got == 0) break;
            body += static_cast<std::int64_t>(*got);
        }
        received += body;
        if (bodyDone) bodyDone();
        (void)conn.writeAll(kOk);
        conn.close();
    }
}

// A destination on loopback `port` for files with `extensions`, as the benchmarks offer it.
inline std::shared_ptr<target> benchDestination(int port, std::string extensions,
                                                std::int64_t maxBytes) {
    auto t = std::make_shared<target>();
    t->Version = 1;
    t->Type = "target";
    t->Device = "bench";
    t->Name = "bench";
    t->Extensions = std::move(extensions);
    t->Port = port;
    t->Route = "0123abcd-0000-4000-8000-00000000beef";
    t->Session = "fedcba98-7654-4321-8000-0123456789ab";
    t->MaxBytes = maxBytes;
    return t;
}

}  // namespace envio::bench
