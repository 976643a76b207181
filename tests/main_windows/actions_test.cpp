// The window's actions on the real window, in-process: a phone that the test plays on a real
// control connection through serve and setTarget, and a real upload receiver on loopback.
#include "main_windows/actions_fixture.hpp"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "main_windows/drop.hpp"
#include "main_windows/notices.hpp"
#include "ui/open_dialog.hpp"
#include "base/text.hpp"

namespace envio::win {
namespace {

using testing::dropOf;

TEST_F(Actions_, ADroppedListArrivesInOrder) {
    connectPhone();
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    const std::vector<std::wstring> paths = {file("b.pdf", big), file("a.epub", "abc"),
                                             file("c.pdf", std::string("\0\r\n\x80", 4))};
    window->replaceLog("antes");
    PostMessageW(window->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(dropOf(paths)), 0);
    // The batch clears the log when it starts; three small files may be done before the loop
    // looks, so its running state need not be seen.
    ASSERT_TRUE(pump([&] { return window->logView().text() != "antes" && batchEnded(); }));

    EXPECT_EQ(receiver.names, (std::vector<std::string>{"b.pdf", "a.epub", "c.pdf"}));
    EXPECT_EQ(receiver.bodies["b.pdf"], big);
    EXPECT_EQ(receiver.bodies["a.epub"], "abc");
    EXPECT_EQ(receiver.bodies["c.pdf"], std::string("\0\r\n\x80", 4));
    EXPECT_EQ(window->logView().text(),
              "b.pdf    Recebido.\r\na.epub    Recebido.\r\nc.pdf    Recebido.\r\n");
    EXPECT_EQ(window->transferLabel().text(), ui::kTransferResting);
    EXPECT_EQ(bar(), 100);
    EXPECT_TRUE(window->sendButton().isEnabled());
}

TEST_F(Actions_, EveryWayOfStoppingEndsTheBatchAlike) {
    struct Case {
        const char* why;
        std::function<void(Actions_&)> stop;
        bool phoneLeft;  // whether the window ends with no phone
    };
    const std::vector<Case> cases = {
        {"cancel clicked twice", [](Actions_& t) { t.click(t.window->cancelButton()); t.click(t.window->cancelButton()); }, false},
        {"an idle record", [](Actions_& t) { t.sendLine(testing::idleLine("Meu celular")); }, false},
        {"the phone closing", [](Actions_& t) { t.phone->close(); }, true},
        {"the disconnect button", [](Actions_& t) { t.click(t.window->disconnectButton()); }, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (!phone || phone->closed() || !window->sendButton().isEnabled()) {
            if (phone) phone->close();
            ASSERT_TRUE(pump([&] { return !window->disconnectButton().isEnabled(); }));
            connectPhone();
        }
        const std::string n = std::to_string(round++);
        receiver.held = "b" + n + ".pdf";
        receiver.holding = false;
        actions->sendFiles({file8("a" + n + ".pdf", "one"), file8("b" + n + ".pdf", "two"),
                            file8("c" + n + ".pdf", "three")});
        ASSERT_TRUE(pump([&] { return receiver.holding.load(); }));
        c.stop(*this);
        ASSERT_TRUE(pump([&] { return batchEnded(); }));
        EXPECT_EQ(window->logView().text(),
                  "a" + n + ".pdf    Recebido.\r\nb" + n + ".pdf    " + std::string(ui::kStopped) +
                      "\r\n");
        std::lock_guard lock(receiver.mutex);
        EXPECT_EQ(receiver.names.back(), "b" + n + ".pdf") << "the third file was started";
        EXPECT_EQ(window->transferLabel().text(), ui::kTransferResting);
        if (c.phoneLeft) {
            ASSERT_TRUE(pump([&] { return !window->disconnectButton().isEnabled(); }));
            EXPECT_TRUE(window->statusLabel().text().starts_with(ui::kNoPhone));
        } else {
            EXPECT_TRUE(window->disconnectButton().isEnabled());
        }
        EXPECT_FALSE(window->cancelButton().isEnabled());
    }
}

TEST_F(Actions_, TheOpenDialogIsAskedAsTheDestinationSays) {
    struct Case {
        std::string extensions;
        std::wstring buffer;  // what the user chose, as the dialog writes it
        std::vector<std::string> names;
        DWORD flags;
        DWORD size;
    };
    const DWORD common = OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    const DWORD multi = common | OFN_ALLOWMULTISELECT | OFN_EXPLORER;
    const std::wstring d = dir.wstring();
    file("x.pdf", "x");
    file("y.epub", "y");
    file("z.zip", "z");
    const std::vector<Case> cases = {
        {".pdf,.epub", d + std::wstring(L"\0x.pdf\0y.epub\0\0", 15), {"x.pdf", "y.epub"}, multi, 65536},
        {".zip", d + L"\\z.zip", {"z.zip"}, common, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extensions);
        if (phone) phone->close();
        ASSERT_TRUE(pump([&] { return !window->disconnectButton().isEnabled(); }));
        connectPhone(c.extensions);
        OPENFILENAMEW seen{};
        std::wstring title, filter;
        actions->openDialog = [&](OPENFILENAMEW* ofn) {
            seen = *ofn;
            title = ofn->lpstrTitle;
            for (const wchar_t* f = ofn->lpstrFilter; *f; f += wcslen(f) + 1) filter += f + std::wstring(L"|");
            std::copy(c.buffer.begin(), c.buffer.end(), ofn->lpstrFile);
            return TRUE;
        };
        const std::size_t before = receiver.names.size();
        click(window->sendButton());
        EXPECT_EQ(toUtf8(title), ui::kDialogTitle);
        const std::string pattern = ui::dialogPattern(c.extensions);
        EXPECT_EQ(toUtf8(filter),
                  std::string(ui::kFilterPrefix) + pattern + std::string(ui::kFilterSuffix) +
                      pattern + "|");
        EXPECT_EQ(seen.Flags, c.flags);
        EXPECT_EQ(seen.nMaxFile, c.size);
        EXPECT_EQ(seen.hwndOwner, window->hwnd());
        EXPECT_EQ(seen.lpstrInitialDir, nullptr);
        ASSERT_TRUE(pump([&] { return batchEnded(); }));
        std::lock_guard lock(receiver.mutex);
        EXPECT_EQ(std::vector<std::string>(receiver.names.begin() + before, receiver.names.end()),
                  c.names);
    }
}

TEST_F(Actions_, AFailedOrCancelledDialogSendsNothing) {
    connectPhone();
    window->replaceLog("antes");
    DWORD code = 0;
    actions->openDialog = [](OPENFILENAMEW*) { return FALSE; };
    actions->dialogError = [&] { return code; };
    click(window->sendButton());
    EXPECT_EQ(window->logView().text(), "antes");  // cancelled
    code = ui::kBufferTooSmall;
    click(window->sendButton());
    EXPECT_EQ(window->logView().text(), ui::dialogErrorText(ui::kBufferTooSmall));
    EXPECT_FALSE(session->cancel);
    EXPECT_TRUE(receiver.names.empty());
}

// Posted steps never run inside the dialog's modal loop: a record sent meanwhile waits, the
// batch starts for the destination the files were chosen for, and the record then stops it.
TEST_F(Actions_, ARecordSentWhileTheDialogIsOpenStopsTheBatchItStarted) {
    connectPhone();
    const std::shared_ptr<const target> chosenFor = session->current;
    const std::wstring d = dir.wstring();
    file("x.pdf", "x");
    file("y.pdf", "y");
    receiver.held = "x.pdf";
    actions->openDialog = [&](OPENFILENAMEW* ofn) {
        sendLine(testing::idleLine("Meu celular"));
        // As the dialog's own loop does: messages are dispatched, posted steps wait.
        const auto until = Clock::now() + 5s;
        while (window->queue()->size() == 0 && Clock::now() < until) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(2);
        }
        const std::wstring chosen = d + std::wstring(L"\0x.pdf\0y.pdf\0\0", 14);
        std::copy(chosen.begin(), chosen.end(), ofn->lpstrFile);
        return TRUE;
    };
    click(window->sendButton());
    ASSERT_EQ(session->current, chosenFor) << "a posted step ran inside the dialog";
    ASSERT_TRUE(session->cancel) << "no batch started for the chosen destination";
    ASSERT_TRUE(pump([&] { return batchEnded(); }));
    EXPECT_EQ(session->current->Type, "idle");
    // Stopped before its first file or during it, depending on how far the task had got.
    const std::string log = window->logView().text();
    EXPECT_TRUE(log.empty() || log == "x.pdf    Envio interrompido.\r\n") << log;
    std::lock_guard lock(receiver.mutex);
    EXPECT_EQ(std::count(receiver.names.begin(), receiver.names.end(), "y.pdf"), 0);
}

// A phone that floods the control channel cannot pile steps up: the queue stays bounded, and
// the end of the connection reaches the window at once however many lines came before.
TEST_F(Actions_, AFloodOfLinesStaysBoundedAndItsEndArrivesAtOnce) {
    connectPhone();
    const std::string targetLine =
        testing::destinationLine({.port = 9, .device = "Meu celular", .extensions = ".pdf"}) + "\n";
    const std::string idleLine = testing::idleLine("Meu celular") + "\n";
    std::string chunk;
    for (int i = 0; i < 50; ++i) chunk += targetLine + idleLine;
    std::atomic<Clock::rep> closedAt{0};
    std::thread writer([&] {
        // 10,000 lines in one second, faster than the window could apply them one by one.
        const auto start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_until(start + i * 10ms);
            if (!phone->writeAll(chunk)) break;
        }
        phone->close();
        closedAt = Clock::now().time_since_epoch().count();
    });
    std::size_t most = 0;
    const bool ended = pump([&] {
        most = std::max(most, window->queue()->size());
        return closedAt != 0 && !session->current;
    }, 60s);
    const auto took = Clock::now() - Clock::time_point(Clock::duration(closedAt.load()));
    writer.join();
    ASSERT_TRUE(ended);
    EXPECT_LE(most, 2u) << "setTarget steps piled up";
    // A backlog of steps showed as tens of seconds here; the figure itself is pace_bench's.
    EXPECT_LT(took, 5s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_FALSE(window->disconnectButton().isEnabled());
    EXPECT_TRUE(window->statusLabel().text().starts_with(ui::kNoPhone));
}

TEST_F(Actions_, TheNoticesStayUntilTheNextBatch) {
    click(window->noticesButton());
    const std::string shown = window->logView().text();
    std::string want;
    for (char c : kOpenSourceNotices) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(shown, want);
    click(window->noticesButton());
    EXPECT_EQ(window->logView().text(), shown);

    connectPhone();
    actions->sendFiles({file8("a.pdf", "x")});
    EXPECT_EQ(window->logView().text(), "");
    ASSERT_TRUE(pump([&] { return batchEnded(); }));
    EXPECT_EQ(window->logView().text(), "a.pdf    Recebido.\r\n");
}

TEST_F(Actions_, AControlCharacterInAPhonesNameStaysInItsLabel) {
    connectPhone();
    sendLine(R"({"Version":1,"Type":"idle","Device":"Meu\ncel\r\u0000ular"})");
    ASSERT_TRUE(pump([&] { return !window->sendButton().isEnabled(); }));
    EXPECT_EQ(window->statusLabel().text(), std::string(ui::kConnectedTo) + "Meu cel  ular");
}

TEST_F(Actions_, ClosingDuringAnUploadDoesNotWaitForIt) {
    connectPhone();
    receiver.held = "b.pdf";
    // The batch task holds the only copy of this sender, so `task` expires when the task ends.
    struct Asked {
        std::mutex mutex;
        std::vector<std::string> names;
    };
    auto asked = std::make_shared<Asked>();
    auto held = std::make_shared<int>();
    const std::weak_ptr<int> task = held;
    const ui::Sender real = actions->send;
    actions->send = [real, asked, held](const target& t, const CancelToken& token, std::string_view path,
                                        const Report& report) {
        {
            std::lock_guard lock(asked->mutex);
            asked->names.emplace_back(baseName(path));
        }
        return real(t, token, path, report);
    };
    held.reset();
    actions->sendFiles({file8("b.pdf", "two"), file8("c.pdf", "three")});
    actions->send = real;
    ASSERT_TRUE(pump([&] { return receiver.holding.load(); }));
    PostMessageW(window->hwnd(), WM_CLOSE, 0, 0);
    const auto start = Clock::now();
    window->runMessageLoop();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, 5s) << "the loop waited for the upload";
    // As at the program's exit: the batch is stopped and its steps never run.
    ASSERT_TRUE(session->cancel);
    session->cancel();
    for (int i = 0; i < 1000 && !task.expired(); ++i) Sleep(10);
    ASSERT_TRUE(task.expired()) << "the batch task still runs 10 s after cancel";
    {
        std::lock_guard lock(asked->mutex);
        EXPECT_EQ(asked->names, (std::vector<std::string>{"b.pdf"})) << "the batch went on after cancel";
    }
    std::lock_guard lock(receiver.mutex);
    EXPECT_EQ(receiver.names, (std::vector<std::string>{"b.pdf"}));
}

int threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    }
    CloseHandle(snapshot);
    return n;
}

DWORD handleCount() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

std::vector<std::string> linesOf(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(log.substr(at, end - at));
    }
    return lines;
}

// Many files in one batch, then batches stopped at random points: every started file has
// its line, in order, none for a file not started, and nothing is left behind afterwards.
TEST_F(Actions_, Soak) {
    connectPhone();
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        const std::size_t size = (static_cast<std::size_t>(i) * 7919) % 65536 + 1;
        paths.push_back(file8("f" + std::to_string(i) + ".pdf", std::string(size, static_cast<char>('a' + i % 26))));
    }
    // One batch first, so that what the first upload sets up for good is not counted.
    actions->sendFiles({paths[0]});
    ASSERT_TRUE(pump([&] { return batchEnded(); }));
    Sleep(200);
    const int threadsBefore = threadCount();
    const DWORD handlesBefore = handleCount();
    maxGap = {};

    actions->sendFiles(paths);
    ASSERT_TRUE(pump([&] { return batchEnded(); }, 120s));
    const std::vector<std::string> lines = linesOf(window->logView().text());
    ASSERT_EQ(lines.size(), paths.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "f" + std::to_string(i) + ".pdf    Recebido.");
    }

    std::mt19937 random(20261220);
    int stoppedInFlight = 0;
    for (int round = 0; round < 20; ++round) {
        const std::vector<std::string> some(paths.begin() + round * 10, paths.begin() + round * 10 + 10);
        std::size_t before;
        {
            std::lock_guard lock(receiver.mutex);
            before = receiver.names.size();
        }
        actions->sendFiles(some);
        const auto wait = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random));
        pump([] { return false; }, wait);
        click(window->cancelButton());
        ASSERT_TRUE(pump([&] { return batchEnded(); }, 30s));
        // A cancelled upload's whole body may still be on its way to the receiver, to be counted
        // in the next round.
        receiver.settle();
        const std::vector<std::string> got = linesOf(window->logView().text());
        std::vector<std::string> received;
        {
            std::lock_guard lock(receiver.mutex);
            received.assign(receiver.names.begin() + before, receiver.names.end());
        }
        ASSERT_LE(got.size(), some.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::string name = "f" + std::to_string(round * 10 + i) + ".pdf";
            const bool last = i + 1 == got.size();
            if (last && got[i] == name + "    Envio interrompido.") {
                ++stoppedInFlight;
                continue;
            }
            EXPECT_EQ(got[i], name + "    Recebido.") << "round " << round;
            EXPECT_TRUE(i < received.size() && received[i] == name) << "round " << round;
        }
        // A file the receiver saw started has its line.
        EXPECT_LE(received.size(), got.size()) << "round " << round;
    }

    // Threads of the last batch may still be on their way out, slowly on a loaded machine.
    int threadsAfter = 0;
    DWORD handlesAfter = 0;
    for (int i = 0; i < 1500; ++i) {
        threadsAfter = threadCount();
        handlesAfter = handleCount();
        if (threadsAfter <= threadsBefore && handlesAfter <= handlesBefore) break;
        Sleep(20);
    }
    // Wine's GetProcessHandleCount answers 0: there the handles go uncounted.
    std::printf("soak: threads %d -> %d, handles %lu -> %lu%s, %d of 20 batches stopped "
                "mid-file, largest gap between loop turns %.1f ms\n",
                threadsBefore, threadsAfter, static_cast<unsigned long>(handlesBefore),
                static_cast<unsigned long>(handlesAfter),
                handlesBefore == 0 ? " (not counted here)" : "", stoppedInFlight,
                std::chrono::duration<double, std::milli>(maxGap).count());
    EXPECT_LE(threadsAfter, threadsBefore);
    EXPECT_LE(handlesAfter, handlesBefore);
}

}  // namespace
}  // namespace envio::win
