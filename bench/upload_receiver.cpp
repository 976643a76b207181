// An upload receiver in a process of its own, for upload_bench and link_bench: listens on
// loopback or the address given, prints "port N", then serves one connection at a time until it
// is killed. It reads each request's head and prints "head N" with the declared length, answers an
// Expect: 100-continue, takes the body, prints "received N" with what it took and answers 200
// "ok" (a reader of its output can time both lines); the connection serves further requests until
// one says Connection: close or the client ends it. The body is taken as the mode says:
//   copy    recv() into a buffer, which is then dropped: a receiver that looks at the bytes
//   splice  socket -> pipe -> /dev/null, never copied out of the kernel: a receiver that stores
//           the body with kernel offloading, the fastest a phone could take it
// Linux only (splice).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "request_head.hpp"

namespace {

constexpr std::size_t kPiece = 1 << 20;

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Body bytes taken after those that came with the head.
std::int64_t copyBody(int fd, std::int64_t left) {
    std::vector<char> buffer(kPiece);
    std::int64_t got = 0;
    while (got < left) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left - got, kPiece));
        const ssize_t n = ::recv(fd, buffer.data(), want, 0);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

std::int64_t spliceBody(int fd, std::int64_t left, int null) {
    int pipe[2];
    if (::pipe(pipe) != 0) return 0;
    fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(kPiece));
    std::int64_t got = 0;
    for (bool flowing = true; flowing && got < left;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left - got, kPiece));
        const ssize_t n = splice(fd, nullptr, pipe[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n <= 0) break;
        for (ssize_t out = 0; flowing && out < n;) {
            const ssize_t m = splice(pipe[0], nullptr, null, nullptr, static_cast<std::size_t>(n - out),
                                     SPLICE_F_MOVE);
            flowing = m > 0;
            out += std::max<ssize_t>(m, 0);
        }
        if (flowing) got += n;
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    return got;
}

// One request from `pending` and the connection; false when there is none, or the connection is
// done after it.
bool serveOne(int fd, std::string& pending, bool splicing, int null) {
    char buffer[64 * 1024];
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    const envio::bench::RequestHead request =
        envio::bench::parseHead(std::string_view(pending).substr(0, end));
    pending.erase(0, end + 4);
    std::printf("head %lld\n", static_cast<long long>(request.length));
    std::fflush(stdout);
    if (request.expectsContinue) writeAll(fd, envio::bench::kContinue);
    // Body bytes that came with the head, and of a next request that came with the body.
    std::int64_t body = std::min<std::int64_t>(request.length, static_cast<std::int64_t>(pending.size()));
    pending.erase(0, static_cast<std::size_t>(body));
    const std::int64_t left = request.length - body;
    if (left > 0) body += splicing ? spliceBody(fd, left, null) : copyBody(fd, left);
    std::printf("received %lld\n", static_cast<long long>(body));
    std::fflush(stdout);
    writeAll(fd, request.close ? envio::bench::kOk : envio::bench::kOkKept);
    return !request.close && body == request.length;
}

void serve(int fd, bool splicing, int null) {
    std::string pending;
    while (serveOne(fd, pending, splicing, null)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 && argc <= 4 ? argv[1] : "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (argc >= 3 && inet_pton(AF_INET, argv[2], &address.sin_addr) != 1) argc = 0;
    if (argc == 4) address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[3])));
    if (mode != "copy" && mode != "splice") {
        std::fprintf(stderr, "usage: upload_receiver copy|splice [IPV4-ADDRESS [PORT]]\n");
        return 2;
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    if (null < 0 || listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("upload_receiver");
        return 1;
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd, mode == "splice", null);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}
