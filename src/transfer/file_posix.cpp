#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <system_error>

#include "base/unique_fd.hpp"
#include "net/send_file.hpp"
#include "transfer/file.hpp"

namespace envio {

namespace {

Error fileError(std::string_view op, std::string_view path, int code) {
    return Error{ErrorKind::local, std::string(op) + " " + std::string(path) + ": " +
                 std::generic_category().message(code)};
}

}  // namespace

struct File::Handle {
    unique_fd fd;
};

File::File(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

File::~File() = default;

Result<std::unique_ptr<File>> File::open(std::string_view path) {
    const std::string p(path);
    // Non-blocking only while opening: a named pipe would otherwise wait here for a writer. The
    // status query then refuses it.
    auto handle = std::make_unique<Handle>();
    handle->fd.reset(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!handle->fd) return fileError("open", p, errno);
    const int flags = fcntl(handle->fd.get(), F_GETFL);
    if (flags < 0 || fcntl(handle->fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return fileError("open", p, errno);
    return std::unique_ptr<File>(new File(std::move(handle), p));
}

Result<FileStatus> File::status() {
    struct stat st {};
    if (fstat(handle_->fd.get(), &st) != 0) return fileError("stat", path_, errno);
    return FileStatus{S_ISREG(st.st_mode), static_cast<std::int64_t>(st.st_size)};
}

ReadOutcome File::read(std::span<char> buffer) {
    if (buffer.empty()) return {};
    const std::size_t want = std::min<std::size_t>(buffer.size(), INT_MAX);
    for (;;) {
        const ssize_t n = ::read(handle_->fd.get(), buffer.data(), want);
        if (n > 0) return {static_cast<std::size_t>(n), false, std::nullopt};
        if (n == 0) return {0, true, std::nullopt};
        if (errno == EINTR) continue;
        return {0, false, fileError("read", path_, errno)};
    }
}

Result<ReadOutcome> File::sendTo(net::Conn& conn, std::size_t count) {
    auto sent = net::sendFile(conn, handle_->fd.get(), count);
    if (!sent) {
        if (sent.error().kind != ErrorKind::local) return sent.error();
        return ReadOutcome{0, false, Error{ErrorKind::local, "read " + path_ + ": " + sent.error().text}};
    }
    return ReadOutcome{*sent, *sent < count, std::nullopt};
}

}  // namespace envio
