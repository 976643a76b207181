// The open-source notices of the components the program is built with, made at build time
// from their Debian copyright files: one section per component, a heading naming it and the
// package, then its licence text. Lines end with a line feed.
#pragma once

#include <string_view>

namespace envio::win {

extern const std::string_view kOpenSourceNotices;

}  // namespace envio::win
