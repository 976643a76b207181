// The upload of one file to the phone that sent a target record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/address.hpp"
#include "transfer/cancel.hpp"
#include "transfer/http_client.hpp"
#include "transfer/reader.hpp"
#include "transfer/target.hpp"

namespace envio {

// Whatever MaxBytes says, no file above this is sent.
inline constexpr std::int64_t kSizeCeiling = std::int64_t{1} << 31;
// Of the answer's body, only this much is read and used.
inline constexpr std::size_t kAnswerLimit = 4096;

// Why an upload failed. The upload's own verdicts are values that the caller words for the user;
// any other failure keeps the text the system gave.
struct UploadError {
    enum class Why {
        format,       // the base name's extension is not listed
        size,         // not a regular file, empty, or above the limit
        interrupted,  // the exchange failed before an answer; its cause is dropped
        refused,      // the phone answered outside 200-299: `status`, and its answer in `text`
        noRemoteEnd,  // the record has no control connection, or the system cannot tell its far end
        other,        // `text` as the system gave it: opening or reading the file, a bad answer
    };
    Why why = Why::other;
    ErrorKind kind = ErrorKind::local;  // for code to branch on
    int status = 0;
    std::string text;
    bool operator==(const UploadError&) const = default;
};

// The phone's answer, or why there is none.
using Upload = Result<std::string, UploadError>;

// How much of a file has been taken to be sent.
struct Progress {
    std::int64_t taken = 0;  // bytes
    std::int64_t total = 0;  // the file's size; 0 while it is not known
    // The whole percentage taken, which the window shows: at most 100, though a file that grew
    // while it was sent goes past its size; 0 while the size is not known.
    int percent() const;
    bool operator==(const Progress&) const = default;
};

// Receives a file's progress: once with nothing taken, when its size is known and before any
// byte goes, then at each new whole percentage.
using Report = std::function<void(const Progress&)>;

// The file as the request body: passes every read on and reports the progress whenever the
// whole percentage changes. 100 comes once, when the last byte has been read, and never more
// even when the file grew while it was sent.
class progressReader : public Reader {
public:
    progressReader(Reader& wrapped, std::int64_t total, Report report)
        : wrapped(wrapped), total(total), report(std::move(report)) {}

    // The first report: the size, with nothing taken.
    void start();
    ReadOutcome read(std::span<char> buffer) override;
    // Sending counts and reports as reading does.
    bool sends() const override { return wrapped.sends(); }
    Result<ReadOutcome> sendTo(net::Conn& conn, std::size_t n) override;

    Reader& wrapped;
    std::int64_t sent = 0;  // bytes handed on so far
    std::int64_t total;     // the file's size, greater than 0
    std::int64_t last = 0;  // the percentage reported last
    Report report;

private:
    void count(std::size_t n);
};

// The last element of a path, with backslash and slash both separators and a drive or share
// prefix dropped: "C:\\x\\y.pdf" gives "y.pdf".
std::string_view baseName(std::string_view path);
// From the last dot of a base name to its end, lower-cased; empty when there is no dot.
std::string extensionOf(std::string_view base);
// Whether an extension such as ".pdf" is one of the comma-separated entries.
bool listed(std::string_view extension, std::string_view extensions);
// Whether a base name has an extension, and it is listed.
bool accepted(std::string_view base, std::string_view extensions);
// The value of X-File-Name: unreserved bytes as they are, a space as %20, everything else as %XX.
std::string escapeName(std::string_view base);
// The phone's address: the far end of the record's control connection; none without one, or
// when the system cannot tell it.
std::optional<net::IpAddress> hostOf(const target& t);

// Sends the file at `path` (UTF-8) to the phone of `t`. On success the phone's answer text.
// `timeouts` is for tests only.
Upload send(const target& t, const CancelToken& token, std::string_view path,
            const Report& report, const http::Timeouts& timeouts = {});
// As send, to the phone at `host` (a dotted IPv4 address) rather than at the far end of the
// record's control connection: for console tools, which upload without one.
Upload sendTo(std::string_view host, const target& t, const CancelToken& token,
              std::string_view path, const Report& report);

}  // namespace envio
