// The window's handlers: the file drop and the action buttons, acting on the session.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/batch.hpp"
#include "ui/session.hpp"
#include "main_windows/window.hpp"

namespace envio::win {

class Actions final : public ui::BatchWidgets {
public:
    explicit Actions(ui::Session& session);
    // Once the window exists; no event reaches a handler before. Both outlive every posted step.
    void attach(MainWindow& window) { window_ = &window; }
    Handlers handlers();

    void sendFiles(std::vector<std::string> paths);
    void pickAndSend();
    void cancelTransfer();
    void disconnectPeer();
    void showNotices();

    // The system's Open dialog and its error code, and the upload; tests put their own.
    std::function<BOOL(OPENFILENAMEW*)> openDialog;
    std::function<DWORD()> dialogError;
    ui::Sender send;

    void setTransfer(std::string_view text) override { window_->setTransfer(text); }
    void setProgress(const Progress& progress) override { window_->setProgress(progress.percent()); }
    void replaceLog(std::string_view text) override { window_->replaceLog(text); }
    void appendLog(std::string_view text) override { window_->appendLog(text); }
    void refreshStatus() override { ui::refreshStatus(*window_, session_); }

private:
    ui::Session& session_;
    MainWindow* window_ = nullptr;
};

}  // namespace envio::win
