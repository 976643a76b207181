#include "transfer/upload.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "net/socket.hpp"
#include "transfer/file.hpp"

namespace envio {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" or "\\host\share" (either separator), as a prefix to drop.
std::size_t volumeLength(std::string_view path) {
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return 2;
    if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        std::size_t i = 2;
        while (i < path.size() && !isSeparator(path[i])) ++i;  // host
        if (i == path.size()) return 0;
        ++i;
        if (i == path.size() || isSeparator(path[i])) return 0;
        while (i < path.size() && !isSeparator(path[i])) ++i;  // share
        return i;
    }
    return 0;
}

}  // namespace

int Progress::percent() const {
    if (total <= 0) return 0;
    // A file that grew while it was sent goes past its size: the read that checks the body's
    // end must not show more than the whole.
    return static_cast<int>(std::min<std::int64_t>(taken * 100 / total, 100));
}

void progressReader::start() {
    if (report) report({sent, total});
}

void progressReader::count(std::size_t n) {
    sent += static_cast<std::int64_t>(n);
    const int percent = Progress{sent, total}.percent();
    if (percent != last) {
        last = percent;
        if (report) report({sent, total});
    }
}

ReadOutcome progressReader::read(std::span<char> buffer) {
    ReadOutcome r = wrapped.read(buffer);
    count(r.n);
    return r;
}

Result<ReadOutcome> progressReader::sendTo(net::Conn& conn, std::size_t n) {
    Result<ReadOutcome> r = wrapped.sendTo(conn, n);
    if (r) count(r->n);
    return r;
}

std::string_view baseName(std::string_view path) {
    while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
    path.remove_prefix(volumeLength(path));
    const auto last = path.find_last_of("\\/");
    if (last != std::string_view::npos) path.remove_prefix(last + 1);
    return path;
}

std::string extensionOf(std::string_view base) {
    for (std::size_t i = base.size(); i-- > 0;) {
        if (isSeparator(base[i])) return {};
        if (base[i] == '.') {
            std::string ext(base.substr(i));
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return ext;
        }
    }
    return {};
}

bool listed(std::string_view extension, std::string_view extensions) {
    for (;;) {
        const std::size_t comma = extensions.find(',');
        if (extensions.substr(0, comma) == extension) return true;
        if (comma == std::string_view::npos) return false;
        extensions.remove_prefix(comma + 1);
    }
}

bool accepted(std::string_view base, std::string_view extensions) {
    const std::string ext = extensionOf(base);
    return !ext.empty() && listed(ext, extensions);
}

std::string escapeName(std::string_view base) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(base.size() * 3);
    for (char c : base) {
        const auto u = static_cast<unsigned char>(c);
        if (isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += "%20";
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::optional<net::IpAddress> hostOf(const target& t) {
    if (!t.peer || !t.peer->remote()) return std::nullopt;
    return t.peer->remote()->address;
}

namespace {

using Why = UploadError::Why;

// One of the upload's own verdicts, which the caller words.
UploadError verdict(Why why, ErrorKind kind = ErrorKind::local) { return {why, kind, 0, {}}; }
UploadError failed(const Error& error) { return {Why::other, error.kind, 0, error.text}; }

// `host` is the phone's address; none takes it from the record's control connection.
Upload upload(const target& t, const std::optional<std::string_view> host,
              const CancelToken& token, std::string_view path, const Report& report,
              const http::Timeouts& timeouts) {
    const std::string_view base = baseName(path);
    if (!accepted(base, t.Extensions)) return verdict(Why::format);

    auto file = File::open(path);
    if (!file) return failed(file.error());
    auto status = (*file)->status();
    if (!status) return failed(status.error());
    const std::int64_t limit = t.MaxBytes > kSizeCeiling ? kSizeCeiling : t.MaxBytes;
    if (!status->regular || status->size <= 0 || status->size > limit)
        return verdict(Why::size);

    std::string phone(host.value_or(""));
    if (!host) {
        const std::optional<net::IpAddress> remote = hostOf(t);
        if (!remote) return verdict(Why::noRemoteEnd);
        phone = remote->text();
    }
    const std::string url = "http://" + phone + ":" + std::to_string(t.Port) + "/" + t.Route + "/upload";
    progressReader body(**file, status->size, report);
    auto request = http::newRequest(url, status->size, body,
                                    {{"X-File-Name", escapeName(base)}, {"X-Upload-Session", t.Session}});
    if (!request) return failed(request.error());
    body.start();

    // The exchange closes its connection, and with it the answer, before the file is closed here.
    auto answer = http::exchange(*request, token, timeouts, kAnswerLimit);
    if (!answer) return verdict(Why::interrupted, answer.error().kind);
    if (!answer->body) return failed(answer->body.error());
    if (answer->status >= 200 && answer->status <= 299) return std::move(*answer->body);
    return UploadError{Why::refused, ErrorKind::refused, answer->status, std::move(*answer->body)};
}

}  // namespace

Upload send(const target& t, const CancelToken& token, std::string_view path,
            const Report& report, const http::Timeouts& timeouts) {
    return upload(t, std::nullopt, token, path, report, timeouts);
}

Upload sendTo(std::string_view host, const target& t, const CancelToken& token,
              std::string_view path, const Report& report) {
    return upload(t, host, token, path, report, {});
}

}  // namespace envio
