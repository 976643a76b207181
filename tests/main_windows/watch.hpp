// Windows watched from outside the thread or the process that runs them: waiting for a state
// they reach, and reading their text.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/text.hpp"

namespace envio::testing {

using namespace std::chrono_literals;

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        if (done()) return true;
    return done();
}

// By message, which reaches a control of another process (GetWindowText only reads captions).
inline std::string text(HWND hwnd) {
    std::wstring w(static_cast<std::size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    w.resize(static_cast<std::size_t>(
        SendMessageW(hwnd, WM_GETTEXT, w.size(), reinterpret_cast<LPARAM>(w.data()))));
    return toUtf8(w);
}

}  // namespace envio::testing
