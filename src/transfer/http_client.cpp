#include "transfer/http_client.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "base/thread.hpp"
#include "net/socket.hpp"
#include "transfer/request_body.hpp"

namespace envio::http {

namespace {

// The answer breaks HTTP or the program's limits for it.
Error badAnswer(std::string text) { return {ErrorKind::protocol, std::move(text)}; }

constexpr std::string_view kUnexpectedEnd = "unexpected EOF";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// RFC 9110 token characters, for header names.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        if (!ok || c == '\0') return false;
    }
    return true;
}

bool isFieldValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// "HTTP/1.x 200 reason"; the reason may be missing.
Result<int> parseStatusLine(std::string_view line) {
    const auto bad = [&] {
        return badAnswer("malformed HTTP status line: " + std::string(line.substr(0, 64)));
    };
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' ||
        line[8] != ' ')
        return bad();
    const std::string_view code = line.substr(9, 3);
    if (!isDigits(code) || (line.size() > 12 && line[12] != ' ')) return bad();
    const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    if (status < 100) return bad();
    return status;
}

// Content-Length, Transfer-Encoding and Content-Encoding decide how the body is read.
Result<> frame(Head& head) {
    if (head.status < 200 || head.status == 204 || head.status == 304) {
        head.framing = Framing::none;
        return {};
    }
    std::optional<std::uint64_t> length;
    bool chunked = false;
    for (const auto& [name, value] : head.fields) {
        if (equalFold(name, "Transfer-Encoding")) {
            if (!equalFold(trim(value), "chunked"))
                return badAnswer("unsupported transfer encoding: " + std::string(trim(value)));
            chunked = true;
        } else if (equalFold(name, "Content-Length")) {
            const std::string_view v = trim(value);
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (!isDigits(v) || ec != std::errc() || end != v.data() + v.size() ||
                n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return badAnswer("bad Content-Length " + std::string(v.substr(0, 32)));
            // Differing lengths are how one answer is smuggled inside another.
            if (length && *length != n) return badAnswer("conflicting Content-Length values");
            length = n;
        } else if (equalFold(name, "Content-Encoding")) {
            head.gzip = equalFold(trim(value), "gzip");
        }
    }
    if (chunked) {
        head.framing = Framing::chunked;
    } else if (length) {
        head.framing = Framing::length;
        head.length = static_cast<std::int64_t>(*length);
    } else {
        head.framing = Framing::untilClose;
    }
    return {};
}

}  // namespace

std::optional<std::string_view> Head::field(std::string_view name) const {
    for (const auto& [n, v] : fields)
        if (equalFold(n, name)) return std::string_view(v);
    return std::nullopt;
}

Result<std::size_t> AnswerReader::fill() {
    start_ = 0;
    end_ = 0;
    auto got = source_.read(buffer_);
    if (!got) return got.error();
    end_ = *got;
    return *got;
}

// A line without its LF and an optional CR before it. `budget` counts every byte taken,
// line end included; running out is the error `tooLong`.
Result<> AnswerReader::readLine(std::string& line, std::size_t& budget, std::string_view tooLong) {
    line.clear();
    for (;;) {
        if (start_ == end_) {
            auto got = fill();
            if (!got) return got.error();
            if (*got == 0) return Error{ErrorKind::reset, std::string(kUnexpectedEnd)};
        }
        const char* begin = buffer_ + start_;
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - begin) + 1 : end_ - start_;
        if (take > budget) return badAnswer(std::string(tooLong));
        budget -= take;
        line.append(begin, lf ? take - 1 : take);
        start_ += take;
        if (lf) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return {};
        }
    }
}

Result<Head> AnswerReader::readHead() {
    constexpr std::string_view tooLong = "answer head too large";
    for (int interim = 0;; ++interim) {
        if (interim > kMaxInterim) return badAnswer("too many interim answers");
        std::size_t budget = kMaxHead;
        std::string line;
        if (auto ok = readLine(line, budget, tooLong); !ok) return ok.error();
        auto status = parseStatusLine(line);
        if (!status) return status.error();
        Head head;
        head.status = *status;
        for (;;) {
            if (auto ok = readLine(line, budget, tooLong); !ok) return ok.error();
            if (line.empty()) break;
            if (line.front() == ' ' || line.front() == '\t') {
                // An obsolete continuation line: part of the previous value.
                if (head.fields.empty()) return badAnswer("malformed header line");
                head.fields.back().second += ' ';
                head.fields.back().second += trim(line);
                continue;
            }
            const auto colon = line.find(':');
            if (colon == std::string::npos || !isToken(std::string_view(line).substr(0, colon)))
                return badAnswer("malformed header line: " + line.substr(0, 64));
            head.fields.emplace_back(line.substr(0, colon),
                                     std::string(trim(std::string_view(line).substr(colon + 1))));
        }
        // 101 would switch protocols: it is final, and has no body of its own here.
        if (head.status < 200 && head.status != 101) continue;
        if (auto ok = frame(head); !ok) return ok.error();
        return head;
    }
}

Result<std::size_t> AnswerReader::readRaw(std::span<char> buffer) {
    if (start_ == end_) {
        // Large reads go straight to the caller; the buffer serves lines and small reads.
        if (buffer.size() >= sizeof buffer_) return source_.read(buffer);
        auto got = fill();
        if (!got || *got == 0) return got;
    }
    const std::size_t n = std::min(buffer.size(), end_ - start_);
    std::memcpy(buffer.data(), buffer_ + start_, n);
    start_ += n;
    return n;
}

Result<std::size_t> AnswerReader::readFramed(std::span<char> buffer) {
    if (bodyEnded_ || buffer.empty()) return std::size_t{0};
    switch (framing_) {
        case Framing::none:
            bodyEnded_ = true;
            return std::size_t{0};
        case Framing::untilClose: {
            auto got = readRaw(buffer);
            if (got && *got == 0) bodyEnded_ = true;
            return got;
        }
        case Framing::length: {
            if (left_ == 0) {
                bodyEnded_ = true;
                return std::size_t{0};
            }
            auto got = readRaw(buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_))));
            if (!got) return got;
            if (*got == 0) return Error{ErrorKind::reset, std::string(kUnexpectedEnd)};
            left_ -= *got;
            return got;
        }
        case Framing::chunked:
            break;
    }
    std::string line;
    if (chunkDone_) {
        std::size_t budget = kMaxChunkLine;
        if (auto ok = readLine(line, budget, "chunk line too long"); !ok) return ok.error();
        std::string_view size = trim(std::string_view(line).substr(0, line.find(';')));
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
        if (size.empty() || ec != std::errc() || end != size.data() + size.size() ||
            n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return badAnswer("malformed chunk size: " + std::string(size.substr(0, 32)));
        if (n == 0) {
            // Trailers may follow; nothing after the last chunk is needed.
            bodyEnded_ = true;
            return std::size_t{0};
        }
        left_ = n;
        chunkDone_ = false;
    }
    auto got = readRaw(buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_))));
    if (!got) return got;
    if (*got == 0) return Error{ErrorKind::reset, std::string(kUnexpectedEnd)};
    left_ -= *got;
    if (left_ == 0) {
        std::size_t budget = 2;
        if (auto ok = readLine(line, budget, "malformed chunked encoding"); !ok) return ok.error();
        if (!line.empty()) return badAnswer("malformed chunked encoding");
        chunkDone_ = true;
    }
    return got;
}

Result<std::string> AnswerReader::readBody(const Head& head, std::size_t limit) {
    framing_ = head.framing;
    left_ = static_cast<std::uint64_t>(head.length);
    chunkDone_ = true;
    bodyEnded_ = false;
    if (head.gzip) return inflateBody(limit);
    std::string body(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        auto got = readFramed(std::span(body).subspan(have));
        if (!got) return got.error();
        if (*got == 0) break;
        have += *got;
    }
    body.resize(have);
    return body;
}

Result<std::string> AnswerReader::inflateBody(std::size_t limit) {
    z_stream z{};
    // 16 added to the window bits: a gzip wrapper, not a zlib one.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return Error{ErrorKind::system, "gzip: cannot start inflating"};
    const std::unique_ptr<z_stream, int (*)(z_stream*)> release(&z, inflateEnd);
    std::string body(limit, '\0');
    char in[16 * 1024];
    std::size_t compressed = 0;
    bool memberEnded = false;   // between members of a multi-member stream
    bool anyMember = false;
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = static_cast<uInt>(limit);
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            auto got = readFramed(in);
            if (!got) return got.error();
            if (*got == 0) {
                // An empty body is an empty answer; a member cut short is not.
                if (memberEnded || !anyMember) break;
                return Error{ErrorKind::reset, "gzip: " + std::string(kUnexpectedEnd)};
            }
            compressed += *got;
            if (compressed > kMaxCompressed) return badAnswer("gzip: answer too large");
            z.next_in = reinterpret_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(*got);
        }
        if (memberEnded) {
            if (inflateReset(&z) != Z_OK)
                return Error{ErrorKind::system, "gzip: cannot restart inflating"};
            memberEnded = false;
        }
        anyMember = true;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            memberEnded = true;
        } else if (rc == Z_BUF_ERROR) {
            if (z.avail_in != 0) return badAnswer("gzip: corrupt data");
        } else if (rc != Z_OK) {
            return badAnswer("gzip: " + std::string(z.msg ? z.msg : "corrupt data"));
        }
    }
    body.resize(limit - z.avail_out);
    return body;
}

Result<Request> newRequest(std::string_view url, std::int64_t length, Reader& body,
                           std::vector<std::pair<std::string, std::string>> headers) {
    const auto bad = [&](std::string_view why) {
        return Error{ErrorKind::local, "parse \"" + std::string(url) + "\": " + std::string(why)};
    };
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) return bad("unsupported protocol scheme");
    std::string_view rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port");
    const std::string_view portText = authority.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (!isDigits(portText) || ec != std::errc() || end != portText.data() + portText.size() ||
        port == 0 || port > 65535)
        return bad("invalid port \"" + std::string(portText) + "\"");
    Request request;
    request.host = std::string(authority.substr(0, colon));
    if (request.host.empty()) return bad("missing host");
    request.port = static_cast<std::uint16_t>(port);
    request.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    for (char c : request.path) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return bad("invalid character in path");
    }
    for (const auto& [name, value] : headers) {
        if (!isToken(name))
            return Error{ErrorKind::local, "invalid header field name \"" + name + "\""};
        if (!isFieldValue(value))
            return Error{ErrorKind::local, "invalid header field value for \"" + name + "\""};
    }
    if (length < 0) return Error{ErrorKind::local, "negative body length"};
    request.headers = std::move(headers);
    request.length = length;
    request.body = &body;
    return request;
}

std::string requestHead(const Request& request) {
    std::string head = "POST " + request.path + " HTTP/1.1\r\n";
    head += "Host: " + request.host + ":" + std::to_string(request.port) + "\r\n";
    head += "User-Agent: " + std::string(kUserAgent) + "\r\n";
    head += "Content-Length: " + std::to_string(request.length) + "\r\n";
    for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
    head += "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n";
    return head;
}

namespace {

class ConnSource : public Source {
public:
    explicit ConnSource(net::Conn& conn) : conn_(conn) {}
    Result<std::size_t> read(std::span<char> buffer) override { return conn_.read(buffer); }

private:
    net::Conn& conn_;
};

}  // namespace

Result<Answer> exchange(const Request& request, const CancelToken& token,
                        const Timeouts& timeouts, std::size_t bodyLimit) {
    const auto start = net::Clock::now();
    const net::Deadline overall = start + timeouts.overall;
    const net::Deadline connectBy = std::min(overall, start + timeouts.connect);
    auto dialled = net::connect4(request.host, request.port, connectBy, token.stopToken());
    if (!dialled) return dialled.error();
    const std::shared_ptr<net::Conn> conn = std::move(*dialled);
    CancelAttachment attached(token, conn);
    conn->setDeadline(overall);

    // A small request goes from this thread: what the system does not take at once, and every
    // larger body, goes on a thread of its own while the answer is read, so that an answer the
    // server sends before the whole body has arrived (413 and a close) is still seen.
    Result<std::optional<std::string>> whole = wholeRequest(request);
    if (!whole) {
        conn->close();  // the phone sees no request
        return whole.error();
    }
    std::string_view rest;
    if (*whole) {
        // A failed write leaves the connection to the reader, which may still find an answer.
        Result<std::size_t> written = conn->writeNow(**whole);
        if (written) rest = std::string_view(**whole).substr(*written);
    }
    Result<> bodyWritten;
    std::thread writer;
    if (!*whole || !rest.empty()) {
        Result<std::thread> started = startThread([&] {
            if (*whole) (void)conn->writeAll(rest);
            else bodyWritten = writeRequest(*conn, request);
        });
        if (!started) {
            conn->close();  // the phone sees a short request, which it never keeps
            return started.error();
        }
        writer = std::move(*started);
    }
    ConnSource source(*conn);
    AnswerReader reader(source);
    Result<Head> head = reader.readHead();
    Result<std::string> body = std::string();
    if (head) body = reader.readBody(*head, bodyLimit);
    // The answer is complete; a body still being written is of no more use to the server.
    conn->close();
    if (writer.joinable()) writer.join();
    if (!bodyWritten) return bodyWritten.error();
    if (!head) return head.error();
    return Answer{head->status, std::move(body)};
}

}  // namespace envio::http
