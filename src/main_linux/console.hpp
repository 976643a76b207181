// The window's widgets on a terminal: status lines and result lines on standard output, the
// transfer label and bar as a progress line on standard error. UI thread only.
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
    double seconds = 0;  // since the file started
};

// The transfer label ("45%    2 de 3    livro.pdf") with the rate, what was sent and the time
// left; on a terminal a bar in front. Within `columns` (0: no bound) the line leaves the last
// column free, so that redrawing it in place never wraps: the bar gives way first, then the
// label's end, then the line's.
std::string progressLine(std::string_view label, const Figures& figures, bool bar,
                         std::size_t columns = 0);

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

    // `send` that, through `queue`, first tells this console that a file starts and afterwards
    // counts the file if it was sent.
    ui::Sender sender(std::shared_ptr<ui::PostQueue> queue, ui::Sender send);
    // Files sent so far.
    std::size_t sent() const { return sent_; }
    // Once the posted steps have run: says what the phone offers now, if that changed, and
    // draws the progress line, if it changed.
    void show();
    // Whether the window's send button would take files now.
    bool sendable() const { return sendable_; }
    // A line of its own on standard output.
    void say(std::string_view line);
    // At the end: a progress line still standing is ended, so that what follows starts afresh.
    void finish();

private:
    void startFile();
    // Text of the log as lines on standard output.
    void write(std::string_view text);
    void eraseBar();

    ui::Session& session_;
    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    std::string status_, hint_;
    bool sendable_ = false;
    std::shared_ptr<const target> shown_;  // the record show() last spoke of

    std::string label_;
    Figures figures_;
    std::chrono::steady_clock::time_point fileStart_{};
    bool inFlight_ = false;  // a file has started and has no result yet
    bool changed_ = false;   // the label or bar changed since the last line
    bool drawn_ = false;     // a bar stands on the terminal's last line
    std::size_t sent_ = 0;
};

}  // namespace envio::console
