// Owners for GDI handles: fonts, memory device contexts, a window's device context, and an
// object selected into a device context for a while.
#pragma once

#include <windows.h>

#include "base/unique_any.hpp"

namespace envio::win {

using unique_hfont = unique_any<HFONT, &::DeleteObject, nullptr>;
// CreateCompatibleDC's; GetDC's goes back with WindowDc.
using unique_hdc = unique_any<HDC, &::DeleteDC, nullptr>;

// GetDC's device context until the end of the scope: ReleaseDC needs the window as well.
// A null window stands for the screen.
class WindowDc {
public:
    explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~WindowDc() {
        if (dc_) ReleaseDC(hwnd_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC get() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
};

// `object` selected into `dc` until the end of the scope, then what was selected before.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selected() {
        if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace envio::win
