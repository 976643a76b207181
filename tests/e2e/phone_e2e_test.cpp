// The whole road: the real program under Wine, the phone simulator in another network namespace.
// tools/phone/e2e starts the simulator and then this probe; the probe starts the program, tells
// the simulator what to do by appending to its commands file, reads what it printed, and drops
// files onto the window from the X side as a file manager does (tools/xdrop).
// ENVIO_PHONE_DIR is the shared folder (drive-letter form): commands, phone.log, received/.
// ENVIO_XDROP is the drop program's Unix path.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main_windows/program.hpp"
#include "base/text.hpp"
#include "ui/texts.hpp"

namespace {

using namespace std::chrono_literals;
using envio::testing::text;
using envio::testing::waitFor;

const std::string kDevice = "Telefone de teste";
namespace texts = envio::ui;
const std::string kConnected = std::string(texts::kConnectedTo) + kDevice;
const std::string kDestination = kDevice + std::string(texts::kArrow) + "Livros";
// The hint line for a destination of `extensions`, 100 MiB at most.
std::string hintFor(const std::string& extensions) {
    return extensions + std::string(texts::kUpTo) + "100" + std::string(texts::kMegabytes) +
           std::string(texts::kPerFile);
}
const std::string kBooks = hintFor("PDF" + std::string(texts::kDot) + "EPUB" +
                                   std::string(texts::kDot) + "TXT");
const std::string kAccented = "Relat\u00f3rio 1+1 & 50%.txt";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string shared(const std::string& name) { return env("ENVIO_PHONE_DIR") + "\\" + name; }

std::filesystem::path widePath(const std::string& utf8) { return envio::toUtf16(utf8); }

void tell(const std::string& command) {
    std::ofstream(shared("commands"), std::ios::app) << command << "\n";
}

std::string contents(const std::string& path) {
    std::ifstream in(widePath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string phoneLog() { return contents(shared("phone.log")); }

bool phoneSaid(const std::string& text, std::chrono::milliseconds limit = 15s) {
    return waitFor([&] { return phoneLog().find(text) != std::string::npos; }, limit);
}

std::size_t count(const std::string& in, const std::string& what) {
    std::size_t n = 0;
    for (auto at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
    return n;
}

// Sample files in the shared folder; their contents differ byte by byte, so that a reordered or
// truncated body shows.
std::string sample(const std::string& name, std::size_t size) {
    const std::string path = shared("samples\\" + name);
    CreateDirectoryW(envio::toUtf16(shared("samples")).c_str(), nullptr);
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 + i / 4093);
    std::ofstream(widePath(path), std::ios::binary) << body;
    return body;
}

// A file of `size` bytes that takes no disk space: only its size matters to the program.
void sparseSample(const std::string& name, std::int64_t size) {
    HANDLE h = CreateFileW(widePath(shared("samples\\" + name)).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = size;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
}

// The program's window as the test reads it: items in creation order.
struct Envio {
    envio::testing::Program program;
    HWND main = nullptr;
    std::vector<HWND> items;

    bool start() {
        if (!program.start()) return false;
        const std::wstring caption = envio::toUtf16(texts::kWindowTitle);
        main = program.find(L"KelvaroEnvioMain", caption.c_str(), 15s);
        if (!main) return false;
        items = envio::testing::children(main);
        return items.size() >= 9;
    }
    // A click as the button reports it to its parent; BM_CLICK from another process needs the
    // window in the foreground, which nothing gives it on a bare X server.
    void click(HWND button) const {
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }
    HWND button(const std::string& label) const {
        for (HWND item : items)
            if (text(item) == label) return item;
        return nullptr;
    }
    HWND log() const {
        for (HWND item : items) {
            wchar_t cls[32] = {};
            GetClassNameW(item, cls, 32);
            if (std::wstring(cls) == L"Edit") return item;
        }
        return nullptr;
    }
    std::string label() const { return text(items[0]).substr(16); }
    std::string status() const { return text(items[1]); }
    std::string hint() const { return text(items[2]); }
    std::string noPhone() const {
        return std::string(texts::kNoPhone) + label() + std::string(texts::kFullStop);
    }
    bool statusBecomes(const std::string& want) const {
        return waitFor([&] { return status() == want; });
    }
    bool logBecomes(const std::string& want, std::chrono::milliseconds limit = 15s) const {
        return waitFor([&] { return text(log()) == want; }, limit);
    }
    // Waits for the window's own start and the phone's greeting, then offers `offer`.
    void connectAndOffer(const std::string& offer, const std::string& status) const {
        ASSERT_TRUE(phoneSaid("greeting OK", 30s)) << phoneLog();
        tell(offer);
        ASSERT_TRUE(statusBecomes(status)) << this->status();
    }
    void close() const {
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.exitCode(), 0u);
    }
};

// The Unix path of a file in the shared folder: with Wine's Z: drive, its drive-letter path
// without the letter.
std::string unixShared(const std::string& name) {
    std::string path = shared(name).substr(2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Starts a Linux program from the Windows side, in the namespace the probe runs in. start.exe
// neither waits for a Unix program nor passes its status on (it gives 0 for /bin/false at once),
// so callers wait for what the program does.
bool startUnix(const std::string& args) {
    std::wstring line = L"start.exe /wait /unix " + envio::toUtf16(args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    const bool ended = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ended;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Drops sample files onto the window from the X side. The drop program's log ends with "done"
// when the window took the files and "failed" otherwise; each case then checks what the phone
// and the window's log show.
void drop(const std::vector<std::string>& names) {
    DeleteFileW(envio::toUtf16(shared("xdrop.log")).c_str());
    std::string args = env("ENVIO_XDROP") + " --log \"" + unixShared("xdrop.log") + "\"";
    for (const std::string& name : names) args += " \"" + unixShared("samples\\" + name) + "\"";
    ASSERT_TRUE(startUnix(args)) << "the drop program did not start";
    std::string log;
    waitFor([&] {
        log = contents(shared("xdrop.log"));
        return endsWith(log, " done\n") || endsWith(log, " failed\n");
    }, 20s);
    ASSERT_TRUE(endsWith(log, " done\n")) << "the window did not take the files:\n" << log;
}

std::string received(const std::string& name) { return contents(shared("received\\" + name)); }

TEST(PhoneEndToEnd, FindsConnectsOffersAndSeesTheGoodbye) {
    Envio p;
    ASSERT_TRUE(p.start()) << "no window";
    ASSERT_TRUE(waitFor([&] { return !p.status().empty(); }));
    const std::string label = p.label();
    EXPECT_EQ(p.status(), p.noPhone());

    // Found by DNS-SD under the label the window shows, connected and greeted.
    ASSERT_TRUE(phoneSaid("found " + label + "\n", 30s)) << phoneLog();
    ASSERT_TRUE(phoneSaid("greeting OK")) << phoneLog();

    tell("idle");
    EXPECT_TRUE(p.statusBecomes(kConnected)) << p.status();
    tell("target");
    EXPECT_TRUE(p.statusBecomes(kDestination)) << p.status();
    EXPECT_EQ(p.hint(), kBooks);
    tell("zip");
    EXPECT_TRUE(waitFor([&] {
        return p.hint() == hintFor("ZIP");
    })) << p.hint();

    // The phone hanging up brings the no-phone texts back.
    tell("disconnect");
    EXPECT_TRUE(p.statusBecomes(p.noPhone())) << p.status();

    // And a line the program must refuse.
    tell("connect");
    EXPECT_TRUE(p.statusBecomes(kConnected)) << p.status();
    tell("bad");
    EXPECT_TRUE(p.statusBecomes(p.noPhone())) << p.status();

    // Closing the window: the goodbye, seen by the phone as the instance going away.
    p.close();
    EXPECT_TRUE(phoneSaid("gone " + label + "\n")) << phoneLog();
}

// On a computer that also has a VPN (with the default route) and a host-only adapter, listed
// before and after the phone's link: the phone is offered only the address of its own link,
// ENVIO_COMPUTER_ADDRESS, and connects to it at the first try.
TEST(PhoneEndToEnd, ConnectsAtTheFirstTryBesideAVpnAndAHostOnlyAdapter) {
    const std::string address = env("ENVIO_COMPUTER_ADDRESS");
    ASSERT_FALSE(address.empty()) << "tools/phone/e2e runs this case on three links";
    const std::string book = sample("livro.pdf", 300000);
    Envio p;
    ASSERT_TRUE(p.start());
    p.connectAndOffer("target", kDestination);
    const std::string log = phoneLog();
    EXPECT_EQ(count(log, "connecting to "), 1u) << log;
    EXPECT_NE(log.find("connecting to " + address + ":"), std::string::npos) << log;
    EXPECT_EQ(log.find("connection failed"), std::string::npos) << log;
    drop({"livro.pdf"});
    EXPECT_TRUE(p.logBecomes("livro.pdf    Recebido: livro.pdf\r\n")) << text(p.log());
    EXPECT_TRUE(received("livro.pdf") == book);
    p.close();
}

TEST(PhoneEndToEnd, TheDisconnectButtonClosesThePhonesLine) {
    Envio p;
    ASSERT_TRUE(p.start()) << "no window";
    p.connectAndOffer("idle", kConnected);
    HWND disconnect = p.button(std::string(texts::kDisconnectText));
    ASSERT_TRUE(disconnect);
    ASSERT_TRUE(waitFor([&] { return IsWindowEnabled(disconnect) != FALSE; }));
    p.click(disconnect);
    EXPECT_TRUE(p.statusBecomes(p.noPhone())) << p.status();
    EXPECT_TRUE(phoneSaid("closed by the computer")) << phoneLog();
    p.close();
}

// Picks a file in the Open dialog the way a user types its name.
TEST(PhoneEndToEnd, FilesPickedInTheOpenDialogArriveByteForByte) {
    const std::string body = sample(kAccented, 300000);
    Envio p;
    ASSERT_TRUE(p.start());
    p.connectAndOffer("target", kDestination);
    HWND send = p.button(std::string(texts::kSendText));
    ASSERT_TRUE(send);
    ASSERT_TRUE(waitFor([&] { return IsWindowEnabled(send) != FALSE; }));
    p.click(send);
    HWND dialog = p.program.find(L"#32770", nullptr, 15s);
    ASSERT_TRUE(dialog) << "no Open dialog";
    HWND edit = FindWindowExW(FindWindowExW(GetDlgItem(dialog, 0x47C), nullptr, nullptr, nullptr),
                              nullptr, L"Edit", nullptr);
    ASSERT_TRUE(edit);
    const std::string typed = "\"" + shared("samples\\" + kAccented) + "\"";
    SetWindowTextW(edit, envio::toUtf16(typed).c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(p.logBecomes(kAccented + "    Recebido: " + kAccented + "\r\n")) << text(p.log());
    EXPECT_TRUE(received(kAccented) == body);
    p.close();
}

// Dropped files go one after another: each its own line, in the dropped order, whether sent or
// refused by the program's own checks; then the single-ZIP rule of a ".zip" destination.
TEST(PhoneEndToEnd, DroppedFilesArriveOrGetTheirLines) {
    const std::string text1 = sample(kAccented, 300000);
    const std::string book = sample("livro.pdf", 64 << 20);
    sample("foto.png", 1000);
    sparseSample("grande.epub", 100 * 1024 * 1024 + 1);
    const std::string zip = sample("fotos.zip", 5000);
    sample("outras.zip", 5000);

    Envio p;
    ASSERT_TRUE(p.start());
    p.connectAndOffer("target", kDestination);
    drop({kAccented, "livro.pdf", "foto.png", "grande.epub"});
    EXPECT_TRUE(p.logBecomes(kAccented + "    Recebido: " + kAccented + "\r\n" +
                             "livro.pdf    Recebido: livro.pdf\r\n" +
                             "foto.png    " + std::string(texts::kFormatRefused) + "\r\n" +
                             "grande.epub    " + std::string(texts::kSizeRefused) + "\r\n",
                             60s))
        << text(p.log());
    EXPECT_TRUE(received(kAccented) == text1);
    EXPECT_TRUE(received("livro.pdf") == book);
    // Refused by the program itself: the phone never hears of them.
    EXPECT_EQ(phoneLog().find("foto.png"), std::string::npos) << phoneLog();
    EXPECT_EQ(phoneLog().find("grande.epub"), std::string::npos) << phoneLog();

    tell("zip");
    ASSERT_TRUE(waitFor([&] { return p.hint().rfind("ZIP", 0) == 0; })) << p.hint();
    drop({"fotos.zip", "outras.zip"});
    EXPECT_TRUE(p.logBecomes(std::string(texts::kOneZip))) << text(p.log());
    drop({"fotos.zip"});
    EXPECT_TRUE(p.logBecomes("fotos.zip    Recebido: fotos.zip\r\n")) << text(p.log());
    EXPECT_TRUE(received("fotos.zip") == zip);
    EXPECT_EQ(phoneLog().find("outras.zip"), std::string::npos);
    p.close();
}

// A DHCP renewal hands the computer another address on the phone's link while the window shows a
// destination. The phone finds it again by a fresh browse, at the new address only, at the first
// try, and a dropped file arrives.
TEST(PhoneEndToEnd, TheComputerStaysFindableWhenItsAddressChanges) {
    const std::string before = env("ENVIO_COMPUTER_ADDRESS"), after = env("ENVIO_RENEWED_ADDRESS");
    ASSERT_FALSE(before.empty() || after.empty()) << "tools/phone/e2e gives this case its addresses";
    const std::string book = sample("livro.pdf", 300000);
    Envio p;
    ASSERT_TRUE(p.start());
    p.connectAndOffer("target", kDestination);

    std::ofstream(widePath(shared("renewal"))) << "address del " << before << "/24 dev eth0\n"
                                                << "address add " << after << "/24 dev eth0\n";
    ASSERT_TRUE(startUnix("/usr/sbin/ip -batch " + unixShared("renewal")));
    // The line by the old address can carry nothing more: the program ends it.
    EXPECT_TRUE(p.statusBecomes(p.noPhone())) << p.status();
    // A browse within a second of the change may meet an answer sent just before the program saw
    // it, which the announcement's cache flush then spares (it flushes only older records); two
    // seconds on, every browse must find the new address alone.
    Sleep(2000);
    const std::size_t seen = phoneLog().size();
    tell("browse");
    ASSERT_TRUE(waitFor([&] { return count(phoneLog(), "greeting OK") == 2; }, 30s)) << phoneLog();
    const std::string log = phoneLog().substr(seen);
    EXPECT_EQ(count(log, "connecting to "), 1u) << log;
    EXPECT_NE(log.find("connecting to " + after + ":"), std::string::npos) << log;

    // The new line is served: its idle record reaches the window, then its destination.
    ASSERT_TRUE(p.statusBecomes(kConnected)) << p.status();
    tell("target");
    ASSERT_TRUE(p.statusBecomes(kDestination)) << p.status();
    drop({"livro.pdf"});
    EXPECT_TRUE(p.logBecomes("livro.pdf    Recebido: livro.pdf\r\n")) << text(p.log());
    EXPECT_TRUE(received("livro.pdf") == book);
    p.close();
}

// A phone that changes its mind during an upload stops the batch; closing the window during an
// upload ends the program at once, without waiting for the upload.
TEST(PhoneEndToEnd, AnIdleLineStopsTheBatchAndClosingDoesNotWait) {
    sample("lento.pdf", 8 << 20);
    sample("depois.pdf", 1000);
    Envio p;
    ASSERT_TRUE(p.start());
    const std::string label = p.label();
    tell("slow 200");
    p.connectAndOffer("target", kDestination);
    drop({"lento.pdf", "depois.pdf"});
    ASSERT_TRUE(phoneSaid("receiving lento.pdf")) << phoneLog();
    tell("idle");
    EXPECT_TRUE(p.logBecomes("lento.pdf    Envio interrompido.\r\n")) << text(p.log());
    EXPECT_TRUE(p.statusBecomes(kConnected)) << p.status();
    EXPECT_TRUE(phoneSaid("aborted lento.pdf")) << phoneLog();
    EXPECT_EQ(phoneLog().find("depois.pdf"), std::string::npos) << phoneLog();

    tell("target");
    ASSERT_TRUE(p.statusBecomes(kDestination)) << p.status();
    drop({"lento.pdf"});
    ASSERT_TRUE(waitFor([&] { return count(phoneLog(), "receiving lento.pdf") == 2; })) << phoneLog();
    // At 200 kB/s the 8 MiB file needs about 40 s more; the program must not wait for it.
    const auto closing = std::chrono::steady_clock::now();
    PostMessageW(p.main, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.program.exitCode(10s), 0u);
    std::printf("e2e: closed during an upload, the program ended after %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count());
    EXPECT_TRUE(phoneSaid("gone " + label + "\n")) << phoneLog();
}

}  // namespace
