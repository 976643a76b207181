#include "ui/open_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/batch.hpp"

namespace envio::ui {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(OpenDialog, FilterFromExtensions) {
    struct Case {
        std::string_view extensions, pattern;
        bool single;
    };
    const std::vector<Case> cases = {
        {".pdf,.epub", "*.pdf;*.epub", false},
        {".zip", "*.zip", true},
        {".zip,.rar", "*.zip;*.rar", false},
        {".mp3,.m4a,.ogg", "*.mp3;*.m4a;*.ogg", false},
    };
    for (const Case& c : cases) {
        const std::string pattern(c.pattern);
        EXPECT_EQ(dialogPattern(c.extensions), pattern) << c.extensions;
        EXPECT_EQ(dialogFilter(c.extensions),
                  std::string(kFilterPrefix) + pattern + std::string(kFilterSuffix) + pattern)
            << c.extensions;
        EXPECT_EQ(oneZipAtATime(c.extensions), c.single) << c.extensions;
    }
    // The entry's display text ends at the bar, which becomes a NUL.
    EXPECT_EQ(dialogFilterList(".pdf,.epub"),
              std::string(kFilterPrefix) + "*.pdf;*.epub)\0*.pdf;*.epub\0\0"s);
}

TEST(OpenDialog, ChosenPaths) {
    struct Case {
        const char* why;
        std::wstring_view buffer;
        bool multiple;
        std::vector<std::wstring> paths;
    };
    const std::vector<Case> cases = {
        {"single mode", L"C:\\Docs\\a.zip\0\0\0"sv, false, {L"C:\\Docs\\a.zip"}},
        {"single mode ignores what follows", L"C:\\a.zip\0junk\0\0"sv, false, {L"C:\\a.zip"}},
        {"one file in multiple mode", L"C:\\Docs\\a.pdf\0\0"sv, true, {L"C:\\Docs\\a.pdf"}},
        {"folder and three names", L"C:\\Docs\0b.pdf\0a.pdf\0c d.epub\0\0"sv, true,
         {L"C:\\Docs\\b.pdf", L"C:\\Docs\\a.pdf", L"C:\\Docs\\c d.epub"}},
        {"folder already ending in a separator", L"C:\\\0a.pdf\0b.pdf\0\0"sv, true,
         {L"C:\\a.pdf", L"C:\\b.pdf"}},
        {"a share", L"\\\\pc\\s\0a.pdf\0b.pdf\0\0"sv, true, {L"\\\\pc\\s\\a.pdf", L"\\\\pc\\s\\b.pdf"}},
        {"nothing", L"\0\0"sv, true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(chosenPaths(c.buffer, c.multiple), c.paths) << c.why;
}

TEST(OpenDialog, ErrorTextStartsWithTheCode) {
    EXPECT_EQ(dialogErrorText(0xFFFF), std::string(kDialogError) + "65535");
    EXPECT_EQ(dialogErrorText(kBufferTooSmall), std::string(kDialogError) + "12291" +
                                                    std::string(kLineEnd) +
                                                    std::string(kNamesDoNotFit));
}

}  // namespace
}  // namespace envio::ui
