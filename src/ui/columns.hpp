// UTF-8 text as a terminal lays it out: code points read one at a time, and the columns each
// takes. No locale is consulted: the program's texts are UTF-8 wherever it runs.
#pragma once

#include <cstddef>
#include <string_view>

namespace envio::ui {

// One step through UTF-8 text.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;  // bytes taken
    bool valid = false;      // false: a stray byte, taken alone; `value` is that byte
};

// The code point that begins at `at`, which must be inside the text. Overlong forms, surrogates
// and values above U+10FFFF are stray bytes.
CodePoint codePointAt(std::string_view text, std::size_t at);

// 2 for East Asian wide and fullwidth characters, 0 for combining marks and zero-width
// characters, else 1.
std::size_t columnsOf(char32_t c);
// The columns the text takes; a stray byte takes one, as the terminal's replacement mark does.
std::size_t columnsOf(std::string_view text);
// The longest beginning of the text, at a whole code point, that takes at most `n` columns; the
// combining marks that follow the last character kept stay with it.
std::string_view firstColumns(std::string_view text, std::size_t n);

}  // namespace envio::ui
