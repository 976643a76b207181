#include "main_windows/fonts.hpp"

#include <string>

namespace envio::win {

namespace {

constexpr int kTextPoints = 10;
constexpr int kTitlePoints = 17;

int CALLBACK fontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// "Segoe UI" where it is installed; otherwise the face the system uses for its own messages,
// so that a missing font gives the platform's look rather than whatever GDI maps the name to.
std::wstring faceName(int dpi) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(wanted.lfFaceName, L"Segoe UI");
    bool found = false;
    {
        const WindowDc screen(nullptr);
        EnumFontFamiliesExW(screen.get(), &wanted, fontFound, reinterpret_cast<LPARAM>(&found), 0);
    }
    if (found) return wanted.lfFaceName;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) &&
        metrics.lfMessageFont.lfFaceName[0])
        return metrics.lfMessageFont.lfFaceName;
    return L"MS Shell Dlg 2";
}

unique_hfont makeFont(const std::wstring& face, int points, int weight, int dpi) {
    return unique_hfont(CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                    CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

}  // namespace

Fonts makeFonts(int dpi) {
    const std::wstring face = faceName(dpi);
    return {makeFont(face, kTextPoints, FW_NORMAL, dpi), makeFont(face, kTitlePoints, FW_BOLD, dpi)};
}

}  // namespace envio::win
