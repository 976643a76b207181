// UTF-8 inside the program, UTF-16 at the Windows API: the one pair of conversions, and the
// system's error texts in UTF-8.
#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>

namespace envio {

// Invalid input becomes U+FFFD.
std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view text);

// The system's words for an error code (GetLastError, WSAGetLastError), without the line end.
std::string systemErrorText(unsigned long code);

}  // namespace envio
#endif
