// The window's two fonts, made for a DPI.
#pragma once

#include "main_windows/gdi.hpp"

namespace envio::win {

struct Fonts {
    unique_hfont text;   // every control but the title
    unique_hfont title;  // bold and larger
};

Fonts makeFonts(int dpi);

}  // namespace envio::win
