#include "transfer/control_server.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/thread.hpp"
#include "net/interfaces.hpp"
#include "net/watch.hpp"

namespace envio {

namespace {

// Decodes, tests and delivers one line; false ends the connection.
bool handleLine(std::string_view line, const std::shared_ptr<net::Conn>& conn,
                const Deliver& deliver, const Refused& refused) {
    auto record = std::make_shared<target>();
    record->peer = conn;
    Verdict verdict = decodeTarget(line, *record);
    if (verdict) verdict = record->valid();
    if (!verdict) {
        if (refused) refused(verdict);
        return false;
    }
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

// Whether `address` is still one of the computer's; when the list cannot be read, it is assumed so.
bool stillHeld(const net::IpAddress& address) {
    auto listed = net::listInterfaces();
    if (!listed) return true;
    for (const net::Interface& i : *listed)
        for (const net::IpAddress& a : i.addresses)
            if (a.family == address.family && a.bytes == address.bytes) return true;
    return false;
}

// Ends a connection whose local address leaves the computer (a DHCP renewal, another Wi-Fi).
// Windows aborts such a connection itself; Linux, and so Wine, keeps it until keep-alive gives
// up minutes later, and until then every new connection of the phone would be turned away.
class EndWhenAddressGoes {
public:
    explicit EndWhenAddressGoes(net::Conn& conn) {
        auto watch = net::InterfaceWatch::open();
        if (!watch) return;  // keep-alive still ends it, later
        watch_ = std::move(*watch);
        if (auto started = startThread([this, &conn] { follow(conn); })) thread_ = std::move(*started);
    }
    ~EndWhenAddressGoes() {
        if (watch_) watch_->close();
        if (thread_.joinable()) thread_.join();
    }
    EndWhenAddressGoes(const EndWhenAddressGoes&) = delete;
    EndWhenAddressGoes& operator=(const EndWhenAddressGoes&) = delete;

private:
    void follow(net::Conn& conn) {
        while (watch_->wait()) {
            if (!stillHeld(conn.local().address)) {
                conn.close();
                return;
            }
        }
    }

    std::unique_ptr<net::InterfaceWatch> watch_;
    std::thread thread_;
};

}  // namespace

void closeConn(net::Conn& conn, const Deliver& deliver, AdmissionSlot& slot) {
    conn.close();
    deliver(nullptr);
    slot.giveBack();
}

void handleConn(const std::shared_ptr<net::Conn>& conn, const Deliver& deliver,
                AdmissionSlot& slot, ChannelTimings timings, const Refused& refused) {
    CloseOnExit closing{*conn, deliver, slot};
    conn->setDeadline(net::Clock::now() + timings.firstLine);
    // Without keep-alive a phone that vanished from the network would hold the channel for good.
    if (!conn->setKeepAlive(kKeepAliveIdle, kKeepAliveInterval, kKeepAliveProbes)) return;
    // Declared after `closing`, so it has stopped before the slot is given back.
    const EndWhenAddressGoes guard(*conn);
    if (!conn->writeAll(kGreeting)) return;

    std::array<char, kLineBufferSize> buffer;
    std::size_t filled = 0;   // bytes in buffer
    std::size_t scanned = 0;  // of which known to hold no line feed
    for (;;) {
        auto got = conn->read(std::span(buffer).subspan(filled));
        if (!got || *got == 0) {
            // End of input or a failed read: what came after the last line feed is a last line.
            if (filled > 0)
                handleLine(std::string_view(buffer.data(), filled), conn, deliver, refused);
            return;
        }
        filled += *got;
        std::size_t start = 0;
        while (const void* found = std::memchr(buffer.data() + scanned, '\n', filled - scanned)) {
            const std::size_t end = static_cast<const char*>(found) - buffer.data();
            std::string_view line(buffer.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!handleLine(line, conn, deliver, refused)) return;
            start = scanned = end + 1;
        }
        std::memmove(buffer.data(), buffer.data() + start, filled - start);
        filled -= start;
        scanned = filled;
        if (filled == buffer.size()) {  // overlong line: not handled at all
            if (refused) refused({Refusal::lineTooLong, kLineBufferSize - 1});
            return;
        }
    }
}

void serve(net::Listener& listener, Deliver deliver, ChannelTimings timings, Refused refused) {
    auto slot = std::make_shared<AdmissionSlot>();
    for (;;) {
        auto accepted = listener.accept();
        if (!accepted) return;
        std::shared_ptr<net::Conn> conn = std::move(*accepted);
        if (!slot->tryTake()) {
            conn->close();  // turned away without a byte
            continue;
        }
        const Result<> started = startDetached([conn, deliver, slot, timings, refused] {
            handleConn(conn, deliver, *slot, timings, refused);
        });
        // No thread for it: the phone sees its connection end, as after a failed greeting.
        if (!started) closeConn(*conn, deliver, *slot);
    }
}

}  // namespace envio
