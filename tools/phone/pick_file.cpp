// pick-file: picks one file in the running program's Open dialog, as a user would: presses the
// send button, types the full path into the dialog's name field and confirms. For the unattended
// demo; exits 1 when the window, the button or the dialog does not show up.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

template <class F>
auto waitFor(F find, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(50ms)) {
        if (auto found = find()) return found;
        if (std::chrono::steady_clock::now() > end) return decltype(find()){};
    }
}

HWND child(HWND parent, const wchar_t* text) {
    HWND found = nullptr;
    for (HWND w = FindWindowExW(parent, nullptr, L"Button", text); w;
         w = FindWindowExW(parent, w, L"Button", text))
        if (IsWindowEnabled(w)) found = w;
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pick-file PATH\n");
        return 2;
    }
    HWND main = waitFor([] { return FindWindowW(L"KelvaroEnvioMain", L"Kelvaro Envio"); });
    HWND send = main ? waitFor([&] { return child(main, L"Selecionar e enviar arquivos"); })
                     : nullptr;
    if (!send) {
        std::fprintf(stderr, "pick-file: no window with an enabled send button\n");
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    // The click as the button reports it: BM_CLICK from another process needs the foreground.
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(send), BN_CLICKED),
                 reinterpret_cast<LPARAM>(send));
    HWND dialog = waitFor([&]() -> HWND {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
             w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w)) return w;
        }
        return nullptr;
    });
    // The name field is a ComboBoxEx holding a ComboBox holding the Edit.
    HWND edit = dialog ? FindWindowExW(FindWindowExW(GetDlgItem(dialog, 0x47C), nullptr, nullptr,
                                                     nullptr),
                                       nullptr, L"Edit", nullptr)
                       : nullptr;
    if (!edit) {
        std::fprintf(stderr, "pick-file: no Open dialog\n");
        return 1;
    }
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[1]));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return 0;
}
