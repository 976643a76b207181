#include "ui/network.hpp"

#include <memory>
#include <utility>

#include "base/thread.hpp"
#include "net/socket.hpp"
#include "ui/texts.hpp"

namespace envio::ui {

namespace {

struct Held {
    // Shared with the accept task, which may still be returning from its failed accept when
    // the process ends.
    std::shared_ptr<net::Listener> listener;
    std::unique_ptr<dnssd::Registration> registration;
};

}  // namespace

dnssd::Service announcedService(std::string instance, std::uint16_t port) {
    dnssd::Service service;
    service.instance = std::move(instance);
    service.type = "_kelvaro._tcp";
    service.domain = "local.";
    service.port = port;
    service.txt = {"version=1"};
    return service;
}

Error worded(const dnssd::RegisterError& failure) {
    using Why = dnssd::RegisterError::Why;
    switch (failure.why) {
    case Why::noHost: return {ErrorKind::system, std::string(kNoHost)};
    case Why::noHostAddresses: return {ErrorKind::system, std::string(kNoHostAddresses)};
    case Why::noInterface: return {ErrorKind::system, std::string(kNoInterface)};
    case Why::invalidName: return {ErrorKind::local, std::string(kInvalidName)};
    case Why::other: break;
    }
    return failure.error;
}

void useNetwork(Startup& ops) {
    auto held = std::make_shared<Held>();
    ops.openListener = [held]() -> Result<std::uint16_t> {
        Result<std::unique_ptr<net::Listener>> opened = net::Listener::listen4(0);
        if (!opened) return opened.error();
        held->listener = std::move(*opened);
        return held->listener->port();
    };
    ops.closeListener = [held] { held->listener->close(); };
    ops.announce = [held](const std::string& instance, std::uint16_t port) -> Result<> {
        Result<std::unique_ptr<dnssd::Registration>, dnssd::RegisterError> r =
            dnssd::registerService(announcedService(instance, port));
        if (!r) return worded(r.error());
        held->registration = std::move(*r);
        return {};
    };
    ops.withdraw = [held] { dnssd::withdraw(std::move(held->registration)); };
    ops.startServer = [held](Deliver deliver) {
        return startDetached([listener = held->listener, deliver = std::move(deliver)] {
            serve(*listener, deliver);
        });
    };
}

}  // namespace envio::ui
