// The owner of a POSIX file descriptor: files, sockets, the eventfd.
#pragma once

#include <unistd.h>

#include "base/unique_any.hpp"

namespace envio {

using unique_fd = unique_any<int, &::close, -1>;

}  // namespace envio
