// The window's keyboard focus as the buttons under it change, and the window driven by real key
// presses as a user drives it: through the system's input queue, on the real message loop, with a
// real phone and upload receiver. The focus is the window's only while it is in front, so these
// run while no other test shows a window.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main_windows/actions_fixture.hpp"
#include "main_windows/drop.hpp"
#include "main_windows/watch.hpp"

namespace envio::win {
namespace {

using testing::dropOf;
using testing::text;
using testing::waitFor;

class Keyboard : public Actions_ {};

// Each way the session changes the buttons under the focus. The focus goes to the control the user
// needs next, and from the change on it is never on a disabled control or on none.
TEST_F(Keyboard, TheFocusLeavesAButtonBeforeTheRefreshDisablesIt) {
    auto destination = std::make_shared<target>();
    destination->Type = "target";
    destination->Extensions = ".pdf";
    destination->MaxBytes = 1;
    auto idle = std::make_shared<target>();
    idle->Type = "idle";
    using Control = win::Button& (MainWindow::*)();
    struct Case {
        const char* why;
        std::shared_ptr<const target> before, after;
        bool batchBefore, batchAfter;
        Control focused, next;
    };
    const std::vector<Case> cases = {
        {"a batch starts", destination, destination, false, true, &MainWindow::sendButton,
         &MainWindow::cancelButton},
        {"the batch ends", destination, destination, true, false, &MainWindow::cancelButton,
         &MainWindow::sendButton},
        {"the phone leaves during a batch", destination, nullptr, true, true,
         &MainWindow::disconnectButton, &MainWindow::cancelButton},
        {"the batch the phone's leaving stopped ends", nullptr, nullptr, true, false,
         &MainWindow::cancelButton, &MainWindow::noticesButton},
        {"the phone leaves", destination, nullptr, false, false, &MainWindow::disconnectButton,
         &MainWindow::noticesButton},
        {"an idle record replaces the destination", destination, idle, false, false,
         &MainWindow::sendButton, &MainWindow::disconnectButton},
    };
    MSG msg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        session->current = c.before;
        session->cancel = c.batchBefore ? [] {} : std::function<void()>();
        refreshStatus(*window, *session);
        SetFocus((window.get()->*c.focused)().hwnd());
        ASSERT_EQ(GetFocus(), (window.get()->*c.focused)().hwnd());
        session->current = c.after;
        session->cancel = c.batchAfter ? [] {} : std::function<void()>();
        refreshStatus(*window, *session);
        const HWND meanwhile = GetFocus();
        EXPECT_TRUE(meanwhile && IsWindowEnabled(meanwhile)) << "before the next message";
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        EXPECT_EQ(GetFocus(), (window.get()->*c.next)().hwnd());
    }
}

// Key presses and clicks as the devices make them: into the system's input queue, which hands
// them to the window in front, whatever thread sends them. Under Wine without a window manager
// the window a test has just shown is in front by Wine's own account, and SendInput reaches it
// with no SetForegroundWindow and no X focus; only no other test may show a window meanwhile.
void sendInput(std::vector<INPUT> inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

INPUT keyEvent(WORD key, bool up, wchar_t unicode = 0) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = unicode ? 0 : key;
    in.ki.wScan = unicode;
    in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (unicode ? KEYEVENTF_UNICODE : 0);
    return in;
}

void press(WORD key, bool shift = false) {
    std::vector<INPUT> in;
    if (shift) in.push_back(keyEvent(VK_SHIFT, false));
    in.push_back(keyEvent(key, false));
    in.push_back(keyEvent(key, true));
    if (shift) in.push_back(keyEvent(VK_SHIFT, true));
    sendInput(in);
}

void type(std::wstring_view text) {
    for (wchar_t c : text) sendInput({keyEvent(0, false, c), keyEvent(0, true, c)});
}

void clickOn(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    INPUT down{}, up{};
    down.type = up.type = INPUT_MOUSE;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    sendInput({down, up});
}

std::wstring classOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// The keyboard focus of another thread's windows, from outside that thread.
HWND focusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// A user at the keyboard, through a batch started from the Open dialog, one started by
// a drop, and one that the phone's leaving stops, on the real message loop. After every key
// press and every change of state, the focus is on the control expected, which is enabled: never
// on a disabled one, never nowhere (where Tab and Space do nothing).
TEST_F(Keyboard, ReachesCancelDuringABatchAndTheSendButtonAfterIt) {
    connectPhone();
    const DWORD ui = GetCurrentThreadId();
    const HWND main = window->hwnd(), send = window->sendButton().hwnd(),
               cancel = window->cancelButton().hwnd(), disconnect = window->disconnectButton().hwnd(),
               notices = window->noticesButton().hwnd(), log = window->logView().hwnd();
    const auto name = [&](HWND h) -> std::string {
        if (!h) return "no control";
        if (h == log) return "the log";
        if (!IsChild(main, h)) return "a window other than the main one's controls";
        return "\"" + text(h) + "\"" + (IsWindowEnabled(h) ? "" : " (disabled)");
    };
    const auto focusOn = [&](HWND want, const std::string& after) {
        HWND at = nullptr;
        if (waitFor([&] {
                at = focusOf(ui);
                return at == want && IsWindowEnabled(at);
            }, 5s))
            return true;
        ADD_FAILURE() << "after " << after << " the focus is on " << name(at) << ", not on "
                      << name(want);
        return false;
    };
    const auto tabs = [&](std::vector<HWND> order, bool shift) {
        for (HWND want : order) {
            press(VK_TAB, shift);
            if (!focusOn(want, shift ? "Shift+Tab" : "Tab")) return false;
        }
        return true;
    };
    // A file whose upload stays in flight until the batch is stopped.
    const auto heldFile = [&](const std::string& name) {
        receiver.held = name;
        receiver.holding = false;
        return file(name, "x");
    };
    const auto stopped = [&](const std::string& name) {
        return waitFor([&] {
            return !IsWindowEnabled(cancel) &&
                   window->logView().text() == name + "    Envio interrompido.\r\n";
        });
    };

    struct Start {
        const char* how;
        std::string file;
        std::function<bool(const std::wstring& path)> start;
    };
    const std::vector<Start> starts = {
        {"Space on the send button and a path typed into the Open dialog", "chosen.pdf",
         [&](const std::wstring& path) {
             press(VK_SPACE);
             const bool typing = waitFor([&] {
                 const HWND dialog = FindWindowW(L"#32770", toUtf16(ui::kDialogTitle).c_str());
                 const HWND at = focusOf(ui);
                 return dialog && IsChild(dialog, at) && classOf(at) == L"Edit";
             });
             if (!typing) {
                 ADD_FAILURE() << "no Open dialog with the focus in its file name";
                 return false;
             }
             type(path);
             press(VK_RETURN);
             return true;
         }},
        {"a drop while the send button has the focus", "dropped.pdf",
         [&](const std::wstring& path) {
             PostMessageW(main, WM_DROPFILES, reinterpret_cast<WPARAM>(dropOf({path})), 0);
             return true;
         }},
    };

    // While set, a stopped upload does not return, and its batch does not end: the focus can be
    // seen where it is while the batch is being stopped. Shared with the batch task, which may
    // outlive a failed test.
    const auto holdEnd = std::make_shared<std::atomic<bool>>(false);
    const ui::Sender real = actions->send;
    actions->send = [holdEnd, real](const target& t, const CancelToken& token,
                                    std::string_view path, const Report& report) {
        Result<std::string> result = real(t, token, path, report);
        while (*holdEnd) Sleep(5);
        return result;
    };
    // Each part starts from a click, which gives the focus to a control whatever came before, as
    // it does for a user; from there on there are only keys.
    const auto tabToSend = [&] {
        clickOn(notices);
        if (!focusOn(notices, "a click")) return false;
        return tabs({log, send}, false);
    };
    const auto throughABatch = [&](const Start& s) {
        SCOPED_TRACE(s.how);
        const std::wstring path = heldFile(s.file);
        if (!tabToSend() || !s.start(path)) return false;
        if (!waitFor([&] { return receiver.holding.load(); })) {
            ADD_FAILURE() << "the batch did not start";
            return false;
        }
        if (!focusOn(cancel, "the start of the batch") ||
            !tabs({disconnect, notices, log, cancel}, false) || !tabs({log}, true) ||
            !tabs({cancel}, false))
            return false;
        press(VK_SPACE);
        if (!stopped(s.file)) {
            ADD_FAILURE() << "Space on Cancelar did not stop the batch";
            return false;
        }
        return focusOn(send, "the end of the batch") &&
               tabs({disconnect, notices, log, send}, false) && tabs({log, notices}, true) &&
               tabs({log, send}, false);
    };
    // The phone leaves through Desconectar during a batch: Cancelar takes the focus while the
    // batch is being stopped, then the one control left that can be used.
    const auto leaving = [&] {
        SCOPED_TRACE("Desconectar during a batch");
        const std::wstring path = heldFile("leaving.pdf");
        if (!tabToSend()) return false;
        *holdEnd = true;
        PostMessageW(main, WM_DROPFILES, reinterpret_cast<WPARAM>(dropOf({path})), 0);
        if (!waitFor([&] { return receiver.holding.load(); })) return false;
        if (!focusOn(cancel, "the start of the batch") || !tabs({disconnect}, false)) return false;
        press(VK_SPACE);
        if (!waitFor([&] { return !IsWindowEnabled(disconnect); })) {
            ADD_FAILURE() << "Space on Desconectar did not end the connection";
            return false;
        }
        if (!focusOn(cancel, "the phone's leaving")) return false;
        *holdEnd = false;
        if (!stopped("leaving.pdf")) {
            ADD_FAILURE() << "the phone's leaving did not stop the batch";
            return false;
        }
        EXPECT_FALSE(IsWindowEnabled(send) || IsWindowEnabled(disconnect));
        return focusOn(notices, "the end of the batch") && tabs({log, notices}, false);
    };
    // After a part that failed, the mouse stops the batch that the keys could not, so that the
    // next part starts afresh.
    const auto recover = [&] {
        *holdEnd = false;
        if (IsWindowEnabled(cancel)) clickOn(cancel);
        waitFor([&] { return !IsWindowEnabled(cancel); });
    };
    const auto user = [&] {
        if (GetForegroundWindow() != main) {
            ADD_FAILURE() << "the window is not in front: the keys would go elsewhere";
            return;
        }
        // The refresh at start disabled the button that had the focus, and the phone's record
        // enabled others: the focus is still on a control the keyboard can use.
        const HWND first = focusOf(ui);
        EXPECT_TRUE(first && IsChild(main, first) && IsWindowEnabled(first))
            << "at start the focus is on " << name(first);
        for (const Start& s : starts)
            if (!throughABatch(s)) recover();
        if (!leaving()) recover();
    };
    std::thread keyboard([&] {
        user();
        *holdEnd = false;
        PostMessageW(main, WM_CLOSE, 0, 0);
    });
    window->runMessageLoop();
    keyboard.join();
}

}  // namespace
}  // namespace envio::win
