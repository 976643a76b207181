#include "main_windows/instance_name.hpp"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/random.h>
#endif

namespace envio {

Result<std::uint32_t> systemRandom32() {
    std::uint32_t value = 0;
#ifdef _WIN32
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value),
                                            sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "BCryptGenRandom: NTSTATUS 0x%08lX",
                      static_cast<unsigned long>(status));
        return Error{ErrorKind::system, text};
    }
#else
    // Four bytes never come back short from getrandom; only a signal can interrupt it.
    for (;;) {
        const ssize_t n = getrandom(&value, sizeof value, 0);
        if (n == static_cast<ssize_t>(sizeof value)) break;
        if (n < 0 && errno != EINTR) return Error{ErrorKind::system, std::string("getrandom: ") + std::strerror(errno)};
    }
#endif
    return value;
}

Result<std::uint32_t> uniformBelow(std::uint32_t bound,
                                   const std::function<Result<std::uint32_t>()>& draw) {
    // 2^32 mod bound values at the top would make the low remainders likelier.
    const std::uint32_t excess = static_cast<std::uint32_t>((std::uint64_t{1} << 32) % bound);
    const std::uint64_t limit = (std::uint64_t{1} << 32) - excess;
    for (;;) {
        Result<std::uint32_t> r = draw();
        if (!r) return r;
        if (*r < limit) return *r % bound;
    }
}

std::string formatInstanceName(std::uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "Windows %04u", static_cast<unsigned>(n % kInstanceBound));
    return text;
}

Result<std::string> instanceName() {
    Result<std::uint32_t> n = uniformBelow(kInstanceBound, systemRandom32);
    if (!n) return n.error();
    return formatInstanceName(*n);
}

}  // namespace envio
