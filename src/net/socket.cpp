#include "net/socket.hpp"

#include <algorithm>
#include <climits>

#include "net/socket_sys.hpp"

namespace envio::net {

namespace {

int millisecondsUntil(Deadline deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// "tcp4" or "tcp6", as the socket layer's error texts name the network.
std::string tcp(IpAddress::Family family) { return family == IpAddress::v4 ? "tcp4" : "tcp6"; }

}  // namespace

Error ioError(ErrorKind kind, std::string_view op, std::string_view where, std::string_view what) {
    std::string text(op);
    if (!where.empty()) {
        text += ' ';
        text += where;
    }
    text += ": ";
    text += what;
    return Error{kind, std::move(text)};
}

Error ioError(std::string_view op, std::string_view where, int code) {
    return ioError(errorKind(code), op, where, errorText(code));
}

Error systemError(std::string_view call, int code) { return ioError(call, "", code); }

// The invariant, under mutex_: while some wait under way has not looked at the state since it
// last changed (unseen_ > 0), the wake-up signal stays raised. Such a wait may be in its poll or
// just about to enter it; either way the poll returns. Only the last of them to look lowers the
// signal, so the wait that looks first cannot take the wake-up from another. Once closed_ is set
// no wait polls again.
void Socket::wake() {
    ++changes_;
    unseen_ = waiting_;
    if (unseen_ > 0) raiseWaker();
}

Result<> Socket::wait(Want want, std::string_view op, std::string_view where) {
    std::unique_lock lock(mutex_);
    if (closed_) return ioError(ErrorKind::closed, op, where, kClosed);
    const Deadline deadline = deadline_;
    int timeoutMs = -1;
    if (deadline != kNoDeadline) {
        timeoutMs = millisecondsUntil(deadline);
        if (timeoutMs == 0) return ioError(ErrorKind::timeout, op, where, kTimeout);
    }
    const std::uint64_t seen = changes_;
    ++waiting_;
    lock.unlock();

    const short events = want == Want::read    ? POLLIN
                         : want == Want::write ? POLLOUT
                                               : POLLIN | POLLOUT;
    pollfd fds[2] = {{handle_.get(), events, 0}, {waker_.get(), POLLIN, 0}};
    const int polled = pollSockets(fds, 2, timeoutMs);
    const int code = polled < 0 ? lastError() : 0;

    lock.lock();
    --waiting_;
    const bool stale = changes_ != seen;
    if (stale) --unseen_;
    // The last wait to learn of a change lowers the signal, as does one woken when none needs it.
    if (unseen_ == 0 && (stale || (fds[1].revents & POLLIN))) drainWaker();
    if (polled < 0 && !interrupted(code)) return ioError(op, where, code);
    // The poll also ends on a wake-up or when its timeout passes; the caller's retry finds
    // nothing to do and waits again under the new state.
    if (closed_) return ioError(ErrorKind::closed, op, where, kClosed);
    if (deadline_ == deadline && deadline != kNoDeadline && Clock::now() >= deadline)
        return ioError(ErrorKind::timeout, op, where, kTimeout);
    return {};
}

std::optional<int> Socket::connectOutcome() {
    int code = 0;
    socklen_t length = sizeof code;
    if (getsockopt(handle_.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
        return lastError();
    if (code != 0) return code;
    sockaddr_storage peer{};
    length = sizeof peer;
    if (getpeername(handle_.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) return 0;
    const int failure = lastError();
    if (notConnected(failure)) return std::nullopt;
    return failure;
}

void Socket::setDeadline(Deadline deadline) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    wake();
}

void Socket::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Shut down, never close here: a bare close() neither wakes a reader blocked on the descriptor
    // nor keeps its number from being reused under that reader. The destructor releases it.
    ::shutdown(handle_.get(), kShutdownBoth);
    wake();
}

bool Socket::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

Conn::Conn(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket_->handle(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        remote_ = fromSockaddr(address);
    if (remote_) where_ = remote_->text();
    address = {};
    length = sizeof address;
    if (getsockname(socket_->handle(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        local_ = fromSockaddr(address).value_or(Endpoint{});
}

Conn::~Conn() = default;

Result<std::size_t> Conn::read(std::span<char> buffer) {
    const int length = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    for (;;) {
        if (socket_->closed()) return ioError(ErrorKind::closed, "read", where_, kClosed);
        const auto n = ::recv(socket_->handle(), buffer.data(), length, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        const int code = n < 0 ? lastError() : 0;
        // A close that overtook the call shut the socket down under it: the end of data or the
        // error that follows is the close's, not the peer's.
        if (socket_->closed()) return ioError(ErrorKind::closed, "read", where_, kClosed);
        if (n == 0) return std::size_t{0};
        if (interrupted(code)) continue;
        if (!wouldBlock(code)) return ioError("read", where_, code);
        if (auto ready = socket_->wait(Socket::Want::read, "read", where_); !ready)
            return ready.error();
    }
}

Result<> Conn::writeAll(std::string_view data) {
    while (!data.empty()) {
        if (socket_->closed()) return ioError(ErrorKind::closed, "write", where_, kClosed);
        const int length = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
        const auto n = ::send(socket_->handle(), data.data(), length, kSendFlags);
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int code = lastError();
        if (socket_->closed()) return ioError(ErrorKind::closed, "write", where_, kClosed);
        if (interrupted(code)) continue;
        if (!wouldBlock(code)) return ioError("write", where_, code);
        if (auto ready = socket_->wait(Socket::Want::write, "write", where_); !ready)
            return ready.error();
    }
    return {};
}

bool Conn::noDelay() const {
    OptionInt on = 0;
    socklen_t length = sizeof on;
    return getsockopt(socket_->handle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on),
                      &length) == 0 &&
           on != 0;
}

Result<std::size_t> Conn::writeNow(std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        if (socket_->closed()) return ioError(ErrorKind::closed, "write", where_, kClosed);
        const int length = static_cast<int>(std::min<std::size_t>(data.size() - written, INT_MAX));
        const auto n = ::send(socket_->handle(), data.data() + written, length, kSendFlags);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        const int code = lastError();
        if (socket_->closed()) return ioError(ErrorKind::closed, "write", where_, kClosed);
        if (interrupted(code)) continue;
        if (wouldBlock(code)) break;
        return ioError("write", where_, code);
    }
    return written;
}

void Conn::setDeadline(Deadline deadline) { socket_->setDeadline(deadline); }
void Conn::close() { socket_->close(); }
bool Conn::closed() const { return socket_->closed(); }

Listener::Listener(std::unique_ptr<Socket> socket, std::uint16_t port)
    : socket_(std::move(socket)), port_(port) {}

Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::listen(IpAddress::Family family, std::uint16_t port) {
    const bool v4 = family == IpAddress::v4;
    auto socket = Socket::create(v4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (!socket) return socket.error();
    const Handle h = (*socket)->handle();
    const std::string op = "listen " + tcp(family);
    const std::string where = ":" + std::to_string(port);
#ifndef _WIN32
    // Lets a fixed port be taken again at once after a restart. Not on Windows, where the option
    // would let another program take over a port that is in use.
    int on = 1;
    setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    if (!v4 && !setOption(h, IPPROTO_IPV6, IPV6_V6ONLY, OptionInt{1}))
        return ioError(op, where, lastError());
    sockaddr_storage address;
    // The unspecified address of the family: all local addresses.
    socklen_t length = toSockaddr(Endpoint{IpAddress{family}, port}, address);
    if (::bind(h, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return ioError(op, where, lastError());
    if (::listen(h, SOMAXCONN) != 0) return ioError(op, where, lastError());
    length = sizeof address;
    if (getsockname(h, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return ioError(op, where, lastError());
    const std::uint16_t bound = fromSockaddr(address).value_or(Endpoint{}).port;
    return std::unique_ptr<Listener>(new Listener(std::move(*socket), bound));
}

Result<std::shared_ptr<Conn>> Listener::accept() {
    const std::string where = ":" + std::to_string(port_);
    for (;;) {
        if (socket_->closed()) return ioError(ErrorKind::closed, "accept", where, kClosed);
        const Handle h = ::accept(socket_->handle(), nullptr, nullptr);
        if (h != kInvalidHandle) {
            auto adopted = Socket::adopt(h);
            if (!adopted) return adopted.error();
            return std::make_shared<Conn>(std::move(*adopted));
        }
        const int code = lastError();
        if (socket_->closed()) return ioError(ErrorKind::closed, "accept", where, kClosed);
        if (interrupted(code) || abortedConnection(code)) continue;
        if (!wouldBlock(code)) return ioError("accept", where, code);
        if (auto ready = socket_->wait(Socket::Want::read, "accept", where); !ready)
            return ready.error();
    }
}

void Listener::close() { socket_->close(); }

Result<std::shared_ptr<Conn>> connect(const Endpoint& to, Deadline deadline, StopToken stop) {
    const bool v4 = to.address.family == IpAddress::v4;
    const std::string op = "dial " + tcp(to.address.family);
    const std::string where = to.text();
    sockaddr_storage address;
    const socklen_t length = toSockaddr(to, address);
    auto socket = Socket::create(v4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (!socket) return socket.error();
    Socket& s = **socket;
    // Without it the connection is only slower.
    (void)setOption(s.handle(), IPPROTO_TCP, TCP_NODELAY, OptionInt{1});
    s.setDeadline(deadline);
    // Closing wakes the wait below; a stop already requested closes before the first attempt.
    StopCallback abort(std::move(stop), [&s] { s.close(); });
    if (s.closed()) return ioError(ErrorKind::closed, op, where, kClosed);
    if (::connect(s.handle(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int code = lastError();
        if (!wouldBlock(code)) return ioError(op, where, code);
        std::optional<int> outcome;
        while (!(outcome = s.connectOutcome())) {
            if (auto ready = s.wait(Socket::Want::write, op, where); !ready) return ready.error();
        }
        if (*outcome != 0) return ioError(op, where, *outcome);
    }
    s.setDeadline(kNoDeadline);
    return std::make_shared<Conn>(std::move(*socket));
}

Result<std::shared_ptr<Conn>> connect4(std::string_view host, std::uint16_t port,
                                       Deadline deadline, StopToken stop) {
    const std::optional<IpAddress> address = IpAddress::parse(host);
    if (!address || address->family != IpAddress::v4)
        return ioError(ErrorKind::local, "dial tcp4", std::string(host) + ":" + std::to_string(port),
                       "not an IPv4 address: " + std::string(host));
    return connect(Endpoint{*address, port}, deadline, std::move(stop));
}

}  // namespace envio::net
