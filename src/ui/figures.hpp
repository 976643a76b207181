// A file's progress in figures, as the console tools write them. Sizes are in the destination's
// limit line's unit: mebibytes, written MB, rounded down, with a decimal comma.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/upload.hpp"

namespace envio::ui {

// "110 MB": whole mebibytes, as the limit line has them.
std::string megabytesText(std::int64_t bytes);
// "3,0 MB/s"; 0,0 before any time has passed.
std::string rateText(std::int64_t bytes, double seconds);
// "4,2 de 10,0 MB".
std::string amountText(std::int64_t taken, std::int64_t total);
// "[#########           ]": a twentieth of the bar for each 5 % taken.
std::string barText(const Progress& progress);

}  // namespace envio::ui
