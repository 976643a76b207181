// The control channel: the phone connects, is greeted, and sends one target record per line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "net/socket.hpp"
#include "transfer/target.hpp"

namespace envio {

// A record that passed valid(), or none (nullptr) when the connection has ended.
using Deliver = std::function<void(std::shared_ptr<const target>)>;
// Why a line ended the connection, for a developer watching the channel: the phone is told
// nothing. Called on the connection task, before none is delivered.
using Refused = std::function<void(const Verdict&)>;

inline constexpr std::string_view kGreeting = "OK\n";
// A line and its line feed must fit: at most 4095 bytes come before the line feed.
inline constexpr std::size_t kLineBufferSize = 4096;
inline constexpr std::chrono::seconds kKeepAliveIdle{15};
inline constexpr std::chrono::seconds kKeepAliveInterval{15};
inline constexpr int kKeepAliveProbes = 9;

struct ChannelTimings {
    // From acceptance to the first valid line, greeting included.
    std::chrono::milliseconds firstLine{8000};
};

// At most one connection is served; the accept task takes the slot without waiting and the
// connection's closing step gives it back.
class AdmissionSlot {
public:
    bool tryTake() { return !taken_.test_and_set(std::memory_order_acquire); }
    void giveBack() { taken_.clear(std::memory_order_release); }

private:
    std::atomic_flag taken_;
};

// Accepts until accepting fails (normally: the listener was closed), serving each admitted
// connection on a task of its own. The listener is left open for its owner.
void serve(net::Listener& listener, Deliver deliver, ChannelTimings timings = {},
           Refused refused = {});

// Serves one admitted connection until it ends, then runs closeConn.
void handleConn(const std::shared_ptr<net::Conn>& conn, const Deliver& deliver,
                AdmissionSlot& slot, ChannelTimings timings = {}, const Refused& refused = {});

// Close, deliver none, give the slot back: in this order, so that the none of an ended
// connection is always delivered before any record of the next one.
void closeConn(net::Conn& conn, const Deliver& deliver, AdmissionSlot& slot);

}  // namespace envio
