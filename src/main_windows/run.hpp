// Start-up and shutdown of the program with the real listener, responder and window.
#pragma once

#include "base/result.hpp"

namespace envio {

// Announces the computer, shows the window until it is closed, then releases everything in the
// reverse order. The error, if any, is the one that ended start-up.
Result<> run();

}  // namespace envio
