// What the benchmarks' upload receivers need from a request's head, and their two answers.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace envio::bench {

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
// The same answer to a client that keeps the connection for its next request.
inline constexpr std::string_view kOkKept = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct RequestHead {
    std::int64_t length = 0;  // the declared body length, 0 when none is declared
    bool expectsContinue = false;
    bool close = false;  // Connection: close
};

// `head` runs from the request line to the empty line, which it does not include.
inline RequestHead parseHead(std::string_view head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    RequestHead parsed;
    const auto at = lower.find("content-length:");
    if (at != std::string::npos) parsed.length = std::stoll(lower.substr(at + 15));
    parsed.expectsContinue = lower.find("expect: 100-continue") != std::string::npos;
    parsed.close = lower.find("connection: close") != std::string::npos;
    return parsed;
}

}  // namespace envio::bench
