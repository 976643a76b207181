// The request on its way to the connection: the head, then the body, straight from the file where
// the system can, else in pieces, the next read ahead on a thread of its own while one is written.
#pragma once

#include "base/result.hpp"
#include "transfer/http_client.hpp"

namespace envio {

namespace net {
class Conn;
}

namespace http {

// Writes the head of `request` and streams its body; a body that fits one piece goes in the same
// write as the head, so that a small file costs no more round trips than its answer. A failure of
// the body itself (the file) ends the exchange, and closes the connection so that the server never
// takes a short body for a whole one. A failed write leaves the connection to the reader, which
// may still find the server's answer on it.
Result<> writeRequest(net::Conn& conn, const Request& request);

}  // namespace http
}  // namespace envio
