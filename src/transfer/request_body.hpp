// The request on its way to the connection: the head, then the body, straight from the file where
// the system can, else in pieces, the next read ahead on a thread of its own while one is written.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "transfer/http_client.hpp"

namespace envio {

namespace net {
class Conn;
}

namespace http {

// The whole request, head and body, when the body fits one piece: it leaves in one write, so that
// a small file costs no more round trips than its answer. None for a larger body. Fails as the
// body does (the file), or when it does not have the declared length.
Result<std::optional<std::string>> wholeRequest(const Request& request);

// Writes the head of a request whose body is larger than one piece and streams the body. A
// failure of the body itself ends the exchange, and closes the connection so that the server
// never takes a short body for a whole one. A failed write leaves the connection to the reader,
// which may still find the server's answer on it.
Result<> writeRequest(net::Conn& conn, const Request& request);

}  // namespace http
}  // namespace envio
