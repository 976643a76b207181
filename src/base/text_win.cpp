/*
 * Each conversion calls the system twice, first without an output buffer to learn the size, then
 * to fill a string of exactly that size; error texts go through the first conversion.
 */
#include "base/text.hpp"

#include <windows.h>

#include <climits>

namespace envio {

std::string toUtf8(std::wstring_view text) {
    // The API takes int lengths and fails on a length of zero, so empty input and input over
    // INT_MAX units give an empty string.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring toUtf16(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
    return result;
}

std::string systemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system writes a pointer to its own buffer into `text`, hence the
    // cast and the LocalFree below; IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text) result = toUtf8(std::wstring_view(text, length));
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    if (result.empty()) result = "error " + std::to_string(code);
    return result;
}

}  // namespace envio
