// Start-up's real network parts, the same for the window and the console: the control listener,
// the announcement through the program's own responder and the control server task.
#pragma once

#include <cstdint>
#include <string>

#include "dnssd/responder.hpp"
#include "ui/startup.hpp"

namespace envio::ui {

// What the program announces: `_kelvaro._tcp` in "local." with TXT "version=1", on every
// interface that can carry it.
dnssd::Service announcedService(std::string instance, std::uint16_t port);

// Why the responder did not start, as start-up reports it.
Error worded(const dnssd::RegisterError& failure);

// Fills openListener, closeListener, announce, withdraw and startServer of `ops`: TCP over IPv4
// on a port the system chooses, the announced service, and serve on a task that nobody waits for.
void useNetwork(Startup& ops);

}  // namespace envio::ui
