#include "main_linux/console.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "transfer/file.hpp"
#include "ui/columns.hpp"
#include "ui/figures.hpp"
#include "ui/status.hpp"
#include "ui/texts.hpp"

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

// The parts that are not empty, with the log's gap between them.
std::string joined(const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!line.empty()) line.append(ui::kGap);
        line.append(part);
    }
    return line;
}

// The width of the terminal on `stream`, 0 when it does not say.
std::size_t terminalColumns(std::FILE* stream) {
    winsize size{};
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// "N de M" and the count's noun, one file or several.
std::string ofFiles(std::size_t n, std::size_t count, std::string_view one, std::string_view many) {
    std::string line = std::to_string(n);
    line.append(ui::kOf).append(std::to_string(count)).append(count == 1 ? one : many);
    return line;
}

}  // namespace

std::string progressLine(const Figures& figures, bool bar, std::size_t columns) {
    const std::int64_t total = figures.progress.total;
    // A file that grew while it was sent shows no more than its size.
    const std::int64_t sent = std::min(figures.progress.taken, total);
    const double rate = figures.seconds > 0 ? static_cast<double>(sent) / figures.seconds : 0;
    const int percent = figures.progress.percent();

    std::string left(ui::kTimeLeft);
    if (percent == 100) left.append(clock(0));
    else if (rate > 0) left.append(clock(static_cast<double>(total - sent) / rate));
    else left.append(ui::kTimeUnknown);

    enum { kPercent, kPosition, kName, kRate, kAmount, kLeft };
    std::vector<std::string> parts = {
        std::to_string(percent).append(ui::kPercent),
        std::to_string(figures.position).append(ui::kOf).append(
            std::to_string(figures.count)),
        figures.name,
        ui::rateText(sent, figures.seconds),
        ui::amountText(sent, total),
        left,
    };
    const auto fits = [columns](const std::string& line) {
        return columns == 0 || ui::columnsOf(line) < columns;
    };

    const std::string whole = joined(parts);
    if (bar) {
        std::string line = ui::barText(figures.progress).append(" ").append(whole);
        if (fits(line)) return line;
    }
    // The line has the percentage too: the bar goes first.
    if (fits(whole)) return whole;
    parts[kPosition].clear();
    if (std::string line = joined(parts); fits(line)) return line;

    // The name makes way at a whole character, as long as one is left; what went is marked.
    const std::string name = std::move(parts[kName]);
    const std::size_t others = ui::columnsOf(joined(parts)) + ui::kGap.size();
    if (others + 2 < columns) {
        const std::string_view kept = ui::firstColumns(name, columns - 1 - others - 1);
        if (!kept.empty()) {
            parts[kName] = std::string(kept).append("\u2026");
            return joined(parts);
        }
    }
    for (const int going : {kName, kRate, kAmount, kLeft}) {
        parts[going].clear();
        if (std::string line = joined(parts); fits(line)) return line;
    }
    return {};
}

std::string_view pathProblem(const std::string& path) {
    namespace fs = std::filesystem;
    // Readable means what the upload will do: open it.
    Result<std::unique_ptr<File>> file = File::open(path);
    if (!file) {
        std::error_code error;
        if (fs::status(path, error).type() != fs::file_type::not_found) return ui::kPathUnreadable;
        // The shell passes on a pattern that matched nothing as it was.
        const std::size_t bracket = path.find('[');
        const bool pattern = path.find_first_of("*?") != std::string::npos ||
                             (bracket != std::string::npos &&
                              path.find(']', bracket + 1) != std::string::npos);
        return pattern ? ui::kPathNoMatch : ui::kPathMissing;
    }
    Result<FileStatus> status = (*file)->status();
    if (!status) return ui::kPathUnreadable;
    if (status->regular) return {};
    std::error_code error;
    return fs::is_directory(path, error) ? ui::kPathFolder : ui::kPathNotAFile;
}

std::string sentLine(std::size_t sent, std::size_t count) {
    return ofFiles(sent, count, ui::kFileSent, ui::kFilesSent);
}

std::string notSentLine(std::size_t notSent, std::size_t count) {
    return std::string(ui::kStoppedEarly)
        .append(ofFiles(notSent, count, ui::kFileNotSent, ui::kFilesNotSent));
}

std::string noDestinationLine(long long seconds, bool connected) {
    return std::string(ui::kNoDestinationIn)
        .append(std::to_string(seconds))
        .append(connected ? ui::kNoLibraryOpened : ui::kNoPhoneCame);
}

void Console::setTransfer(std::string_view text) {
    // The resting text: the batch has ended and the line has nothing more to show.
    if (text == ui::kTransferResting) {
        eraseBar();
        inFlight_ = false;
    }
}

void Console::setProgress(const Progress& progress) {
    figures_.progress = progress;
    changed_ = true;
}

// The window's log is replaced only to empty it or with a reason that no file was sent.
void Console::replaceLog(std::string_view text) { write(err_, text); }

void Console::appendLog(std::string_view text) {
    // A file's result: its line is done; the next one waits for its file to start.
    write(out_, text);
    inFlight_ = false;
}

ui::Sender Console::sender(std::shared_ptr<ui::PostQueue> queue, ui::Sender send,
                           std::size_t count) {
    return [this, queue = std::move(queue), send = std::move(send), count, position = 0u](
               const target& t, const CancelToken& token, std::string_view path,
               const Report& report) mutable {
        queue->post([this, at = ++position, count, name = ui::oneLine(baseName(path))] {
            startFile(at, count, name);
        });
        Result<std::string> result = send(t, token, path, report);
        if (result) queue->post([this] { ++sent_; });
        return result;
    };
}

void Console::startFile(std::size_t position, std::size_t count, std::string name) {
    figures_ = {{}, 0, position, count, std::move(name)};
    fileStart_ = std::chrono::steady_clock::now();
    inFlight_ = true;
    changed_ = true;
    lastTenth_ = -1;
}

void Console::show() {
    if (session_.current != shown_) {
        shown_ = session_.current;
        if (shown_) connected_ = true;
        // Names come from the phone: control bytes must not reach the terminal.
        if (shown_ && shown_->Type == "idle") {
            say(std::string(ui::kConnectedTo)
                    .append(ui::oneLine(shown_->Device))
                    .append(ui::kConnectedOpenLibrary));
        } else if (shown_) {
            say(ui::oneLine(status_));
            say(ui::oneLine(hint_));
        }
    }
    // The line waits for the file's size, which its first report brings: a file refused before
    // that gets its result line alone.
    if (!changed_ || !inFlight_ || figures_.progress.total == 0) return;
    changed_ = false;
    // Where nobody watches the line being redrawn, a tenth of the way is news enough.
    const int tenth = figures_.progress.percent() / 10;
    if (!terminal_ && tenth <= lastTenth_) return;
    lastTenth_ = tenth;
    figures_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fileStart_).count();
    const std::string line =
        progressLine(figures_, terminal_, terminal_ ? terminalColumns(err_) : 0);
    if (terminal_) {
        std::fprintf(err_, "\r%s\033[K", line.c_str());
        drawn_ = true;
    } else {
        std::fprintf(err_, "%s\n", line.c_str());
    }
    std::fflush(err_);
}

void Console::say(std::string_view line) {
    write(err_, std::string(line) + std::string(ui::kLineEnd));
}

void Console::write(std::FILE* stream, std::string_view text) {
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
    std::fputs(lines.c_str(), stream);
    std::fflush(stream);
}

void Console::interrupt() {
    if (!terminal_) return;
    drawn_ = true;
    eraseBar();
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
    std::fflush(err_);
    drawn_ = false;
}

}  // namespace envio::console
