// The program's own DNS-SD responder over multicast DNS: announces one service and answers for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace envio::dnssd {

// Why a service was not registered, for the caller to word.
struct RegisterError {
    enum class Why {
        noHost,           // the host name cannot be read or is no DNS name
        noHostAddresses,  // no listed interface has an address to publish
        noInterface,      // neither IPv4 nor IPv6 can be used: no socket, or no group joined
        invalidName,      // the instance label breaks the label rule
        other,            // `error`, as the system gave it: a task that could not start
    };
    Why why = Why::other;
    Error error{ErrorKind::system, {}};
};

struct Service {
    std::string instance;                 // the instance label, e.g. "Windows 0042"
    std::string type;                     // "_kelvaro._tcp"
    std::string domain;                   // "local."
    std::uint16_t port = 0;
    std::vector<std::string> txt;         // {"version=1"}
    std::vector<std::string> interfaces;  // empty: every interface that is up and multicast-capable
};

// A running announcement. Its insides belong to the responder; letting it go withdraws it.
class Registration {
public:
    struct State;
    explicit Registration(std::unique_ptr<State> state);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // What the announcement publishes now: "<host>.local." and the A then AAAA addresses as
    // text, which follow the links' addresses while the registration runs.
    std::string hostName() const;
    std::vector<std::string> addresses() const;

private:
    std::unique_ptr<State> state_;
};

// Starts the announcement and the answering, and follows the computer's links and addresses
// until withdrawal: new ones are probed and announced, changed ones announced again, vanished
// ones said goodbye to where a link remains to carry it. On an error nothing has been sent and
// nothing is left running.
Result<std::unique_ptr<Registration>, RegisterError> registerService(const Service& service);

// Sends the goodbye, stops answering, closes the sockets and returns once the receive tasks have
// ended.
void withdraw(std::unique_ptr<Registration> registration);

}  // namespace envio::dnssd
