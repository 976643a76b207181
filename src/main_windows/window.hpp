// MainWindow: the one top-level window, its controls laid out from ui::layout, the widget
// operations the rest of the program uses, and the message loop that runs posted steps.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "main_windows/controls.hpp"
#include "main_windows/fonts.hpp"
#include "ui/layout.hpp"
#include "ui/post_queue.hpp"
#include "ui/session.hpp"
#include "ui/texts.hpp"

namespace envio::win {

inline constexpr COLORREF kHintColour = RGB(0x2D, 0x69, 0x30);

// What the window's events call; an empty function ignores its event.
struct Handlers {
    std::function<void(std::vector<std::string>)> filesDropped;
    std::function<void()> sendClicked;
    std::function<void()> cancelClicked;
    std::function<void()> disconnectClicked;
    std::function<void()> noticesClicked;
};

class MainWindow final : public ui::StatusWidgets {
public:
    // Builds the window and its items and shows it. On failure nothing of it remains.
    static Result<std::unique_ptr<MainWindow>> create(std::string_view instanceName,
                                                      Handlers handlers);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // UI thread only. Setting the text a widget already shows changes nothing.
    void setStatus(std::string_view text) override {
        setLabel(statusLabel_, naturals_.status, status_, text);
    }
    void setHint(std::string_view text) override { setLabel(hintLabel_, naturals_.hint, hint_, text); }
    void setEnabled(ui::Button button, bool enabled) override;
    void setTransfer(std::string_view text) {
        setLabel(transferLabel_, naturals_.transfer, transfer_, text);
    }
    void setProgress(int percent);
    void replaceLog(std::string_view text);
    // At the very end, not undoable; the user's selection and caret stay where they were.
    void appendLog(std::string_view text);

    // Any thread: runs `step` on the UI thread after the message being dispatched, in the
    // order of posting; never once the window is gone.
    void post(ui::PostQueue::Step step) { queue_->post(std::move(step)); }
    // For tasks that may outlive the window: posting through it after the window is gone does
    // nothing.
    std::shared_ptr<ui::PostQueue> queue() const { return queue_; }

    // Until the window has been destroyed; posted steps run after each message.
    void runMessageLoop();

    HWND hwnd() const { return hwnd_; }
    int dpi() const { return dpi_; }
    // The outer size below which the window cannot be made.
    PixelSize minimumSize() const { return minimum_; }

    // The controls, for tests to read back and to change behind the window's back.
    Label& titleLabel() { return titleLabel_; }
    Label& statusLabel() { return statusLabel_; }
    Label& hintLabel() { return hintLabel_; }
    Label& transferLabel() { return transferLabel_; }
    ProgressBar& progressBar() { return progressBar_; }
    Button& sendButton() { return sendButton_; }
    Button& cancelButton() { return cancelButton_; }
    Button& disconnectButton() { return disconnectButton_; }
    Button& noticesButton() { return noticesButton_; }
    LogView& logView() { return logView_; }

private:
    // A handler's answer to its message; none leaves the message to DefWindowProcW as well.
    using Answer = std::optional<LRESULT>;

    MainWindow(std::string_view instanceName, Handlers handlers);
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
    Answer handle(UINT message, WPARAM wp, LPARAM lp);
    Result<> build();
    Result<> createControls();
    void setFonts();
    void measure();
    void updateMinimum();
    void layOutChildren();
    void growToFit();
    void setLabel(Label& label, PixelSize& natural, std::string& shown, std::string_view text);
    Button& buttonOf(ui::Button button);
    // Before `from`, which has the focus, is disabled: to the control the user needs next.
    void handFocusOn(ui::Button from);

    void onNcCreate(HWND hwnd);
    Answer onSize(UINT type);
    Answer onDpiChanged(int dpi, const RECT& suggested);
    Answer onGetMinMaxInfo(MINMAXINFO& info);
    Answer onWindowPosChanging(WINDOWPOS& pos);
    Answer onActivate(UINT state);
    Answer onSettleFocus();
    Answer onCtlColorStatic(HDC dc, HWND control);
    Answer onCommand(int id, UINT code);
    Answer onDropFiles(HDROP drop);
    Answer onDestroy();
    Answer onNcDestroy();

    std::string instanceName_;
    Handlers handlers_;
    std::shared_ptr<ui::PostQueue> queue_;
    // Destroyed with this object unless the system has destroyed it first (WM_NCDESTROY).
    HWND hwnd_ = nullptr;
    int dpi_ = 96;
    Fonts fonts_;
    ui::Naturals naturals_;
    PixelSize frame_;  // what the frame adds to the client area at this DPI
    PixelSize minimum_;
    HWND focus_ = nullptr;
    // The control that is to take the focus from the one that holds it meanwhile, once the
    // refresh that disabled the focused control is over.
    HWND focusWanted_ = nullptr, focusWaiting_ = nullptr;

    Label titleLabel_, statusLabel_, hintLabel_;
    Separator separator_;
    Label transferLabel_;
    ProgressBar progressBar_;
    Button sendButton_, cancelButton_, disconnectButton_, noticesButton_;
    LogView logView_;
    // What the window last set, whatever the controls show now.
    std::string status_, hint_, transfer_, log_;
};

}  // namespace envio::win
