// The program file itself, started as a user would, and its windows read from outside its
// process. ENVIO_PROGRAM_FILE is its path in drive-letter form.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "main_windows/watch.hpp"

namespace envio::testing {

using namespace std::chrono_literals;

inline std::vector<HWND> children(HWND parent) {
    std::vector<HWND> out;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (!pi_.hProcess) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 1);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }

    bool start() {
        std::wstring line = L"\"" + toUtf16(ENVIO_PROGRAM_FILE) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi_);
    }
    // The process's shown top-level window of `cls` with `title` (any when null), waiting for it
    // up to `limit`. Shown, because the main window exists hidden while its items are made.
    HWND find(const wchar_t* cls, const wchar_t* title, std::chrono::milliseconds limit) const {
        HWND found = nullptr;
        waitFor([&] {
            for (HWND w = FindWindowExW(nullptr, nullptr, cls, title); w && !found;
                 w = FindWindowExW(nullptr, w, cls, title)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == pi_.dwProcessId && IsWindowVisible(w)) found = w;
            }
            return found != nullptr;
        }, limit);
        return found;
    }
    // Its exit status once it has ended, waiting up to `limit`; 0xDEAD if it is still running.
    DWORD exitCode(std::chrono::milliseconds limit = 20s) const {
        DWORD code = 0xDEAD;
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION pi_{};
};

}  // namespace envio::testing
