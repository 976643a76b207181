// Inside the socket layer: one non-blocking system socket with a wake-up signal, so that a wait
// for it ends at its deadline, when the deadline changes, or when another thread closes it. Waits
// are level-triggered polls (poll, WSAPoll) of the socket and the wake-up signal together. The
// platform halves are socket_posix.cpp and socket_win.cpp; socket.cpp builds the public API on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_any.hpp"
#include "net/address.hpp"
#include "net/socket.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/unique_fd.hpp"
#endif

namespace envio::net {

#ifdef _WIN32
using Handle = SOCKET;
using unique_socket = unique_any<SOCKET, &::closesocket, INVALID_SOCKET>;
using OwnedHandle = unique_socket;
inline constexpr int kShutdownBoth = SD_BOTH;
// Winsock raises no signal for a peer that has gone.
inline constexpr int kSendFlags = 0;
#else
using Handle = int;
using OwnedHandle = unique_fd;
inline constexpr int kShutdownBoth = SHUT_RDWR;
// For every send and sendto: a peer that has gone must not raise SIGPIPE.
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#endif
inline const Handle kInvalidHandle = OwnedHandle::invalid();

// What integer socket options take.
#ifdef _WIN32
using OptionInt = DWORD;
#else
using OptionInt = int;
#endif

template <class T>
bool setOption(Handle h, int level, int name, const T& value) {
    return setsockopt(h, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

#ifdef _WIN32
// Winsock, started once for the process and left running.
Result<> startWinsock();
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

// `e` as the system takes it; the length of what was filled in.
socklen_t toSockaddr(const Endpoint& e, sockaddr_storage& out);
// An IPv4 or IPv6 socket address; none for other families.
std::optional<Endpoint> fromSockaddr(const sockaddr& in);
inline std::optional<Endpoint> fromSockaddr(const sockaddr_storage& in) {
    return fromSockaddr(reinterpret_cast<const sockaddr&>(in));
}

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
    Handle handle() const { return handle_.get(); }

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
    explicit Socket(Handle handle) : handle_(handle) {}
    Result<> openWaker();
    // Tells every wait under way that the state changed; mutex_ held.
    void wake();
    // The platform halves of the signal, with mutex_ held.
    void raiseWaker();
    void drainWaker();
    static int pollSockets(pollfd* fds, int count, int timeoutMs);

    // Released only by the destructor, when the last owner lets go: close() shuts down instead,
    // so no waiter can find its number handed out again.
    OwnedHandle handle_;
    mutable std::mutex mutex_;
    Deadline deadline_ = kNoDeadline;
    bool closed_ = false;
    std::uint64_t changes_ = 0;  // of deadline_ and closed_
    int waiting_ = 0;            // waits under way
    int unseen_ = 0;             // of those, how many have not looked since the last change
    // Raised by wake(), watched beside the socket by every wait: an eventfd, or on Windows a UDP
    // socket on loopback connected to itself.
    OwnedHandle waker_;
};

}  // namespace envio::net
