// Feeds arbitrary bytes to the line decoder as one control-channel line, then to valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    envio::target t;
    const envio::Verdict decoded = envio::decodeTarget(line, t);
    // A refusal points into the line, or just past its end.
    if (!decoded && (decoded.offset > size || decoded.refusal > envio::Refusal::stringExpected))
        std::abort();
    if (!decoded) return 0;
    const envio::Verdict valid = t.valid();
    if (!valid && valid.offset != envio::Verdict::kNoOffset) std::abort();
    if (!valid) return 0;

    // What every later reader of a passed record relies on.
    if (t.Version != 1 || t.Device.empty() || t.Device.size() > 128) std::abort();
    if (t.Type == "idle") return 0;
    if (t.Type != "target") std::abort();
    if (t.Port < 1 || t.Port > 65535 || t.MaxBytes <= 0) std::abort();
    if (t.Route.size() != 36 || t.Session.size() != 36) std::abort();
    if (!envio::isIdentifier(t.Route) || !envio::isIdentifier(t.Session)) std::abort();
    if (t.Extensions.empty() || t.Extensions.front() != '.' || t.Extensions.back() == ',') {
        std::abort();
    }
    return 0;
}
