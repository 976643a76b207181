// The real window under Wine (or Windows), driven in-process and read back from its controls.
#include "main_windows/window.hpp"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main_windows/drop.hpp"
#include "main_windows/gdi.hpp"
#include "ui/batch.hpp"
#include "ui/session.hpp"
#include "base/text.hpp"

namespace envio::win {
namespace {

using namespace std::chrono_literals;

const std::string kName = "Windows 0042";

std::string title(HWND hwnd) {
    std::wstring w(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    w.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, w.data(), static_cast<int>(w.size()))));
    return toUtf8(w);
}

PixelSize outerSize(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Where the control is in its parent's client area.
RECT rectOf(const win::Control& control) {
    RECT r{};
    GetWindowRect(control.hwnd(), &r);
    MapWindowPoints(nullptr, GetParent(control.hwnd()), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

LONG_PTR styleOf(const win::Control& control) {
    return GetWindowLongPtrW(control.hwnd(), GWL_STYLE);
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        Result<std::unique_ptr<MainWindow>> made = MainWindow::create(kName, handlers);
        ASSERT_TRUE(made) << made.error().text;
        window = std::move(*made);
        refreshStatus(*window, session);
    }

    // Runs the real loop until a step or a handler closes the window; a hung test fails
    // instead of hanging.
    void runLoop() {
        HWND hwnd = window->hwnd();
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(50ms);
            if (!done) {
                timedOut = true;
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }
        });
        window->runMessageLoop();
        done = true;
        watchdog.join();
        EXPECT_FALSE(timedOut) << "the loop had to be ended by the watchdog";
    }

    void closeWindow() { DestroyWindow(window->hwnd()); }

    Handlers handlers;
    ui::Session session{kName};
    std::unique_ptr<MainWindow> window;
    std::atomic<bool> timedOut{false};
};

TEST_F(Window, StartsInTheNoPhoneState) {
    EXPECT_EQ(title(window->hwnd()), ui::kWindowTitle);
    EXPECT_EQ(window->titleLabel().text(), std::string(ui::kTitlePrefix) + "Windows 0042");
    EXPECT_EQ(window->statusLabel().text(),
              std::string(ui::kNoPhone) + "Windows 0042" + std::string(ui::kFullStop));
    EXPECT_EQ(window->hintLabel().text(), ui::kSameNetwork);
    EXPECT_EQ(window->transferLabel().text(), ui::kTransferResting);
    EXPECT_EQ(window->progressBar().pos(), 0);
    EXPECT_EQ(window->progressBar().max(), 100);
    EXPECT_EQ(window->logView().text(), "");
    EXPECT_FALSE(window->sendButton().isEnabled());
    EXPECT_FALSE(window->cancelButton().isEnabled());
    EXPECT_FALSE(window->disconnectButton().isEnabled());
    EXPECT_TRUE(window->noticesButton().isEnabled());
    EXPECT_EQ(window->sendButton().text(), ui::kSendText);
    EXPECT_EQ(window->cancelButton().text(), ui::kCancelText);
    EXPECT_EQ(window->disconnectButton().text(), ui::kDisconnectText);
    EXPECT_EQ(window->noticesButton().text(), ui::kNoticesText);

    // The hint's colour, as the window hands it to the label when it paints.
    const win::unique_hdc dc(CreateCompatibleDC(nullptr));
    SendMessageW(window->hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                 reinterpret_cast<LPARAM>(window->hintLabel().hwnd()));
    EXPECT_EQ(GetTextColor(dc.get()), RGB(0x2D, 0x69, 0x30));

    // The log reads only, wraps (no horizontal scrolling) and scrolls vertically.
    const LONG_PTR style = styleOf(window->logView());
    EXPECT_TRUE(style & ES_READONLY);
    EXPECT_TRUE(style & WS_VSCROLL);
    EXPECT_FALSE(style & (WS_HSCROLL | ES_AUTOHSCROLL));
    EXPECT_TRUE(GetWindowLongPtrW(window->hwnd(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST_F(Window, OpensAtItsInitialSizeForItsDpi) {
    const int dpi = window->dpi();
    if (const char* expected = std::getenv("ENVIO_EXPECT_DPI")) {
        EXPECT_EQ(dpi, std::atoi(expected));
    }
    EXPECT_EQ(outerSize(window->hwnd()), ui::scale(ui::kInitialSize, dpi)) << "dpi " << dpi;

    // Margins and spacing in pixels of this DPI.
    const RECT title = rectOf(window->titleLabel());
    const RECT status = rectOf(window->statusLabel());
    EXPECT_EQ(title.left, ui::scale(ui::kMarginX, dpi));
    EXPECT_EQ(title.top, ui::scale(ui::kMarginY, dpi));
    EXPECT_EQ(status.top, title.bottom + ui::scale(ui::kSpacing, dpi));
    std::printf("dpi %d: outer %dx%d, minimum %dx%d\n", dpi, outerSize(window->hwnd()).w,
                outerSize(window->hwnd()).h, window->minimumSize().w, window->minimumSize().h);
}

TEST_F(Window, CannotBeMadeSmallerThanItsMinimum) {
    const int dpi = window->dpi();
    const PixelSize minimum = window->minimumSize();
    EXPECT_GE(minimum.w, ui::scale(ui::kMinimumSize.w, dpi));
    EXPECT_GE(minimum.h, ui::scale(ui::kMinimumSize.h, dpi));

    MINMAXINFO info{};
    SendMessageW(window->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, minimum.w);
    EXPECT_EQ(info.ptMinTrackSize.y, minimum.h);

    SetWindowPos(window->hwnd(), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(outerSize(window->hwnd()), minimum);

    // Taller: only the log grows.
    const RECT logBefore = rectOf(window->logView());
    const RECT notesBefore = rectOf(window->noticesButton());
    SetWindowPos(window->hwnd(), nullptr, 0, 0, minimum.w, minimum.h + 100,
                 SWP_NOMOVE | SWP_NOZORDER);
    const RECT logAfter = rectOf(window->logView());
    EXPECT_EQ(logAfter.bottom - logAfter.top, logBefore.bottom - logBefore.top + 100);
    EXPECT_EQ(rectOf(window->noticesButton()).top, notesBefore.top);
}

TEST_F(Window, MovingToAnotherDpiRecomputesFontsAndLayout) {
    const int from = window->dpi(), to = from == 144 ? 96 : 144;
    const RECT titleBefore = rectOf(window->titleLabel());
    RECT suggested{10, 10, 10 + ui::scale(ui::kInitialSize.w, to),
                   10 + ui::scale(ui::kInitialSize.h, to)};
    SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(to, to),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(window->dpi(), to);
    EXPECT_EQ(outerSize(window->hwnd()), ui::scale(ui::kInitialSize, to));
    EXPECT_GE(window->minimumSize().w, ui::scale(ui::kMinimumSize.w, to));
    EXPECT_GE(window->minimumSize().h, ui::scale(ui::kMinimumSize.h, to));
    const RECT title = rectOf(window->titleLabel());
    EXPECT_EQ(title.left, ui::scale(ui::kMarginX, to));
    // The title's font was made again for the new DPI: its line height follows it.
    const double ratio = static_cast<double>(title.bottom - title.top) /
                         static_cast<double>(titleBefore.bottom - titleBefore.top);
    EXPECT_NEAR(ratio, static_cast<double>(to) / from, 0.15);
}

TEST_F(Window, ALongerLabelRaisesTheMinimumAndTheWindowGrows) {
    const int before = outerSize(window->hwnd()).w;
    std::string hint;
    for (int i = 0; i < 40; ++i) hint += "EXT" + std::to_string(i) + " \u00b7 ";
    window->setHint(hint);
    const RECT label = rectOf(window->hintLabel());
    RECT client{};
    GetClientRect(window->hwnd(), &client);
    EXPECT_GT(outerSize(window->hwnd()).w, before);
    EXPECT_EQ(outerSize(window->hwnd()).w, window->minimumSize().w);
    EXPECT_EQ(label.right, client.right - ui::scale(ui::kMarginX, window->dpi()));
    EXPECT_EQ(window->hintLabel().text(), hint);
}

TEST_F(Window, SettingTheShownTextAgainChangesNothing) {
    const std::string shown = window->statusLabel().text();
    window->statusLabel().setText("changed behind the window's back");
    window->setStatus(shown);
    EXPECT_EQ(window->statusLabel().text(), "changed behind the window's back");

    window->replaceLog("one\r\n");
    window->logView().setText("other");
    window->replaceLog("one\r\n");
    EXPECT_EQ(window->logView().text(), "other");
}

TEST_F(Window, AppendKeepsTheSelection) {
    window->replaceLog("first\r\n");
    window->logView().select({1, 3});
    window->appendLog("second\r\n");
    EXPECT_EQ(window->logView().text(), "first\r\nsecond\r\n");
    const win::LogView::Selection kept = window->logView().selection();
    EXPECT_EQ(kept.start, 1u);
    EXPECT_EQ(kept.end, 3u);
    EXPECT_FALSE(window->logView().canUndo());
}

TEST_F(Window, PostedStepsRunOnTheUiThreadInOrderAndNeverAfterTheLoop) {
    const DWORD ui = GetCurrentThreadId();
    std::vector<int> ran;
    std::vector<DWORD> threads;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            window->post([&, i] {
                ran.push_back(i);
                threads.push_back(GetCurrentThreadId());
            });
        window->post([&] { closeWindow(); });
        window->post([&] { ran.push_back(-1); });  // queued behind the close: never runs
    });
    poster.join();
    EXPECT_TRUE(ran.empty());  // nothing runs before the loop
    std::shared_ptr<ui::PostQueue> queue = window->queue();
    runLoop();
    queue->post([&] { ran.push_back(-2); });
    queue->drain();
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
    for (DWORD t : threads) EXPECT_EQ(t, ui);
}

// A helper window whose message opens a modal box owned by the main window, as a click
// handler that opens a dialog does.
LRESULT CALLBACK modalProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_APP + 7) {
        auto* order = reinterpret_cast<std::vector<std::string>*>(lp);
        MessageBoxW(reinterpret_cast<HWND>(wp), L"modal", L"modal-test", MB_OK);
        order->push_back("dialog closed");
        return 0;
    }
    return DefWindowProcW(hwnd, message, wp, lp);
}

TEST_F(Window, AStepPostedDuringAModalDialogRunsAfterItsHandler) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = modalProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"EnvioModalTest";
    RegisterClassW(&cls);
    HWND helper = CreateWindowW(L"EnvioModalTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                cls.hInstance, nullptr);
    ASSERT_TRUE(helper);

    std::vector<std::string> order;
    std::thread phone([&] {
        HWND box = nullptr;
        for (int i = 0; i < 200 && !box; ++i) {
            box = FindWindowW(nullptr, L"modal-test");
            if (!box) std::this_thread::sleep_for(20ms);
        }
        window->post([&] {
            order.push_back("step");
            closeWindow();
        });
        // Time for the wake-up message to reach the window while the box is up.
        std::this_thread::sleep_for(300ms);
        if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    PostMessageW(helper, WM_APP + 7, reinterpret_cast<WPARAM>(window->hwnd()),
                 reinterpret_cast<LPARAM>(&order));
    runLoop();
    phone.join();
    DestroyWindow(helper);
    EXPECT_EQ(order, (std::vector<std::string>{"dialog closed", "step"}));
}

TEST_F(Window, NamesFromThePhoneAreShownLiterally) {
    for (const win::Label* label : {&window->statusLabel(), &window->hintLabel()})
        EXPECT_TRUE(styleOf(*label) & SS_NOPREFIX);
}

using testing::dropOf;

TEST(WindowDrop, HandsOverEveryPathInOrderAfterReleasingTheDrop) {
    std::vector<std::string> got;
    HGLOBAL drop = dropOf({L"C:\\dados\\b.pdf", L"C:\\dados\\a \u00e7.epub", L"C:\\dados\\pasta"});
    bool released = false;
    MainWindow* self = nullptr;
    Handlers handlers;
    handlers.filesDropped = [&](std::vector<std::string> paths) {
        got = std::move(paths);
        released = GlobalSize(drop) == 0;
        DestroyWindow(self->hwnd());
    };
    Result<std::unique_ptr<MainWindow>> made = MainWindow::create(kName, handlers);
    ASSERT_TRUE(made);
    self = made->get();
    PostMessageW(self->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    self->runMessageLoop();
    EXPECT_EQ(got, (std::vector<std::string>{"C:\\dados\\b.pdf", "C:\\dados\\a \u00e7.epub",
                                             "C:\\dados\\pasta"}));
    EXPECT_TRUE(released);
}

TEST_F(Window, TabMovesTheFocusOverTheEnabledButtonsAndTheLog) {
    window->setEnabled(ui::Button::send, true);
    SetFocus(window->sendButton().hwnd());
    std::vector<HWND> order;
    HWND hwnd = window->hwnd();
    for (int i = 0; i < 3; ++i) {
        MSG msg{hwnd, WM_KEYDOWN, VK_TAB, 0, 0, {}};
        msg.hwnd = GetFocus();
        IsDialogMessageW(hwnd, &msg);
        order.push_back(GetFocus());
    }
    EXPECT_EQ(order, (std::vector<HWND>{window->noticesButton().hwnd(), window->logView().hwnd(),
                                        window->sendButton().hwnd()}));
}

// DrawText's rectangle for `text` in the label's own font: on one line, or wrapped at `width`.
RECT drawnRect(const win::Label& label, const std::string& text, int width = 0) {
    const std::wstring w = toUtf16(text);
    const win::WindowDc dc(label.hwnd());
    const win::Selected font(dc.get(),
                             reinterpret_cast<HFONT>(SendMessageW(label.hwnd(), WM_GETFONT, 0, 0)));
    RECT r{0, 0, width, 0};
    DrawTextW(dc.get(), w.c_str(), -1, &r,
              DT_CALCRECT | DT_NOPREFIX | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    return r;
}

// The rightmost column of the label, as the screen shows it, that is not its background.
int rightmostInk(const win::Label& label) {
    RECT r{};
    GetClientRect(label.hwnd(), &r);
    const win::WindowDc dc(label.hwnd());
    const COLORREF background = GetPixel(dc.get(), r.right - 1, 0);
    int right = -1;
    for (int x = 0; x < r.right; ++x)
        for (int y = 0; y < r.bottom; ++y)
            if (GetPixel(dc.get(), x, y) != background) right = x;
    return right;
}

// Every kind of change a label goes through, in the order a session brings them: each label is
// then at least as large as its text in its own font, holds it on one line, and the changed one
// shows all of it at once. No message runs between the change and the look, as while a batch
// keeps the loop busy; Wine's static control draws a new text as it is set.
TEST_F(Window, EveryLabelShowsItsWholeTextOnOneLine) {
    struct Change {
        const char* what;
        std::function<void(MainWindow&)> make;
        win::Label& (MainWindow::*label)();
    };
    // Wider than the window at its initial size, and still on the screen at 144 DPI.
    const std::string longName =
        "um nome de arquivo bem comprido que vem do telefone e passa da largura WWWWWW.pdf";
    const std::vector<Change> changes = {
        {"status", [](MainWindow& w) { w.setStatus("Conectado a Meu celular"); }, &MainWindow::statusLabel},
        {"status with a destination",
         [](MainWindow& w) { w.setStatus("Meu celular   \u2192   Livros"); }, &MainWindow::statusLabel},
        {"hint", [](MainWindow& w) { w.setHint("PDF \u00b7 EPUB    |    At\u00e9 100 MB por arquivo"); },
         &MainWindow::hintLabel},
        {"file start", [](MainWindow& w) { w.setTransfer("15 de 300    nota-015.txt"); }, &MainWindow::transferLabel},
        {"percentage", [](MainWindow& w) { w.setTransfer("100%    15 de 300    nota-015.txt"); },
         &MainWindow::transferLabel},
        {"next file start", [](MainWindow& w) { w.setTransfer("737 de 1000    m-0737.txt"); },
         &MainWindow::transferLabel},
        {"one-digit percentage", [](MainWindow& w) { w.setTransfer("9%    737 de 1000    m-0737.txt"); },
         &MainWindow::transferLabel},
        {"two-digit percentage", [](MainWindow& w) { w.setTransfer("10%    737 de 1000    m-0737.txt"); },
         &MainWindow::transferLabel},
        {"a long name", [&](MainWindow& w) { w.setTransfer("47%    1 de 1    " + longName); },
         &MainWindow::transferLabel},
        {"resting", [](MainWindow& w) { w.setTransfer(std::string(ui::kTransferResting)); },
         &MainWindow::transferLabel},
        {"a long name in the status", [&](MainWindow& w) { w.setStatus("Conectado a " + longName); },
         &MainWindow::statusLabel},
    };
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.make(*window);
        for (win::Label* label : {&window->titleLabel(), &window->statusLabel(),
                                  &window->hintLabel(), &window->transferLabel()}) {
            const std::string text = label->text();
            SCOPED_TRACE(text);
            const RECT at = rectOf(*label);
            const RECT needs = drawnRect(*label, text);
            EXPECT_GE(at.right - at.left, needs.right) << "dpi " << window->dpi();
            EXPECT_GE(at.bottom - at.top, needs.bottom);
            EXPECT_EQ(drawnRect(*label, text, at.right - at.left).bottom, needs.bottom)
                << "the text takes a second line";
        }
        win::Label& changed = (window.get()->*c.label)();
        const std::string text = changed.text();
        // The ink reaches into the last character, wherever its own side bearing leaves it.
        const int lastStarts = drawnRect(changed, text).right -
                               drawnRect(changed, text.substr(text.size() - 1)).right;
        EXPECT_GE(rightmostInk(changed), lastStarts) << "the text is cut: " << text;
    }
}

LRESULT CALLBACK countMoves(HWND hwnd, UINT message, WPARAM wp, LPARAM lp, UINT_PTR,
                            DWORD_PTR moves) {
    if (message == WM_WINDOWPOSCHANGING) ++*reinterpret_cast<int*>(moves);
    return DefSubclassProc(hwnd, message, wp, lp);
}

// A text change measures only its own label; the window is laid out again only when that
// changes what the other items get, never for a new percentage.
TEST_F(Window, APercentageStepNeverLaysOutTheWindow) {
    int moves = 0;
    SetWindowSubclass(window->logView().hwnd(), countMoves, 1, reinterpret_cast<DWORD_PTR>(&moves));
    window->setTransfer("1 de 3    a.pdf");
    moves = 0;
    for (int p = 1; p <= 100; ++p) {
        window->setProgress(p);
        window->setTransfer(ui::progressText(p, "1 de 3    a.pdf"));
    }
    window->setTransfer("2 de 3    b.pdf");
    EXPECT_EQ(moves, 0) << "the log was moved by a transfer text";
    EXPECT_EQ(window->transferLabel().text(), "2 de 3    b.pdf");
    EXPECT_EQ(rectOf(window->transferLabel()).right - rectOf(window->transferLabel()).left,
              window->transferLabel().naturalSize().w);

    // A text wider than the window raises its minimum: then everything is laid out again.
    window->setTransfer("1 de 1    " + std::string(200, 'W') + ".pdf");
    EXPECT_GT(moves, 0);
    RemoveWindowSubclass(window->logView().hwnd(), countMoves, 1);
}

}  // namespace
}  // namespace envio::win
