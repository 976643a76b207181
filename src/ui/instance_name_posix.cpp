#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ui/instance_name.hpp"

namespace envio::ui {

Result<std::uint32_t> systemRandom32() {
    std::uint32_t value = 0;
    // Four bytes never come back short from getrandom; only a signal can interrupt it.
    for (;;) {
        const ssize_t n = getrandom(&value, sizeof value, 0);
        if (n == static_cast<ssize_t>(sizeof value)) return value;
        if (n < 0 && errno != EINTR)
            return Error{ErrorKind::system, std::string("getrandom: ") + std::strerror(errno)};
    }
}

}  // namespace envio::ui
