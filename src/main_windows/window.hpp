// mainWindow: the one top-level window, its nine items, the widget operations the rest of the
// program uses, and the message loop that runs posted steps.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "main_windows/fonts.hpp"
#include "ui/layout.hpp"
#include "ui/post_queue.hpp"
#include "ui/session.hpp"

namespace envio::ui {

inline constexpr std::string_view kWindowTitle = "Kelvaro Envio";
inline constexpr std::string_view kTitlePrefix = "Kelvaro    /    ";
inline constexpr std::string_view kSendText = "Selecionar e enviar arquivos";
inline constexpr std::string_view kCancelText = "Cancelar";
inline constexpr std::string_view kDisconnectText = "Desconectar";
inline constexpr std::string_view kNoticesText = "Licen\u00e7as";
inline constexpr COLORREF kHintColour = RGB(0x2D, 0x69, 0x30);

// What the window's events call; an empty function ignores its event.
struct Handlers {
    std::function<void(std::vector<std::string>)> filesDropped;
    std::function<void()> sendClicked;
    std::function<void()> cancelClicked;
    std::function<void()> disconnectClicked;
    std::function<void()> noticesClicked;
};

class MainWindow final : public StatusWidgets {
public:
    // Builds the window and its items and shows it. On failure nothing of it remains.
    static Result<std::unique_ptr<MainWindow>> create(std::string_view instanceName,
                                                      Handlers handlers);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // UI thread only. Setting the text a widget already shows changes nothing.
    void setStatus(std::string_view text) override { setLabel(statusLabel_, status_, text); }
    void setHint(std::string_view text) override { setLabel(hintLabel_, hint_, text); }
    void setEnabled(Button button, bool enabled) override;
    void setTransfer(std::string_view text) { setLabel(transferLabel_, transfer_, text); }
    void setProgress(int percent);
    void replaceLog(std::string_view text);
    // At the very end, not undoable; the user's selection and caret stay where they were.
    void appendLog(std::string_view text);

    // Any thread: runs `step` on the UI thread after the message being dispatched, in the
    // order of posting; never once the window is gone.
    void post(PostQueue::Step step) { queue_->post(std::move(step)); }
    // For tasks that may outlive the window: posting through it after the window is gone does
    // nothing.
    std::shared_ptr<PostQueue> queue() const { return queue_; }

    // Until the window has been destroyed; posted steps run after each message.
    void runMessageLoop();

    HWND hwnd() const { return hwnd_; }
    int dpi() const { return dpi_; }
    // The outer size below which the window cannot be made.
    Size minimumSize() const { return minimum_; }

    // The widgets, for reading them back.
    HWND titleLabel() const { return titleLabel_; }
    HWND statusLabel() const { return statusLabel_; }
    HWND hintLabel() const { return hintLabel_; }
    HWND transferLabel() const { return transferLabel_; }
    HWND progressBar() const { return progressBar_; }
    HWND sendButton() const { return sendButton_; }
    HWND cancelButton() const { return cancelButton_; }
    HWND disconnectButton() const { return disconnectButton_; }
    HWND noticesButton() const { return noticesButton_; }
    HWND logView() const { return logView_; }

private:
    MainWindow(std::string_view instanceName, Handlers handlers);
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT message, WPARAM wp, LPARAM lp);
    Result<> build();
    void setFonts();
    void measure();
    void layOutChildren();
    void growToFit();
    void setLabel(HWND label, std::string& shown, std::string_view text);
    void onCommand(int id);
    void onDrop(HDROP drop);

    std::string instanceName_;
    Handlers handlers_;
    std::shared_ptr<PostQueue> queue_;
    HWND hwnd_ = nullptr;
    int dpi_ = 96;
    win::Fonts fonts_;
    Naturals naturals_;
    Size minimum_;
    HWND focus_ = nullptr;

    HWND titleLabel_ = nullptr, statusLabel_ = nullptr, hintLabel_ = nullptr,
         separator_ = nullptr, transferLabel_ = nullptr, progressBar_ = nullptr,
         sendButton_ = nullptr, cancelButton_ = nullptr, disconnectButton_ = nullptr,
         noticesButton_ = nullptr, logView_ = nullptr;
    std::string status_, hint_, transfer_, log_;
};

}  // namespace envio::ui
