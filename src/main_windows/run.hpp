// Start-up and shutdown of the program.
#pragma once

#include <string_view>

#include "net/result.hpp"

namespace envio {

inline constexpr std::string_view kAnnounceFailed =
    "N\u00e3o foi poss\u00edvel anunciar o computador na rede local. ";

// Announces the computer, shows the window until it is closed, then releases everything in the
// reverse order. The error, if any, is the one that ended start-up.
Status run();

}  // namespace envio
