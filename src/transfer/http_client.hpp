// A small HTTP/1.1 client for one request per connection: a POST whose body of declared length
// is streamed, never chunked, while the answer is read at the same time, so that an answer the
// server sends before the whole body has arrived (413 and a close) is still seen. The answer
// parser works over any byte source, so tests can feed it raw wire text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "transfer/cancel.hpp"
#include "transfer/reader.hpp"

namespace envio::http {

inline constexpr std::string_view kUserAgent = "KelvaroEnvio/1.0";
// One answer head, status line to empty line, may not be longer: a server that sends more is
// broken or hostile.
inline constexpr std::size_t kMaxHead = 64 * 1024;
// Interim (1xx) answers skipped before the final one, at most.
inline constexpr int kMaxInterim = 8;
// A chunk-size line, extensions included.
inline constexpr std::size_t kMaxChunkLine = 4096;
// Compressed bytes that may be read for one decoded body: far more than any real answer of the
// size read needs, so that a stream of empty deflate blocks cannot keep the client reading.
inline constexpr std::size_t kMaxCompressed = 1 << 20;

// Bytes from the server; 0 at the end of its data.
class Source {
public:
    virtual ~Source() = default;
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

enum class Framing { none, length, chunked, untilClose };

struct Head {
    int status = 0;
    // Names as received, in order; repeated names kept.
    std::vector<std::pair<std::string, std::string>> fields;
    Framing framing = Framing::none;
    std::int64_t length = 0;  // for Framing::length
    bool gzip = false;

    // The first value of a field, by name without regard to ASCII letter case.
    std::optional<std::string_view> field(std::string_view name) const;
};

// Reads one answer from a source: the head of the final answer, then at most a given number of
// bytes of its body, unframed and decompressed. Nothing past what it needs is read.
class AnswerReader {
public:
    explicit AnswerReader(Source& source) : source_(source) {}

    Result<Head> readHead();
    Result<std::string> readBody(const Head& head, std::size_t limit);

private:
    Result<std::size_t> fill();
    Result<> readLine(std::string& line, std::size_t& budget, std::string_view tooLong);
    Result<std::size_t> readRaw(std::span<char> buffer);
    // The body after its framing is removed; 0 at its end.
    Result<std::size_t> readFramed(std::span<char> buffer);
    Result<std::string> inflateBody(std::size_t limit);

    Source& source_;
    char buffer_[16 * 1024];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    Framing framing_ = Framing::none;
    std::uint64_t left_ = 0;  // of the declared length, or of the current chunk
    bool chunkDone_ = true;   // no chunk is under way: a size line comes next
    bool bodyEnded_ = false;
};

struct Request {
    std::string host;  // dotted IPv4 address
    std::uint16_t port = 0;
    std::string path;  // the request target, from "/"
    // Sent after Host, User-Agent and Content-Length, before Accept-Encoding and Connection.
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t length = 0;
    Reader* body = nullptr;
};

// A POST of `length` body bytes to "http://host:port/path"; fails for any other form of URL and
// for header names or values that cannot be sent as they are.
Result<Request> newRequest(std::string_view url, std::int64_t length, Reader& body,
                           std::vector<std::pair<std::string, std::string>> headers);

// The request line and header lines, up to and including the empty line.
std::string requestHead(const Request& request);

struct Timeouts {
    std::chrono::milliseconds connect{8000};
    // From the start of the exchange until the answer's body has been read.
    std::chrono::milliseconds overall{std::chrono::hours(2)};
};

// The status beside the body's error: the head came, and a body that then fails to arrive is
// told apart from a failure before any answer.
struct Answer {
    int status = 0;
    Result<std::string> body = std::string();  // at most the limit given to exchange
};

// One exchange on a connection of its own, closed before returning. An error means no answer:
// no connection, a failure writing or reading before the answer's head, the deadline, the token,
// or a body that did not match its declared length. Redirects are answers like any other.
Result<Answer> exchange(const Request& request, const CancelToken& token,
                        const Timeouts& timeouts, std::size_t bodyLimit);

}  // namespace envio::http
