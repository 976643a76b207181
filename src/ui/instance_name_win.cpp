#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "ui/instance_name.hpp"

namespace envio::ui {

Result<std::uint32_t> systemRandom32() {
    std::uint32_t value = 0;
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value),
                                            sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "BCryptGenRandom: NTSTATUS 0x%08lX",
                      static_cast<unsigned long>(status));
        return Error{ErrorKind::system, text};
    }
    return value;
}

}  // namespace envio::ui
