// The record by which the phone says what it offers: idle, or an upload destination.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace envio {

namespace net {
class Conn;
}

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

    bool valid() const;
};

// Fills `out` from one line (line end already removed). Returns false when the line is not one
// JSON object (or the literal null) whose known members have the right types; `out` is then
// partly filled and must be dropped. Invalid UTF-8 and unpaired surrogates in strings become
// U+FFFD. Members are matched by exact name first, then under Unicode simple case folding.
bool decodeTarget(std::string_view line, target& out);

// "^[a-f0-9]{8}(-[a-f0-9]{4}){3}-[a-f0-9]{12}$"
bool isIdentifier(std::string_view text);
// "^[.][a-z0-9]+(,[.][a-z0-9]+)*$"
bool isExtensionList(std::string_view text);

}  // namespace envio
