// A file's progress in figures, as the console tools write them. MB are 10^6 bytes, as in MB/s.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/upload.hpp"

namespace envio::ui {

// "3.0 MB/s"; 0.0 before any time has passed.
std::string rateText(std::int64_t bytes, double seconds);
// "4.5 of 10.0 MB".
std::string amountText(std::int64_t taken, std::int64_t total);
// "[#########           ]": a twentieth of the bar for each 5 % taken.
std::string barText(const Progress& progress);

}  // namespace envio::ui
