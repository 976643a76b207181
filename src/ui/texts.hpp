// Every text a user reads, in one place, byte for byte: the window, its log and the console
// companion speak from here, and the tests compare against these constants.
#pragma once

#include <string_view>

namespace envio::ui {

// ---- The window, its status lines and its log --------------------------------------------------



// ---- The console companion's own lines (kelvaro-envio) ----------------------------------------



// ---- The console companion's command line (kelvaro-envio --help and its mistakes) -------------



}  // namespace envio::ui
