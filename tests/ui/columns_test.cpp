#include "ui/columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace envio::ui {
namespace {

TEST(Columns, CodePoints) {
    struct Case {
        std::string_view text;
        char32_t value;
        std::size_t length;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a", U'a', 1, true},
        {"\xc3\xa9", U'\u00e9', 2, true},
        {"\xc2\x9b", U'\u009b', 2, true},  // the 8-bit CSI, as a code point
        {"\xe2\x86\x92", U'\u2192', 3, true},
        {"\xf0\x9f\x93\x9a", U'\U0001F4DA', 4, true},
        {"\x9b", 0x9b, 1, false},            // a continuation byte alone
        {"\xe2\x86", 0xe2, 1, false},        // cut short
        {"\xc0\xaf", 0xc0, 1, false},        // overlong
        {"\xe0\x80\xaf", 0xe0, 1, false},    // overlong
        {"\xed\xa0\x80", 0xed, 1, false},    // a surrogate
        {"\xf4\x90\x80\x80", 0xf4, 1, false},  // above U+10FFFF
        {"\xc3(", 0xc3, 1, false},           // a lead without its continuation
    };
    for (const Case& c : cases) {
        const CodePoint got = codePointAt(c.text, 0);
        EXPECT_EQ(got.value, c.value) << c.text;
        EXPECT_EQ(got.length, c.length) << c.text;
        EXPECT_EQ(got.valid, c.valid) << c.text;
    }
}

// What a terminal gives each text: wide characters two columns, marks none, stray bytes one.
TEST(Columns, Widths) {
    const std::vector<std::pair<std::string_view, std::size_t>> cases = {
        {"", 0},
        {"livro.pdf", 9},
        {"relat\u00f3rio", 9},                     // precomposed
        {"relato\u0301rio", 9},                    // a combining acute
        {"\u65e5\u672c\u8a9e.pdf", 10},            // CJK ideographs
        {"\u3072\u3089\u304c\u306a", 8},           // hiragana
        {"\ud55c\uad6d\uc5b4", 6},                 // Hangul syllables
        {"\uff21\uff22", 4},                       // fullwidth Latin
        {"\U0001F4DA\U0001F600", 4},               // pictographs
        {"\U00020000", 2},                         // beyond the first plane
        {"a\u200bb\ufe0f", 2},                     // zero width, a variation selector
        {"\u2192\u00b7", 2},                       // arrow and middle dot are narrow
        {"\x9b\xff", 2},                           // stray bytes
    };
    for (const auto& [text, columns] : cases) EXPECT_EQ(columnsOf(text), columns) << text;
}

TEST(Columns, FirstColumnsCutsAtWholeCharacters) {
    const std::vector<std::tuple<std::string_view, std::size_t, std::string_view>> cases = {
        {"livro.pdf", 5, "livro"},
        {"livro.pdf", 20, "livro.pdf"},
        {"\u65e5\u672c\u8a9e", 3, "\u65e5"},       // never half a wide character
        {"\u65e5\u672c\u8a9e", 4, "\u65e5\u672c"},
        {"\u65e5\u672c\u8a9e", 1, ""},
        {"relato\u0301rio", 6, "relato\u0301"},    // the mark stays with its letter
        {"relat\u00f3rio", 6, "relat\u00f3"},      // never half a UTF-8 sequence
    };
    for (const auto& [text, n, first] : cases)
        EXPECT_EQ(firstColumns(text, n), first) << text << " in " << n;
}

}  // namespace
}  // namespace envio::ui
