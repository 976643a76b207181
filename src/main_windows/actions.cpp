#include "main_windows/actions.hpp"

#include "base/text.hpp"
#include "main_windows/notices.hpp"
#include "net/socket.hpp"
#include "ui/open_dialog.hpp"

namespace envio::win {

Actions::Actions(ui::Session& session)
    : openDialog(GetOpenFileNameW),
      dialogError(CommDlgExtendedError),
      send(ui::sendToPhone),
      session_(session) {}

Handlers Actions::handlers() {
    Handlers h;
    h.filesDropped = [this](std::vector<std::string> paths) { sendFiles(std::move(paths)); };
    h.sendClicked = [this] { pickAndSend(); };
    h.cancelClicked = [this] { cancelTransfer(); };
    h.disconnectClicked = [this] { disconnectPeer(); };
    h.noticesClicked = [this] { showNotices(); };
    return h;
}

void Actions::sendFiles(std::vector<std::string> paths) {
    ui::sendFiles(ui::queuedContext(session_, *this, window_->queue(), send), std::move(paths));
}

void Actions::pickAndSend() {
    if (!session_.current) return;
    const target& destination = *session_.current;
    const bool single = ui::oneZipAtATime(destination.Extensions);

    const std::wstring title = toUtf16(ui::kDialogTitle);
    const std::wstring filter = toUtf16(ui::dialogFilterList(destination.Extensions));
    std::wstring buffer(single ? ui::kSingleBuffer : ui::kMultipleBuffer, L'\0');

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_->hwnd();
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (!single) ofn.Flags |= OFN_ALLOWMULTISELECT | OFN_EXPLORER;

    if (!openDialog(&ofn)) {
        const DWORD code = dialogError();
        if (code != 0) window_->replaceLog(ui::dialogErrorText(code));
        return;  // 0: the user cancelled
    }
    std::vector<std::string> paths;
    for (const std::wstring& p : ui::chosenPaths(std::wstring_view(buffer), !single)) {
        paths.push_back(toUtf8(p));
    }
    // A record sent while the dialog was open waits in the queue: it runs after this handler
    // and stops the batch started here.
    sendFiles(std::move(paths));
}

void Actions::cancelTransfer() {
    if (session_.cancel) session_.cancel();
}

void Actions::disconnectPeer() {
    // The connection task's read then fails, and its ending gives setTarget with none.
    if (session_.current && session_.current->peer) session_.current->peer->close();
}

void Actions::showNotices() {
    std::string text;
    text.reserve(kOpenSourceNotices.size() + kOpenSourceNotices.size() / 32);
    for (char c : kOpenSourceNotices) {
        if (c == '\n') text += '\r';
        text += c;
    }
    window_->replaceLog(text);
}

}  // namespace envio::win
