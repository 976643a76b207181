#include "transfer/control_server.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/thread.hpp"

namespace envio {

namespace {

// Decodes, tests and delivers one line; false ends the connection.
bool handleLine(std::string_view line, const std::shared_ptr<net::Conn>& conn,
                const Deliver& deliver) {
    auto record = std::make_shared<target>();
    record->peer = conn;
    if (!decodeTarget(line, *record) || !record->valid()) return false;
    conn->setDeadline(net::kNoDeadline);
    deliver(std::move(record));
    return true;
}

// Runs closeConn however handleConn ends.
struct CloseOnExit {
    net::Conn& conn;
    const Deliver& deliver;
    AdmissionSlot& slot;
    ~CloseOnExit() { closeConn(conn, deliver, slot); }
};

}  // namespace

void closeConn(net::Conn& conn, const Deliver& deliver, AdmissionSlot& slot) {
    conn.close();
    deliver(nullptr);
    slot.giveBack();
}

void handleConn(const std::shared_ptr<net::Conn>& conn, const Deliver& deliver,
                AdmissionSlot& slot, ChannelTimings timings) {
    CloseOnExit closing{*conn, deliver, slot};
    conn->setDeadline(net::Clock::now() + timings.firstLine);
    // Without keep-alive a phone that vanished from the network would hold the channel for good.
    if (!conn->setKeepAlive(kKeepAliveIdle, kKeepAliveInterval, kKeepAliveProbes)) return;
    if (!conn->writeAll(kGreeting)) return;

    std::array<char, kLineBufferSize> buffer;
    std::size_t filled = 0;   // bytes in buffer
    std::size_t scanned = 0;  // of which known to hold no line feed
    for (;;) {
        auto got = conn->read(std::span(buffer).subspan(filled));
        if (!got || *got == 0) {
            // End of input or a failed read: what came after the last line feed is a last line.
            if (filled > 0) handleLine(std::string_view(buffer.data(), filled), conn, deliver);
            return;
        }
        filled += *got;
        std::size_t start = 0;
        while (const void* found = std::memchr(buffer.data() + scanned, '\n', filled - scanned)) {
            const std::size_t end = static_cast<const char*>(found) - buffer.data();
            std::string_view line(buffer.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!handleLine(line, conn, deliver)) return;
            start = scanned = end + 1;
        }
        std::memmove(buffer.data(), buffer.data() + start, filled - start);
        filled -= start;
        scanned = filled;
        if (filled == buffer.size()) return;  // overlong line: not handled at all
    }
}

void serve(net::Listener& listener, Deliver deliver, ChannelTimings timings) {
    auto slot = std::make_shared<AdmissionSlot>();
    for (;;) {
        auto accepted = listener.accept();
        if (!accepted) return;
        std::shared_ptr<net::Conn> conn = std::move(*accepted);
        if (!slot->tryTake()) {
            conn->close();  // turned away without a byte
            continue;
        }
        const Result<> started = startDetached(
            [conn, deliver, slot, timings] { handleConn(conn, deliver, *slot, timings); });
        // No thread for it: the phone sees its connection end, as after a failed greeting.
        if (!started) closeConn(*conn, deliver, *slot);
    }
}

}  // namespace envio
