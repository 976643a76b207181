#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "net/send_file.hpp"
#include "net/socket_sys.hpp"

namespace envio::net {

namespace {

// sendfile has no MSG_NOSIGNAL: while one runs, SIGPIPE is held back from this thread, and one
// that the call raised is taken away before it is let through again.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pendingBefore_ = pending();
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeld() {
        if (!pendingBefore_ && pending()) {
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    static bool pending() {
        sigset_t set;
        return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t pipe_, previous_;
    bool pendingBefore_ = false;
};

// sendfile's failures of the file it reads rather than of the socket it writes.
bool fileFault(int code) {
    return code == EIO || code == EINVAL || code == EOVERFLOW || code == ESPIPE || code == ENOSYS ||
           code == EBADF;
}

}  // namespace

int lastError() { return errno; }

std::string errorText(int code) { return std::generic_category().message(code); }

ErrorKind errorKind(int code) {
    switch (code) {
        case ECONNRESET: case EPIPE: case ECONNABORTED: return ErrorKind::reset;
        case ECONNREFUSED: return ErrorKind::refused;
        case ETIMEDOUT: return ErrorKind::timeout;
        default: return ErrorKind::system;
    }
}

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; }

bool interrupted(int code) { return code == EINTR; }

bool notConnected(int code) { return code == ENOTCONN; }

bool abortedConnection(int code) {
    // Linux hands errors already pending on a new connection to accept(); they concern that
    // connection only.
    switch (code) {
        case ECONNABORTED: case EPROTO: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
        case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case ENETDOWN:
            return true;
        default:
            return false;
    }
}

Result<> Socket::openWaker() {
    waker_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!waker_) return systemError("eventfd", errno);
    return {};
}

Result<std::unique_ptr<Socket>> Socket::create(int family, int type, int protocol) {
    const int h = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (h < 0) return systemError("socket", errno);
    std::unique_ptr<Socket> socket(new Socket(h));
    if (auto opened = socket->openWaker(); !opened) return opened.error();
    return socket;
}

Result<std::unique_ptr<Socket>> Socket::adopt(Handle handle) {
    std::unique_ptr<Socket> socket(new Socket(handle));
    const int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0 ||
        fcntl(handle, F_SETFD, FD_CLOEXEC) < 0)
        return systemError("fcntl", errno);
    if (auto opened = socket->openWaker(); !opened) return opened.error();
    return socket;
}

void Socket::raiseWaker() {
    const std::uint64_t one = 1;
    // A full counter already holds a wake-up; nothing is lost when this fails.
    [[maybe_unused]] auto ignored = ::write(waker_.get(), &one, sizeof one);
}

void Socket::drainWaker() {
    std::uint64_t count;
    [[maybe_unused]] auto ignored = ::read(waker_.get(), &count, sizeof count);
}

int Socket::pollSockets(pollfd* fds, int count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

Result<std::size_t> sendFile(Conn& conn, int fd, std::size_t count) {
    Socket& socket = *conn.socket_;
    const std::string& where = conn.where_;
    SigpipeHeld held;
    std::size_t sent = 0;
    while (sent < count) {
        if (socket.closed()) return ioError(ErrorKind::closed, "write", where, kClosed);
        const ssize_t n = ::sendfile(socket.handle(), fd, nullptr, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;  // the end of the file
        const int code = errno;
        if (socket.closed()) return ioError(ErrorKind::closed, "write", where, kClosed);
        if (interrupted(code)) continue;
        if (fileFault(code)) return Error{ErrorKind::local, errorText(code)};
        if (!wouldBlock(code)) return ioError("write", where, code);
        if (auto ready = socket.wait(Socket::Want::write, "write", where); !ready)
            return ready.error();
    }
    return sent;
}

Result<> Conn::setKeepAlive(std::chrono::seconds idle, std::chrono::seconds interval, int count) {
    const int h = socket_->handle();
    const int on = 1;
    const int idleS = static_cast<int>(idle.count());
    const int intervalS = static_cast<int>(interval.count());
    if (setsockopt(h, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(h, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) != 0 ||
        setsockopt(h, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) != 0 ||
        setsockopt(h, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
        return ioError("keep-alive", where_, errno);
    return {};
}

}  // namespace envio::net
