// Reading UTF-8 one code point at a time, strictly (RFC 3629): no overlong forms, no surrogates,
// nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace envio {

// The length of the well-formed sequence at `at`, with its code point in `cp`; 0 when the
// bytes there are not one.
inline std::size_t utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) length = 1, cp = lead;
    else if (lead >= 0xC2 && lead < 0xE0) length = 2, cp = lead & 0x1Fu, lowest = 0x80;
    else if (lead >= 0xE0 && lead < 0xF0) length = 3, cp = lead & 0x0Fu, lowest = 0x800;
    else if (lead >= 0xF0 && lead < 0xF5) length = 4, cp = lead & 0x07u, lowest = 0x10000;
    else return 0;
    if (text.size() - at < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (next & 0x3Fu);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
    return length;
}

// C0, DEL and C1: code points that terminals act on instead of showing.
inline bool controlCharacter(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace envio
