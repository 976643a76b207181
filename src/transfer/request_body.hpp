// The request body on its way from the file to the connection: straight from the file where the
// system can, else in pieces, the next read ahead on a thread of its own while one is written.
#pragma once

#include "base/result.hpp"
#include "transfer/http_client.hpp"

namespace envio {

namespace net {
class Conn;
}

namespace http {

// Streams the body of `request`. A failure of the body itself (the file) ends the exchange, and
// closes the connection so that the server never takes a short body for a whole one. A failed
// write leaves the connection to the reader, which may still find the server's answer on it.
Result<> writeBody(net::Conn& conn, const Request& request);

}  // namespace http
}  // namespace envio
