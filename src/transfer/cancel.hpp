// The cancellation token of a transfer: a flag that starts clear and is set once, from any thread,
// any number of times. A connection attached to it is closed the moment it is set, which aborts
// whatever that connection is waiting for.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "net/socket.hpp"

namespace envio {

class CancelToken {
public:
    // Sets the flag; later calls do nothing.
    void cancel() { source_.request_stop(); }
    bool cancelled() const { return source_.stop_requested(); }
    // A function that sets this token, for holders that must not own the token itself; it stays
    // callable after the token is gone.
    std::function<void()> canceller() const {
        return [source = source_]() mutable { source.request_stop(); };
    }
    // For operations that take the token's standard form (connect4).
    std::stop_token stopToken() const { return source_.get_token(); }

private:
    std::stop_source source_;
};

// Closes `conn` when the token is set, for as long as this object lives; at once if the token is
// already set. Destruction waits for a close already under way in another thread.
class CancelAttachment {
public:
    CancelAttachment(const CancelToken& token, std::shared_ptr<net::Conn> conn);

private:
    std::stop_callback<std::function<void()>> callback_;
};

}  // namespace envio
