// Tells when the computer's links or addresses may have changed, from the system's own events and
// without polling. The halves are watch_posix.cpp (a netlink socket) and watch_win.cpp (address
// list and interface change notifications).
#pragma once

#include <memory>

#include "base/result.hpp"

namespace envio::net {

class InterfaceWatch {
public:
    static Result<std::unique_ptr<InterfaceWatch>> open();
    virtual ~InterfaceWatch() = default;

    // Blocks until the system reports that a link or an address changed since the last return,
    // then returns no error; the caller reads the interface list again (listInterfaces) and
    // compares it, so a wake-up that changed nothing does no harm, and reports that arrive
    // together may wake it once. Fails for good, with ErrorKind::closed, once the watch is closed.
    virtual Result<> wait() = 0;
    // Any thread, any number of times; a wait under way fails at once.
    virtual void close() = 0;
};

}  // namespace envio::net
