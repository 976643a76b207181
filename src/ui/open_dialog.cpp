#include "ui/open_dialog.hpp"

namespace envio::ui {

std::string dialogPattern(std::string_view extensions) {
    std::string pattern(kPatternStart);
    for (char c : extensions) {
        if (c == ',') {
            pattern += kPatternJoin;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::string dialogFilter(std::string_view extensions) {
    const std::string pattern = dialogPattern(extensions);
    std::string filter(kFilterPrefix);
    filter.append(pattern).append(kFilterSuffix).append(pattern);
    return filter;
}

std::string dialogFilterList(std::string_view extensions) {
    std::string list = dialogFilter(extensions);
    // Extensions hold only dots, commas, letters and digits: the one bar is the separator.
    list[list.rfind('|')] = '\0';
    list.push_back('\0');
    list.push_back('\0');
    return list;
}

std::string dialogErrorText(unsigned long code) {
    std::string text = std::string(kDialogError) + std::to_string(code);
    if (code == kBufferTooSmall) text.append(kLineEnd).append(kNamesDoNotFit);
    return text;
}

}  // namespace envio::ui
