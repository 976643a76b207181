// The cancellation token of a transfer: a flag that starts clear and is set once, from any thread,
// any number of times. A connection attached to it is closed the moment it is set, which aborts
// whatever that connection is waiting for.
#pragma once

#include <functional>
#include <memory>

#include "base/stop.hpp"

namespace envio {

namespace net {
class Conn;
}

class CancelToken {
public:
    // Sets the flag; later calls do nothing.
    void cancel() { source_.request(); }
    bool cancelled() const { return source_.requested(); }
    // A function that sets this token, for holders that must not own the token itself; it stays
    // callable after the token is gone.
    std::function<void()> canceller() const {
        return [source = source_] { source.request(); };
    }
    // For operations that take the socket layer's form (connect4).
    StopToken stopToken() const { return source_.token(); }

private:
    StopSource source_;
};

// Closes `conn` when the token is set, for as long as this object lives; at once if the token is
// already set. Destruction waits for a close already under way in another thread.
class CancelAttachment {
public:
    CancelAttachment(const CancelToken& token, std::shared_ptr<net::Conn> conn);

private:
    StopCallback callback_;
};

}  // namespace envio
