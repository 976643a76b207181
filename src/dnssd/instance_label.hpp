// What an instance label may be: the one rule, for the responder that announces it and for every
// command line that takes one, so that a name accepted when typed is never refused at start-up.
#pragma once

#include <cstddef>
#include <string_view>

namespace envio::dnssd {

// A DNS label's limit (RFC 1035 section 2.3.4), counted in bytes of the UTF-8 form.
inline constexpr std::size_t kMaxLabelBytes = 63;

enum class LabelFault {
    none,
    empty,
    tooLong,  // over kMaxLabelBytes
    notUtf8,  // instance names are UTF-8 text (RFC 6763 section 4.1.1)
    control,  // C0, DEL or C1: a phone or a terminal would act on them, not show them
};

LabelFault labelFault(std::string_view label);

}  // namespace envio::dnssd
