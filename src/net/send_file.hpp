// A file into a connection without copying it through the program: POSIX only. Windows copies
// through the program, for TransmitFile under Wine moves a file at a third of the rate of a copy
// and holds about 200 MiB while it does.
#pragma once

#include <cstddef>

#include "base/result.hpp"
#include "net/socket.hpp"

namespace envio::net {

// Writes `count` bytes of the open file `fd` from its current position, which moves past them;
// fewer only when the file ends first. Fails as Conn::writeAll does, or with ErrorKind::local and
// the system's words when reading the file fails.
Result<std::size_t> sendFile(Conn& conn, int fd, std::size_t count);

}  // namespace envio::net
