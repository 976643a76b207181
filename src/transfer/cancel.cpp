#include "transfer/cancel.hpp"

#include <utility>

#include "net/socket.hpp"

namespace envio {

CancelAttachment::CancelAttachment(const CancelToken& token, std::shared_ptr<net::Conn> conn)
    : callback_(token.stopToken(), [conn = std::move(conn)] { conn->close(); }) {}

}  // namespace envio
