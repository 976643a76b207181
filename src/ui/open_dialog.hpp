// What the Open dialog is given and what its result buffer means, without the dialog itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/texts.hpp"

namespace envio::ui {

// The result buffer, in UTF-16 units.
inline constexpr std::size_t kSingleBuffer = 1024;
inline constexpr std::size_t kMultipleBuffer = 65536;
// The dialog's code for names that do not fit into the result buffer.
inline constexpr unsigned long kBufferTooSmall = 0x3003;

// ".pdf,.epub" gives "*.pdf;*.epub".
std::string dialogPattern(std::string_view extensions);
// "Arquivos aceitos (*.pdf;*.epub)|*.pdf;*.epub".
std::string dialogFilter(std::string_view extensions);
// The filter as the dialog takes it: each of the two parts ended by a NUL, then one more NUL.
std::string dialogFilterList(std::string_view extensions);
// The log's text for a failed dialog: "Error %d" with the extended error code.
std::string dialogErrorText(unsigned long code);

// The chosen paths in the dialog's result buffer. Single mode: the one path. Multiple mode: one
// full path, or a folder followed by names, each joined to the folder with one separator.
// Elements end with a NUL, the list with a second one.
template <class Char>
std::vector<std::basic_string<Char>> chosenPaths(std::basic_string_view<Char> buffer,
                                                 bool multiple) {
    std::vector<std::basic_string<Char>> parts;
    std::size_t at = 0;
    while (at < buffer.size() && buffer[at] != Char(0)) {
        std::size_t end = buffer.find(Char(0), at);
        if (end == buffer.npos) end = buffer.size();
        parts.emplace_back(buffer.substr(at, end - at));
        at = end + 1;
        if (!multiple) break;
    }
    if (parts.size() <= 1) return parts;
    const std::basic_string<Char> folder = std::move(parts.front());
    const bool separated =
        !folder.empty() && (folder.back() == Char('\\') || folder.back() == Char('/'));
    std::vector<std::basic_string<Char>> paths;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::basic_string<Char> path = folder;
        if (!separated) path += Char('\\');
        path += parts[i];
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace envio::ui
