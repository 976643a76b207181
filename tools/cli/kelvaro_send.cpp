// kelvaro-send: uploads files from a Linux console exactly as the Windows program uploads them to
// a phone, with the very same send, and prints each file's result.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/stop_signals.hpp"
#include "options.hpp"
#include "transfer/upload.hpp"
#include "ui/batch.hpp"
#include "ui/figures.hpp"

namespace {

const envio::cli::Tool kTool = {
    "kelvaro-send",
    "--host H --port P --route R --session S [--extensions LIST] [--max-bytes N] FILE...",
    "Uploads each FILE with the program's own send, as the program would to a phone at H, and\n"
    "prints one line per file: its name and the phone's answer or the error.\n"
    "  --host H           the phone's address\n"
    "  --port P           its upload port\n"
    "  --route R          the upload route, a lower-case UUID\n"
    "  --session S        the upload session, a lower-case UUID\n"
    "  --extensions LIST  the accepted extensions, like .pdf,.epub (default: the files' own)\n"
    "  --max-bytes N      the size limit (default and ceiling: 2147483648)\n"
    "kelvaro-listen prints these options for each destination a phone offers it.\n"
    "Exit status 0 only when every file was sent; Ctrl-C cancels.\n",
    "these values are not a valid destination (route and session are lower-case UUIDs, "
    "extensions like .pdf,.epub)"};

struct Arguments {
    std::string host;
    envio::target record;
    std::vector<std::string> files;
};

// The record a phone would send for this destination; it must pass the same test.
envio::cli::Read<Arguments> parse(const std::vector<std::string_view>& argv) {
    using envio::cli::number;
    envio::cli::Read<Arguments> read;
    const envio::cli::Parsed parsed = envio::cli::parse(
        argv, {"--host", "--port", "--route", "--session", "--max-bytes", "--extensions"}, true);
    if (!read.from(parsed)) return read;
    Arguments& a = read.values;
    a.record.Version = 1;
    a.record.Type = "target";
    a.record.Device = "kelvaro-send";
    a.record.MaxBytes = envio::kSizeCeiling;
    bool extensionsGiven = false;
    for (const auto& [option, value] : parsed.options) {
        bool ok = true;
        if (option == "--host") a.host = value;
        else if (option == "--port")
            ok = read.check(number<std::int64_t>(option, value, 1, 65535, a.record.Port));
        else if (option == "--route") a.record.Route = value;
        else if (option == "--session") a.record.Session = value;
        else if (option == "--max-bytes")
            ok = read.check(number<std::int64_t>(option, value, 1, std::numeric_limits<std::int64_t>::max(),
                                                     a.record.MaxBytes));
        else a.record.Extensions = value, extensionsGiven = true;
        if (!ok) return read;
    }
    a.files = parsed.operands;
    const std::pair<const char*, bool> required[] = {{"--host", a.host.empty()},
                                                     {"--port", a.record.Port == 0},
                                                     {"--route", a.record.Route.empty()},
                                                     {"--session", a.record.Session.empty()}};
    for (const auto& [option, absent] : required)
        if (absent && !read.check(envio::cli::missing(option))) return read;
    if (a.files.empty() && !read.check(envio::cli::Problem{envio::cli::Problem::Kind::noOperand}))
        return read;
    // Without a list, accept what is being sent; the program itself always has the phone's.
    if (!extensionsGiven) {
        for (const std::string& f : a.files) {
            const std::string ext = envio::extensionOf(envio::baseName(f));
            if (ext.size() < 2 || envio::listed(ext, a.record.Extensions)) continue;
            a.record.Extensions += (a.record.Extensions.empty() ? "" : ",") + ext;
        }
    }
    if (!a.record.valid()) read.check(envio::cli::Problem{envio::cli::Problem::Kind::badTogether});
    return read;
}

// Whole percentages on standard error: a bar redrawn in place on a terminal, else plain lines.
class ProgressLines {
public:
    explicit ProgressLines(std::string name)
        : name_(std::move(name)), terminal_(isatty(STDERR_FILENO)),
          start_(std::chrono::steady_clock::now()) {}

    void operator()(const envio::Progress& progress) {
        // Only the size so far: the first line comes with the first percent, as in the window.
        if (progress.taken == 0) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const int percent = progress.percent();
        const std::string rate = envio::ui::rateText(progress.taken, seconds);
        std::lock_guard lock(mutex_);
        if (terminal_) {
            std::fprintf(stderr, "\r%s %3d%%  %s  %s", envio::ui::barText(progress).c_str(),
                         percent, name_.c_str(), rate.c_str());
            if (percent >= 100) std::fputc('\n', stderr);
        } else {
            std::fprintf(stderr, "%d%% %s %s\n", percent, name_.c_str(), rate.c_str());
        }
        std::fflush(stderr);
    }

private:
    std::string name_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    const envio::cli::Read<Arguments> read = parse(envio::cli::arguments(argc, argv));
    if (auto status = envio::cli::answer(kTool, read.action, read.problem)) return *status;
    const Arguments& a = read.values;

    const envio::StopSignals stop;
    // Ctrl-C fires the token of the upload under way; the files after it are not sent.
    envio::CancelToken token;
    std::thread([&stop, cancel = token.canceller()] {
        stop.wait();
        cancel();
    }).detach();

    bool allSent = true;
    for (const std::string& file : a.files) {
        if (token.cancelled()) {
            allSent = false;
            break;
        }
        // As the window's log has them: an answer or a name cannot break the line or start one.
        const std::string name = envio::ui::oneLine(envio::baseName(file));
        ProgressLines progress(name);
        auto result = envio::ui::worded(envio::sendTo(
            a.host, a.record, token, file, [&](const envio::Progress& p) { progress(p); }));
        allSent = allSent && result;
        std::string line = name;
        line.append(envio::ui::kGap)
            .append(envio::ui::oneLine(result ? *result : result.error().text))
            .append("\n");
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    std::_Exit(allSent ? 0 : 1);
}
