// The program file itself, started as a user would, watched from outside its process. It
// announces on the network it finds, so tools/test runs it only inside network namespaces made
// for it: in one with a veth link (ENVIO_NETWORK=veth) and in one with only loopback up
// (ENVIO_NETWORK=loopback). It is not a ctest test for that reason.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/text.hpp"

namespace {

using namespace std::chrono_literals;

std::string network() {
    const char* n = std::getenv("ENVIO_NETWORK");
    return n ? n : "";
}

struct Program {
    PROCESS_INFORMATION pi{};

    bool start() {
        std::wstring line = L"\"" + envio::toUtf16(ENVIO_PROGRAM_FILE) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi);
    }
    // The process's top-level window of `cls` with `title`, waiting for it up to `limit`.
    HWND find(const wchar_t* cls, const wchar_t* title, std::chrono::milliseconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
            for (HWND w = FindWindowExW(nullptr, nullptr, cls, title); w;
                 w = FindWindowExW(nullptr, w, cls, title)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == pi.dwProcessId) return w;
            }
        }
        return nullptr;
    }
    DWORD exitCode(DWORD waitMs = 20000) {
        DWORD code = 0xDEAD;
        if (WaitForSingleObject(pi.hProcess, waitMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
    ~Program() {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

std::string text(HWND hwnd) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(hwnd, buffer, 1024);
    return envio::toUtf8(buffer);
}

std::vector<HWND> children(HWND parent) {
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

TEST(Program, ShowsItsWindowAndEndsWithStatusZeroWhenClosed) {
    if (network() != "veth") GTEST_SKIP() << "runs inside tools/test's veth namespace only";
    Program p;
    ASSERT_TRUE(p.start());
    HWND main = p.find(L"KelvaroEnvioMain", L"Kelvaro Envio", 15s);
    ASSERT_TRUE(main) << "no window";
    const std::vector<HWND> items = children(main);
    ASSERT_GE(items.size(), 3u);
    const std::string title = text(items[0]);
    ASSERT_EQ(title.rfind("Kelvaro    /    Windows ", 0), 0u) << title;
    EXPECT_EQ(title.size(), 16u + 12u);
    // The window is shown before its first refresh fills the status lines.
    for (int i = 0; i < 100 && text(items[1]).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(text(items[1]), "No Android, toque em Importar pelo aplicativo e escolha " +
                                  title.substr(16) + ".");
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.exitCode(), 0u);
}

TEST(Program, WithOnlyLoopbackShowsTheErrorBoxAndNoWindow) {
    if (network() != "loopback") GTEST_SKIP() << "runs inside tools/test's loopback namespace only";
    Program p;
    ASSERT_TRUE(p.start());
    HWND box = p.find(L"#32770", L"Kelvaro Envio", 15s);
    ASSERT_TRUE(box) << "no error box";
    EXPECT_EQ(text(GetDlgItem(box, 0xFFFF)),
              "N\u00e3o foi poss\u00edvel anunciar o computador na rede local. "
              "Could not determine host IP addresses");
    EXPECT_FALSE(p.find(L"KelvaroEnvioMain", nullptr, 0ms));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(p.exitCode(), 0u);
}

}  // namespace
