// The program's own DNS-SD responder over multicast DNS: announces one service and answers for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace envio::dnssd {

inline constexpr std::string_view kNoHost = "Could not determine host";
inline constexpr std::string_view kNoHostAddresses = "Could not determine host IP addresses";
inline constexpr std::string_view kNoInterface = "No supported interface";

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
// ones said goodbye to where a link remains to carry it. On an error (one of the three texts
// above) nothing has been sent and nothing is left running.
Result<std::unique_ptr<Registration>> registerService(const Service& service);

// Sends the goodbye, stops answering, closes the sockets and returns once the receive tasks have
// ended.
void withdraw(std::unique_ptr<Registration> registration);

}  // namespace envio::dnssd
