/*
 * Faults are ranked: empty, too long, malformed UTF-8, then control characters.
 */
#include "dnssd/instance_label.hpp"

#include "base/utf8.hpp"

namespace envio::dnssd {

LabelFault labelFault(std::string_view label) {
    if (label.empty()) return LabelFault::empty;
    if (label.size() > kMaxLabelBytes) return LabelFault::tooLong;
    bool control = false;
    for (std::size_t i = 0; i < label.size();) {
        std::uint32_t cp = 0;
        const std::size_t length = utf8Sequence(label, i, cp);
        if (length == 0) return LabelFault::notUtf8;
        // Only noted here, so that malformed bytes later in the label are still reported as
        // notUtf8.
        control = control || controlCharacter(cp);
        i += length;
    }
    return control ? LabelFault::control : LabelFault::none;
}

}  // namespace envio::dnssd
