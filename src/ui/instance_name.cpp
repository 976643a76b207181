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

}  // namespace envio::ui
