// TCP over IPv4 or IPv6, the same on POSIX and Winsock.
//
// A connection is shared (std::shared_ptr): the thread that reads and writes it, a thread that
// closes it (the disconnect button) and a thread that asks for its remote end may all hold it.
// One thread at a time reads or writes; close, setDeadline and remote may be called from any
// thread at any time. The descriptor itself is released only when the last owner lets go, so no
// thread can ever use a descriptor number that the system has handed out again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/stop.hpp"
#include "net/address.hpp"

namespace envio::net {

using Clock = std::chrono::steady_clock;
// An absolute time for pending and future I/O; the zero time point means none.
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline{};

class Socket;

class Conn {
public:
    explicit Conn(std::unique_ptr<Socket> socket);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Waits until something has arrived; returns how much was placed in `buffer`, 0 at the end of
    // the peer's data. Fails at the deadline, on a network error, or at once after close.
    Result<std::size_t> read(std::span<char> buffer);
    // Writes all of `data`, or fails as read does.
    Result<> writeAll(std::string_view data);
    // Writes as much of `data` as the system takes without waiting: perhaps none.
    Result<std::size_t> writeNow(std::string_view data);
    // POSIX only, in net/send_file.hpp.
    friend Result<std::size_t> sendFile(Conn& conn, int fd, std::size_t count);

    // Bounds reads and writes already waiting as well as later ones.
    void setDeadline(Deadline deadline);
    // Idle time before the first probe, time between probes, probes before giving up. The count
    // is set where the system allows it; its absence is not an error.
    Result<> setKeepAlive(std::chrono::seconds idle, std::chrono::seconds interval, int count);
    // Whether each write leaves at once, without waiting for the acknowledgement of data still
    // in flight (TCP_NODELAY); false also when the system cannot tell.
    bool noDelay() const;

    // Any thread, any number of times: shuts the connection down (the peer sees its end) and makes
    // a read or write blocked in another thread fail at once.
    void close();
    bool closed() const;

    // The peer's end, fixed when the connection was made; none when the system could not tell,
    // as for a peer that was gone by then.
    const std::optional<Endpoint>& remote() const { return remote_; }
    // This end, fixed when the connection was made; its address's prefix length is not known.
    const Endpoint& local() const { return local_; }

private:
    std::unique_ptr<Socket> socket_;
    std::optional<Endpoint> remote_;
    std::string where_;  // the peer as error texts name it
    Endpoint local_;
};

class Listener {
public:
    // TCP on all local addresses of the family; port 0 lets the system choose. An IPv6
    // listener takes IPv6 only.
    static Result<std::unique_ptr<Listener>> listen(IpAddress::Family family,
                                                    std::uint16_t port = 0);
    static Result<std::unique_ptr<Listener>> listen4(std::uint16_t port = 0) {
        return listen(IpAddress::v4, port);
    }
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits for the next connection; fails for good once the listener is closed.
    Result<std::shared_ptr<Conn>> accept();
    // Any thread, any number of times; a pending accept fails at once.
    void close();

private:
    Listener(std::unique_ptr<Socket> socket, std::uint16_t port);
    std::unique_ptr<Socket> socket_;
    std::uint16_t port_;
};

// Connects to `to`, giving up at the deadline, or at once when `stop` is requested (also before
// the call). Writes on the connection leave at once (noDelay): every connection the program makes
// carries an upload, whose short last segment would otherwise wait a round trip for the
// acknowledgement of the one before.
Result<std::shared_ptr<Conn>> connect(const Endpoint& to, Deadline deadline, StopToken stop = {});
// The same to an IPv4 "host" (dotted address) and port.
Result<std::shared_ptr<Conn>> connect4(std::string_view host, std::uint16_t port,
                                       Deadline deadline, StopToken stop = {});

}  // namespace envio::net
