// Inside the socket layer: one non-blocking system socket with a wake-up signal, so that a wait
// for it ends at its deadline, when the deadline changes, or when another thread closes it. Waits
// are level-triggered polls (poll, WSAPoll) of the socket and the wake-up signal together. The
// platform halves are socket_posix.cpp and socket_win.cpp; socket.cpp builds the public API on it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/socket.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace envio::net {

#ifdef _WIN32
using Handle = SOCKET;
inline const Handle kInvalidHandle = INVALID_SOCKET;
#else
using Handle = int;
inline const Handle kInvalidHandle = -1;
#endif

// The calling thread's last socket error code, the platform's words for a code, and what kind
// of failure it is.
int lastError();
std::string errorText(int code);
ErrorKind errorKind(int code);
bool wouldBlock(int code);
bool interrupted(int code);
// Errors of one incoming connection that died before it was accepted: the listener is fine.
bool abortedConnection(int code);
bool notConnected(int code);

// "a.b.c.d:port"
std::string addressText(const sockaddr_in& address);

inline constexpr std::string_view kTimeout = "i/o timeout";
inline constexpr std::string_view kClosed = "use of closed network connection";

// "op where: what", as every socket error reads.
Error ioError(ErrorKind kind, std::string_view op, std::string_view where, std::string_view what);
// The same with the system's words and kind for `code`.
Error ioError(std::string_view op, std::string_view where, int code);
// "call: " and the system's words for `code`, for a call that concerns no peer.
Error systemError(std::string_view call, int code);

class Socket {
public:
    // A new socket of the given type, already non-blocking.
    static Result<std::unique_ptr<Socket>> create(int family, int type, int protocol);
    // Takes over a socket returned by accept.
    static Result<std::unique_ptr<Socket>> adopt(Handle handle);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Handle handle() const { return handle_; }

    enum class Want { read, write, either };
    // Blocks until the socket may be ready as wanted, then returns no error; callers retry their
    // call, which may still find nothing to do. Fails at the deadline and after close.
    Result<> wait(Want want, std::string_view op, std::string_view where);

    void setDeadline(Deadline deadline);
    void close();
    bool closed() const;

    // The outcome of a non-blocking connect: none while it is under way, else 0 or the error.
    std::optional<int> connectOutcome();

private:
    explicit Socket(Handle handle);
    Result<> openWaker();
    void wake();
    void drainWaker();
    static int pollSockets(pollfd* fds, int count, int timeoutMs);
    // One poll of the socket and the wake-up signal, with a timeout in milliseconds (-1: none).
    // Returns false on failure.
    bool waitOnce(Want want, int timeoutMs);

    Handle handle_;
    mutable std::mutex mutex_;
    Deadline deadline_ = kNoDeadline;
    bool closed_ = false;
    // Written to by wake(), watched beside the socket by every wait.
#ifdef _WIN32
    SOCKET waker_ = INVALID_SOCKET;  // a UDP socket on loopback, connected to itself
#else
    int waker_ = -1;  // an eventfd
#endif
};

}  // namespace envio::net
