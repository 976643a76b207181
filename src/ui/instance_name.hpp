// The name under which the computer is announced, drawn anew at every start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace envio::ui {

inline constexpr std::uint32_t kInstanceBound = 10000;

// 32 bits from the operating system's cryptographic source (the _win and _posix halves).
Result<std::uint32_t> systemRandom32();

// A number drawn uniformly below `bound` (> 0) from `draw`: draws that fall into the last,
// incomplete run of `bound` values are drawn again, so no remainder is favoured.
Result<std::uint32_t> uniformBelow(std::uint32_t bound,
                                   const std::function<Result<std::uint32_t>()>& draw);

inline constexpr std::string_view kWindowsLabel = "Windows";

// The label, a blank and n in four digits: "Windows %04d", always 12 bytes for n below 10000.
std::string formatInstanceName(std::uint32_t n, std::string_view label = kWindowsLabel);

// The label with a number drawn anew from the system's source.
Result<std::string> drawInstanceName(std::string_view label);
Result<std::string> instanceName();

}  // namespace envio::ui
