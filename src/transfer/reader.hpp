// The byte-reader contract shared by the file, the progress wrapper and the request body.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/result.hpp"

namespace envio {

namespace net {
class Conn;
}

// One read: the bytes placed in the buffer, and what came with them. Bytes may come together
// with the end of the data or with an error, and count all the same: they are in the buffer, or
// for sendTo already on the connection.
struct ReadOutcome {
    std::size_t n = 0;
    bool end = false;
    std::optional<Error> error;
};

class Reader {
public:
    virtual ~Reader() = default;
    virtual ReadOutcome read(std::span<char> buffer) = 0;

    // Whether sendTo can move the data into a connection without the program copying it.
    virtual bool sends() const { return false; }
    // Only when sends(): as read, with the bytes written to `conn` rather than placed in a
    // buffer, `count` of them unless the data ends first. The outcome's error is the data's;
    // an error of the result is the connection's, as its writeAll gives it.
    virtual Result<ReadOutcome> sendTo(net::Conn&, std::size_t) {
        return Error{ErrorKind::local, "this data cannot be sent without copying"};
    }
};

}  // namespace envio
