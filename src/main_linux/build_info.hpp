// What a program was built from, written at build time (cmake/build_info.cmake): the version,
// and the commit with whether the work tree had changes. No date and no folder, so that two
// builds of one commit give the same bytes.
#pragma once

#include <string_view>

namespace envio::build {

extern const std::string_view kVersion;
// 40 hex digits, or kUnknownCommit outside a git checkout.
extern const std::string_view kCommit;
extern const bool kModified;  // tracked files differed from the commit

inline constexpr std::string_view kUnknownCommit = "unknown";

}  // namespace envio::build
