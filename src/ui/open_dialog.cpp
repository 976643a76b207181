#include "ui/open_dialog.hpp"

namespace envio::ui {

std::string dialogPattern(std::string_view extensions) {
    std::string pattern = "*";
    for (char c : extensions) {
        if (c == ',') {
            pattern += ";*";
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
    std::string text = "Error " + std::to_string(code);
    if (code == kBufferTooSmall) {
        text += "\r\nOs nomes escolhidos n\u00e3o cabem no di\u00e1logo; escolha menos arquivos.";
    }
    return text;
}

}  // namespace envio::ui
