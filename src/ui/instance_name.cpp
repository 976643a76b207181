#include "ui/instance_name.hpp"

#include <cstdio>

namespace envio::ui {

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

std::string formatInstanceName(std::uint32_t n, std::string_view label) {
    char digits[8];
    std::snprintf(digits, sizeof digits, " %04u", static_cast<unsigned>(n % kInstanceBound));
    return std::string(label) + digits;
}

Result<std::string> drawInstanceName(std::string_view label) {
    Result<std::uint32_t> n = uniformBelow(kInstanceBound, systemRandom32);
    if (!n) return n.error();
    return formatInstanceName(*n, label);
}

Result<std::string> instanceName() { return drawInstanceName(kWindowsLabel); }

}  // namespace envio::ui
