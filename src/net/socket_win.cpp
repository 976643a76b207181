#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <mutex>

#include "net/socket_sys.hpp"
#include "base/text.hpp"

namespace envio::net {

namespace {

// Documented option number for the keep-alive probe count (Windows 10 1709 and later); older
// systems refuse it and keep their own count.
constexpr int kTcpKeepCount = 16;

}  // namespace

Result<> startWinsock() {
    static std::once_flag once;
    static int failure = 0;
    std::call_once(once, [] {
        WSADATA data;
        failure = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (failure != 0) return systemError("WSAStartup", failure);
    return {};
}

int lastError() { return WSAGetLastError(); }

std::string errorText(int code) { return systemErrorText(static_cast<unsigned long>(code)); }

ErrorKind errorKind(int code) {
    switch (code) {
        case WSAECONNRESET: case WSAECONNABORTED: case WSAESHUTDOWN: return ErrorKind::reset;
        case WSAECONNREFUSED: return ErrorKind::refused;
        case WSAETIMEDOUT: return ErrorKind::timeout;
        default: return ErrorKind::system;
    }
}

bool wouldBlock(int code) { return code == WSAEWOULDBLOCK; }

bool interrupted(int code) { return code == WSAEINTR; }

bool abortedConnection(int code) { return code == WSAECONNRESET || code == WSAECONNABORTED; }

bool notConnected(int code) { return code == WSAENOTCONN; }

// WSAPoll watches sockets only, so the wake-up is a datagram to oneself on loopback. Polling is
// level-triggered; WSAEventSelect's edge-triggered events can leave an idle listener asleep for
// good under Wine once a reported FD_ACCEPT finds no connection.
Result<> Socket::openWaker() {
    u_long on = 1;
    if (ioctlsocket(handle_.get(), FIONBIO, &on) != 0)
        return systemError("ioctlsocket", lastError());
    waker_.reset(
        WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!waker_) return systemError("socket", lastError());
    const SOCKET w = waker_.get();
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    if (::bind(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(w, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ioctlsocket(w, FIONBIO, &on) != 0)
        return systemError("wake-up socket", lastError());
    return {};
}

Result<std::unique_ptr<Socket>> Socket::create(int family, int type, int protocol) {
    if (auto started = startWinsock(); !started) return started.error();
    const SOCKET h = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (h == INVALID_SOCKET) return systemError("socket", lastError());
    std::unique_ptr<Socket> socket(new Socket(h));
    if (auto opened = socket->openWaker(); !opened) return opened.error();
    return socket;
}

Result<std::unique_ptr<Socket>> Socket::adopt(Handle handle) {
    std::unique_ptr<Socket> socket(new Socket(handle));
    if (auto opened = socket->openWaker(); !opened) return opened.error();
    return socket;
}

void Socket::raiseWaker() {
    // A full queue already holds a wake-up; nothing is lost when this fails.
    ::send(waker_.get(), "", 1, 0);
}

void Socket::drainWaker() {
    char byte[16];
    while (::recv(waker_.get(), byte, sizeof byte, 0) >= 0) {
    }
}

int Socket::pollSockets(pollfd* fds, int count, int timeoutMs) {
    return WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}

Result<> Conn::setKeepAlive(std::chrono::seconds idle, std::chrono::seconds interval, int count) {
    const SOCKET h = socket_->handle();
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(idle.count() * 1000);
    values.keepaliveinterval = static_cast<ULONG>(interval.count() * 1000);
    DWORD returned = 0;
    if (WSAIoctl(h, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
        return ioError("keep-alive", where_, lastError());
    const DWORD probes = static_cast<DWORD>(count);
    setsockopt(h, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&probes), sizeof probes);
    return {};
}

}  // namespace envio::net
