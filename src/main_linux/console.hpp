// The window's widgets on a terminal: each file's result line, as the window's log has it, on
// standard output and nothing else there; for a person, on standard error, what the phone
// offers, the transfer label and bar as a progress line, and how the batch ended. UI thread
// only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/target.hpp"
#include "ui/batch.hpp"
#include "ui/session.hpp"

namespace envio::console {

// The file in flight, as far as the bar has come.
struct Figures {
    Progress progress;
    double seconds = 0;        // since the file started
    std::size_t position = 1;  // from 1, of `count`
    std::size_t count = 1;
    std::string name;  // its base name, as the log line has it
};

// "45%    2 de 3    livro.pdf    3,0 MB/s    4,2 de 10,0 MB    faltam 0:02", with a bar in
// front when asked. Within `columns` (0: no bound) the line leaves the last column free, so
// that redrawing it in place never wraps; parts give way whole, in this order: the bar, the
// position, the name (shortened first), the rate, what was sent. The percentage and the time
// left stay as long as they fit.
std::string progressLine(const Figures& figures, bool bar, std::size_t columns = 0);

// Empty when the file can be sent as far as this computer can tell, else why not: missing (or a
// pattern that matched nothing, passed on as it was), a folder, not a plain file, unreadable.
std::string_view pathProblem(const std::string& path);

// What is said at the end: "2 de 5 arquivos enviados.", or after a signal "Interrompido: 3 de
// 5 arquivos não enviados.".
std::string sentLine(std::size_t sent, std::size_t count);
std::string notSentLine(std::size_t notSent, std::size_t count);
// --wait ran out after `seconds`; `connected`: a phone connected meanwhile.
std::string noDestinationLine(long long seconds, bool connected);

class Console final : public ui::StatusWidgets, public ui::BatchWidgets {
public:
    // `terminal`: standard error is a terminal, where the progress line is redrawn in place.
    Console(ui::Session& session, std::FILE* out, std::FILE* err, bool terminal)
        : session_(session), out_(out), err_(err), terminal_(terminal) {}

    void setStatus(std::string_view text) override { status_ = text; }
    void setHint(std::string_view text) override { hint_ = text; }
    void setEnabled(ui::Button button, bool enabled) override {
        if (button == ui::Button::send) sendable_ = enabled;
    }

    void setTransfer(std::string_view text) override;
    void setProgress(const Progress& progress) override;
    void replaceLog(std::string_view text) override;
    void appendLog(std::string_view text) override;
    void refreshStatus() override { ui::refreshStatus(*this, session_); }

    // `send` for a batch of `count` files that, through `queue`, first tells this console that a
    // file starts and afterwards counts the file if it was sent.
    ui::Sender sender(std::shared_ptr<ui::PostQueue> queue, ui::Sender send, std::size_t count);
    // Files sent so far.
    std::size_t sent() const { return sent_; }
    // Whether a phone has been connected at some time.
    bool connected() const { return connected_; }
    // Once the posted steps have run: says what the phone offers now, if that changed, and
    // draws the progress line, if it changed.
    void show();
    // Whether the window's send button would take files now.
    bool sendable() const { return sendable_; }
    // A line of its own on standard error.
    void say(std::string_view line);
    // On a signal: the terminal's line, which may hold the echoed ^C, is cleared for what follows.
    void interrupt();
    // At the end: a progress line still standing is ended, so that what follows starts afresh.
    void finish();

private:
    void startFile(std::size_t position, std::size_t count, std::string name);
    // Text of the log as lines on `stream`.
    void write(std::FILE* stream, std::string_view text);
    void eraseBar();

    ui::Session& session_;
    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    std::string status_, hint_;
    bool sendable_ = false;
    bool connected_ = false;
    std::shared_ptr<const target> shown_;  // the record show() last spoke of

    Figures figures_;
    std::chrono::steady_clock::time_point fileStart_{};
    bool inFlight_ = false;  // a file has started and has no result yet
    bool changed_ = false;   // the bar changed since the last line
    bool drawn_ = false;     // a bar stands on the terminal's last line
    int lastTenth_ = -1;     // of the file's percentage in the last plain line
    std::size_t sent_ = 0;
};

}  // namespace envio::console
