#include "main_linux/console.hpp"

#include <sys/ioctl.h>

#include <algorithm>

#include "ui/figures.hpp"

namespace envio::console {

namespace {

std::string clock(double seconds) {
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// Each code point taken as one column.
std::size_t columnsOf(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The first `n` code points of the text.
std::string_view firstColumns(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && n-- == 0) break;
    return text.substr(0, at);
}

// The width of the terminal on `stream`, 0 when it does not say.
std::size_t terminalColumns(std::FILE* stream) {
    winsize size{};
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

std::string progressLine(std::string_view label, const Figures& figures, bool bar,
                         std::size_t columns) {
    const std::int64_t total = figures.progress.total;
    // A file that grew while it was sent shows no more than its size.
    const std::int64_t sent = std::min(figures.progress.taken, total);
    const double rate = figures.seconds > 0 ? static_cast<double>(sent) / figures.seconds : 0;

    std::string front;
    if (bar) front.append(ui::barText(figures.progress)).append(" ");
    std::string back(ui::kGap);
    back.append(ui::rateText(sent, figures.seconds)).append(ui::kGap);
    back.append(ui::amountText(sent, total)).append(ui::kGap);
    if (figures.progress.percent() == 100) back.append(clock(0));
    else if (rate > 0) back.append(clock(static_cast<double>(total - sent) / rate));
    else back.append("--:--");
    back.append(" left");

    if (columns == 0 || columnsOf(front) + columnsOf(label) + columnsOf(back) < columns)
        return front.append(label).append(back);
    // The label has the percentage too: the bar goes first.
    front.clear();
    if (columnsOf(label) + columnsOf(back) < columns) return std::string(label).append(back);
    const std::size_t room = columns - 1;
    const std::size_t fixed = columnsOf(front) + columnsOf(back);
    if (fixed + 2 <= room)
        return front.append(firstColumns(label, room - fixed - 1)).append("\u2026").append(back);
    return std::string(firstColumns(front.append(label).append(back), room));
}

void Console::setTransfer(std::string_view text) {
    // The resting text: the batch has ended and the line has nothing more to show.
    if (text == ui::kTransferResting) {
        eraseBar();
        label_.clear();
        inFlight_ = false;
        return;
    }
    label_ = text;
    changed_ = true;
}

void Console::setProgress(const Progress& progress) {
    figures_.progress = progress;
    changed_ = true;
}

void Console::replaceLog(std::string_view text) { write(text); }

void Console::appendLog(std::string_view text) {
    // A file's result: its line is done; the next one waits for its file to start.
    write(text);
    inFlight_ = false;
}

ui::Sender Console::sender(std::shared_ptr<ui::PostQueue> queue, ui::Sender send) {
    return [this, queue = std::move(queue), send = std::move(send)](
               const target& t, const CancelToken& token, std::string_view path,
               const Report& report) {
        queue->post([this] { startFile(); });
        Result<std::string> result = send(t, token, path, report);
        if (result) queue->post([this] { ++sent_; });
        return result;
    };
}

void Console::startFile() {
    figures_ = {};
    fileStart_ = std::chrono::steady_clock::now();
    inFlight_ = true;
    changed_ = true;
}

void Console::show() {
    if (session_.current != shown_) {
        shown_ = session_.current;
        // Names come from the phone: control bytes must not reach the terminal.
        if (shown_ && shown_->Type == "idle") {
            say("connected to " + ui::oneLine(shown_->Device) + "; open a library on the phone");
        } else if (shown_) {
            say(ui::oneLine(status_));
            say(ui::oneLine(hint_));
        }
    }
    // The line waits for the file's size, which its first report brings: a file refused before
    // that gets its result line alone.
    if (!changed_ || !inFlight_ || label_.empty() || figures_.progress.total == 0) return;
    changed_ = false;
    figures_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fileStart_).count();
    const std::string line =
        progressLine(label_, figures_, terminal_, terminal_ ? terminalColumns(err_) : 0);
    if (terminal_) {
        std::fprintf(err_, "\r%s\033[K", line.c_str());
        drawn_ = true;
    } else {
        std::fprintf(err_, "%s\n", line.c_str());
    }
    std::fflush(err_);
}

void Console::say(std::string_view line) {
    write(std::string(line) + std::string(ui::kLineEnd));
}

void Console::write(std::string_view text) {
    // The log's lines end with a carriage return and a line feed; a terminal's with a line feed.
    std::string lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        lines.append(text.substr(at, end - at)).append("\n");
        at = std::min(end + 2, text.size());
    }
    if (lines.empty()) return;
    // The bar makes way for the lines and comes back under them.
    if (drawn_) changed_ = true;
    eraseBar();
    std::fputs(lines.c_str(), out_);
    std::fflush(out_);
}

void Console::finish() {
    if (!drawn_) return;
    std::fputc('\n', err_);
    std::fflush(err_);
    drawn_ = false;
}

void Console::eraseBar() {
    if (!drawn_) return;
    std::fputs("\r\033[K", err_);
    drawn_ = false;
}

}  // namespace envio::console
