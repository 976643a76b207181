// Feeds arbitrary bytes to the DNS message decoder as one received datagram, then to the
// answering table of a fixed service, and to the look that comes before decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dnssd/message.hpp"
#include "dnssd/records.hpp"

using namespace envio::dnssd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    auto decoded = decode(datagram);
    if (!decoded) return 0;
    if (decoded->offset > size) std::abort();

    // What decodes must encode and decode again to the same message.
    auto again = decode(encode(decoded->value));
    if (!again || !(again->value == decoded->value)) std::abort();

    static const Zone zone = makeZone("Windows 0042", "_kelvaro._tcp", "local.", "pc", 8080,
                                      {"version=1"}, {{10, 0, 0, 1}}, {Ipv6{0xfe, 0x80}});
    for (From from : {From::mdnsPort, From::otherPort}) {
        const auto replies = answer(zone, decoded->value, from);
        // At most one response per delivery for each PTR, the instance, and each of the host's
        // A, AAAA and ANY.
        if (replies.size() > 12) std::abort();
        // The look before decoding may let through what gets no answer, never hold back what does.
        if (!replies.empty() && !worthDecoding(zone, datagram)) std::abort();
        for (const Reply& r : replies)
            if (!decode(encode(r.message))) std::abort();
    }
    return 0;
}
