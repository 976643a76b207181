// The whole road: the real program under Wine, the phone simulator in another network namespace.
// tools/phone/e2e starts the simulator and then this probe; the probe starts the program, tells
// the simulator what to do by appending to its commands file and reads what it printed.
// ENVIO_PHONE_DIR is the shared folder (drive-letter form): commands, phone.log, received/.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/text.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kDevice = "Telefone de teste";
const std::string kDestination = kDevice + "   \u2192   Livros";
const std::string kBooks = "PDF \u00b7 EPUB \u00b7 TXT    |    At\u00e9 100 MB por arquivo";

std::string shared(const std::string& name) {
    const char* dir = std::getenv("ENVIO_PHONE_DIR");
    return std::string(dir ? dir : ".") + "\\" + name;
}

void tell(const std::string& command) {
    std::ofstream(shared("commands"), std::ios::app) << command << "\n";
}

std::string phoneLog() {
    std::ifstream in(shared("phone.log"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
        if (done()) return true;
    return done();
}

bool phoneSaid(const std::string& text, std::chrono::milliseconds limit = 15s) {
    return waitFor([&] { return phoneLog().find(text) != std::string::npos; }, limit);
}

std::string text(HWND hwnd) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(hwnd, buffer, 1024);
    return envio::toUtf8(buffer);
}

struct Program {
    PROCESS_INFORMATION pi{};
    HWND main = nullptr;
    std::vector<HWND> items;

    bool start() {
        std::wstring line = L"\"" + envio::toUtf16(ENVIO_PROGRAM_FILE) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &pi))
            return false;
        main = find(L"KelvaroEnvioMain", L"Kelvaro Envio");
        if (!main) return false;
        EnumChildWindows(
            main,
            [](HWND child, LPARAM list) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&items));
        return items.size() >= 3;
    }
    HWND find(const wchar_t* cls, const wchar_t* title) {
        HWND found = nullptr;
        waitFor([&] {
            for (HWND w = FindWindowExW(nullptr, nullptr, cls, title); w;
                 w = FindWindowExW(nullptr, w, cls, title)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == pi.dwProcessId && IsWindowVisible(w)) found = w;
            }
            return found != nullptr;
        });
        return found;
    }
    // A click as the button reports it to its parent; BM_CLICK from another process needs the
    // window in the foreground, which nothing gives it on a bare X server.
    void click(HWND button) {
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }
    HWND button(const std::string& label) {
        for (HWND item : items)
            if (text(item) == label) return item;
        return nullptr;
    }
    std::string label() { return text(items[0]).substr(16); }
    std::string status() { return text(items[1]); }
    std::string hint() { return text(items[2]); }
    bool statusBecomes(const std::string& want) {
        return waitFor([&] { return status() == want; });
    }
    DWORD exitCode() {
        DWORD code = 0xDEAD;
        if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0)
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

TEST(PhoneEndToEnd, FindsConnectsOffersAndSeesTheGoodbye) {
    Program p;
    ASSERT_TRUE(p.start()) << "no window";
    ASSERT_TRUE(waitFor([&] { return !p.status().empty(); }));
    const std::string label = p.label();
    const std::string noPhone =
        "No Android, toque em Importar pelo aplicativo e escolha " + label + ".";
    EXPECT_EQ(p.status(), noPhone);

    // Found by DNS-SD under the label the window shows, connected and greeted.
    ASSERT_TRUE(phoneSaid("found " + label + "\n", 30s)) << phoneLog();
    ASSERT_TRUE(phoneSaid("greeting OK")) << phoneLog();

    tell("idle");
    EXPECT_TRUE(p.statusBecomes("Conectado a " + kDevice)) << p.status();
    tell("target");
    EXPECT_TRUE(p.statusBecomes(kDestination)) << p.status();
    EXPECT_EQ(p.hint(), kBooks);
    tell("zip");
    EXPECT_TRUE(waitFor([&] {
        return p.hint() == "ZIP    |    At\u00e9 100 MB por arquivo";
    })) << p.hint();

    // The phone hanging up brings the no-phone texts back.
    tell("disconnect");
    EXPECT_TRUE(p.statusBecomes(noPhone)) << p.status();

    // And a line the program must refuse.
    tell("connect");
    EXPECT_TRUE(p.statusBecomes("Conectado a " + kDevice)) << p.status();
    tell("bad");
    EXPECT_TRUE(p.statusBecomes(noPhone)) << p.status();

    // Closing the window: the goodbye, seen by the phone as the instance going away.
    PostMessageW(p.main, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.exitCode(), 0u);
    EXPECT_TRUE(phoneSaid("gone " + label + "\n")) << phoneLog();
}

TEST(PhoneEndToEnd, TheDisconnectButtonClosesThePhonesLine) {
    Program p;
    ASSERT_TRUE(p.start()) << "no window";
    const std::string noPhone =
        "No Android, toque em Importar pelo aplicativo e escolha " + p.label() + ".";
    ASSERT_TRUE(phoneSaid("greeting OK", 30s)) << phoneLog();
    tell("idle");
    EXPECT_TRUE(p.statusBecomes("Conectado a " + kDevice)) << p.status();
    HWND disconnect = p.button("Desconectar");
    ASSERT_TRUE(disconnect);
    ASSERT_TRUE(waitFor([&] { return IsWindowEnabled(disconnect) != FALSE; }));
    p.click(disconnect);
    EXPECT_TRUE(p.statusBecomes(noPhone)) << p.status();
    EXPECT_TRUE(phoneSaid("closed by the computer")) << phoneLog();
    PostMessageW(p.main, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.exitCode(), 0u);
}

// Picks a file in the Open dialog the way a user types its name.
TEST(PhoneEndToEnd, FilesPickedInTheOpenDialogArriveByteForByte) {
    const std::string dir = shared("samples");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Relat\u00f3rio 1+1 & 50%.txt", std::string(300000, 'r')},
        {"livro.pdf", std::string(1 << 20, 'p')},
    };
    CreateDirectoryW(envio::toUtf16(dir).c_str(), nullptr);
    for (const auto& [name, body] : files)
        std::ofstream(std::filesystem::path(envio::toUtf16(dir + "\\" + name)), std::ios::binary) << body;

    Program p;
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(phoneSaid("greeting OK", 30s)) << phoneLog();
    tell("target");
    ASSERT_TRUE(p.statusBecomes(kDestination)) << p.status();
    HWND send = p.button("Selecionar e enviar arquivos");
    ASSERT_TRUE(send);
    ASSERT_TRUE(waitFor([&] { return IsWindowEnabled(send) != FALSE; }));
    p.click(send);
    HWND dialog = p.find(L"#32770", nullptr);
    ASSERT_TRUE(dialog) << "no Open dialog";
    std::string list = "\"" + dir + "\\" + files[0].first + "\"";
    HWND edit = FindWindowExW(FindWindowExW(GetDlgItem(dialog, 0x47C), nullptr, nullptr, nullptr),
                              nullptr, L"Edit", nullptr);
    ASSERT_TRUE(edit);
    SetWindowTextW(edit, envio::toUtf16(list).c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    const std::string& name = files[0].first;
    ASSERT_TRUE(phoneSaid("received " + name, 60s)) << phoneLog();
    std::ifstream in(std::filesystem::path(envio::toUtf16(shared("received\\" + name))), std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_TRUE(got.str() == files[0].second);
    PostMessageW(p.main, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.exitCode(), 0u);
}

}  // namespace
