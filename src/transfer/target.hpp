// The record by which the phone says what it offers: idle, or an upload destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace envio {

namespace net {
class Conn;
}

// Why a line, or the record decoded from it, is refused. The phone is never told (its
// connection just ends); the texts are for a developer watching the channel.
enum class Refusal : std::uint8_t {
    none,
    // The line is not one JSON object of the record's shape.
    notAnObject,
    afterTheObject,
    nameExpected,
    colonExpected,
    commaOrBraceExpected,
    commaOrBracketExpected,
    valueExpected,
    unterminatedString,
    controlCharacter,
    badEscape,
    badUnicodeEscape,
    digitExpected,
    integerExpected,
    fractionOrExponent,
    leadingZero,
    outOfRange,
    stringExpected,
    // The record decoded, but fails valid(), which tests in this order.
    version,
    device,
    type,
    port,
    route,
    session,
    extensions,
    maxBytes,
    // No line feed came within the control channel's line buffer; the line is not decoded.
    lineTooLong,
};

// One line of English, e.g. "expected ':' after the member name".
std::string_view describe(Refusal refusal);

// What decoding a line, or testing a record, found; tests true when nothing is refused. For a
// line, `offset` is the byte at which decoding stopped, the way a JSON parser reports a syntax
// error; a record that fails valid() has none, as the line itself was well-formed.
struct Verdict {
    static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

    Refusal refusal = Refusal::none;
    std::size_t offset = kNoOffset;

    explicit operator bool() const { return refusal == Refusal::none; }
    bool operator==(const Verdict&) const = default;
};

struct target {
    std::int64_t Version = 0;
    std::int64_t Port = 0;
    std::string Type;
    std::string Device;
    std::string Name;
    std::string Extensions;
    std::string Route;
    std::string Session;
    std::int64_t MaxBytes = 0;
    // The control connection the record was read from; never taken from the line.
    std::shared_ptr<net::Conn> peer;

    // The first rule the record breaks, or none.
    [[nodiscard]] Verdict valid() const;
};

// Fills `out` from one line (line end already removed). Refuses a line that is not one JSON
// object (or the literal null) whose known members have the right types; `out` is then partly
// filled and must be dropped. Invalid UTF-8 and unpaired surrogates in strings become
// U+FFFD. Members are matched by exact name first, then under Unicode simple case folding.
[[nodiscard]] Verdict decodeTarget(std::string_view line, target& out);

// "^[a-f0-9]{8}(-[a-f0-9]{4}){3}-[a-f0-9]{12}$"
bool isIdentifier(std::string_view text);
// "^[.][a-z0-9]+(,[.][a-z0-9]+)*$"
bool isExtensionList(std::string_view text);

}  // namespace envio
