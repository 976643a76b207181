// kelvaro-envio: the Windows program's whole job from a Linux console, with its start-up, control
// channel, batch and texts. The terminal stands in for the window: the loop below runs the
// posted steps, and the files given on the command line are the ones dropped onto it.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/stop_signals.hpp"
#include "base/thread.hpp"
#include "main_linux/arguments.hpp"
#include "main_linux/console.hpp"
#include "ui/instance_name.hpp"
#include "ui/network.hpp"
#include "ui/startup.hpp"
#include "ui/texts.hpp"

namespace envio::console {

namespace {

// After a signal, 128 and its number, as shells report a program that a signal ended.
enum Status {
    kAllSent = 0,
    kNotAllSent = 1,
    kBadArguments = 2,
    kNoDestination = 3,
    kSignalled = 128,
};

inline constexpr std::string_view kLabel = "Linux";

// What wakes the loop: a step posted to an empty queue.
class Wakeup {
public:
    void operator()() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        ready_.notify_one();
    }
    void wait(std::optional<std::chrono::steady_clock::time_point> until) {
        std::unique_lock lock(mutex_);
        if (until) ready_.wait_until(lock, *until, [this] { return woken_; });
        else ready_.wait(lock, [this] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool woken_ = false;
};

// Everything the loop and the posted steps use; left to the process's end, as the window is.
struct Program {
    explicit Program(Arguments given) : arguments(std::move(given)) {}

    Arguments arguments;
    ui::Session session;
    Wakeup wakeup;
    std::shared_ptr<ui::PostQueue> queue =
        std::make_shared<ui::PostQueue>([this] { wakeup(); });
    Console console{session, stdout, stderr, isatty(STDERR_FILENO) != 0};
    int stoppedBy = 0;  // the signal, if one came
    int status = kNotAllSent;

    // The batch is cancelled and ends as the window's does, with the line of the file in flight.
    void stop(int signal) {
        stoppedBy = signal;
        console.interrupt();
        if (session.cancel) session.cancel();
    }

    // Until the batch has ended, a signal came and the batch has ended, or no destination came
    // in time.
    void runLoop() {
        std::optional<std::chrono::steady_clock::time_point> giveUp;
        if (arguments.wait) giveUp = std::chrono::steady_clock::now() + *arguments.wait;
        const std::size_t count = arguments.files.size();
        bool started = false;
        for (;;) {
            wakeup.wait(started || stoppedBy ? std::nullopt : giveUp);
            queue->drain();
            console.show();
            if (stoppedBy) {
                if (session.cancel) continue;
                status = kSignalled + stoppedBy;
                break;
            }
            if (started && !session.cancel) {
                status = console.sent() == count ? kAllSent : kNotAllSent;
                break;
            }
            if (!started && console.sendable()) {
                started = true;
                ui::sendFiles(ui::queuedContext(session, console, queue,
                                                console.sender(queue, ui::sendToPhone, count)),
                              arguments.files);
                // Refused as a whole (several files for a ZIP-only destination, no thread).
                if (!session.cancel) break;
            }
            if (!started && giveUp && std::chrono::steady_clock::now() >= *giveUp) {
                status = kNoDestination;
                break;
            }
        }
        queue->close();
        console.finish();
    }

    // How it ended, said after the goodbye, which a reader of standard error that has stopped
    // reading must not hold up.
    void sayEnd() {
        const std::size_t count = arguments.files.size();
        if (stoppedBy) console.say(notSentLine(count - console.sent(), count));
        else if (status == kNoDestination)
            console.say(noDestinationLine(arguments.wait->count(), console.connected()));
        else console.say(sentLine(console.sent(), count));
    }
};

// The stop signals are taken by one thread, which posts the first to the loop; every thread
// started after this inherits the blocked mask. A second one ends the program at once, whatever
// the first is still waiting for. A reader of the output that has gone must not end the program
// before its goodbye.
Result<> takeSignals(Program& program) {
    signal(SIGPIPE, SIG_IGN);
    const StopSignals stop;
    return startDetached([&program, stop] {
        const int first = stop.wait();
        program.queue->post([&program, first] { program.stop(first); });
        std::_Exit(kSignalled + stop.wait());
    });
}

// Every file is looked at before anything is announced, so that a mistyped name costs no wait
// for a phone.
bool sendable(const std::vector<std::string>& files) {
    bool all = true;
    for (const std::string& path : files) {
        const std::string_view problem = pathProblem(path);
        if (problem.empty()) continue;
        std::fprintf(stderr, "%s%s: %.*s\n", ui::kCommandPrefix.data(), ui::oneLine(path).c_str(),
                     static_cast<int>(problem.size()), problem.data());
        all = false;
    }
    return all;
}

int run(Arguments arguments) {
    if (!sendable(arguments.files)) return kBadArguments;
    auto* program = new Program(std::move(arguments));
    if (Result<> taken = takeSignals(*program); !taken) {
        std::fprintf(stderr, "%s%s\n", ui::kCommandPrefix.data(), taken.error().text.c_str());
        return kNotAllSent;
    }

    ui::Startup ops;
    ops.drawName = [program]() -> Result<std::string> {
        if (!program->arguments.name.empty()) return program->arguments.name;
        return ui::drawInstanceName(kLabel);
    };
    ui::useNetwork(ops);
    std::uint16_t port = 0;
    const auto openListener = ops.openListener;
    ops.openListener = [&]() -> Result<std::uint16_t> {
        Result<std::uint16_t> opened = openListener();
        if (opened) port = *opened;
        return opened;
    };
    ops.createWindow = [&](ui::Session& session) -> Result<ui::Shown> {
        program->console.say(std::string(ui::kAnnouncing)
                                 .append(ui::oneLine(session.instanceName))
                                 .append(ui::kAnnouncingOnPort)
                                 .append(std::to_string(port))
                                 .append(ui::kAnnouncingChooseIt));
        return ui::Shown{&program->console, program->queue};
    };
    ops.runLoop = [program](ui::Session&) { program->runLoop(); };

    if (Result<> ran = ui::startAndRun(ops, program->session); !ran) {
        std::fprintf(stderr, "%s%s\n", ui::kCommandPrefix.data(), ran.error().text.c_str());
        return kNotAllSent;
    }
    program->sayEnd();
    return program->status;
}

}  // namespace

}  // namespace envio::console

int main(int argc, char** argv) {
    using envio::cli::Action;
    const envio::console::Parsed parsed =
        envio::console::parseArguments(std::vector<std::string_view>(argv, argv + argc));
    if (parsed.action == Action::help) {
        std::fputs(envio::ui::kUsageLine.data(), stdout);
        std::fputs(envio::ui::kUsageDetails.data(), stdout);
        return 0;
    }
    if (parsed.action == Action::version) {
        std::printf("%s\n", envio::console::versionText().c_str());
        return 0;
    }
    if (parsed.action == Action::bad) {
        std::fprintf(stderr, "%s%s\n%s", envio::ui::kCommandPrefix.data(),
                     envio::console::problemText(parsed.problem).c_str(),
                     envio::ui::kUsageLine.data());
        return envio::console::kBadArguments;
    }
    const int status = envio::console::run(parsed.arguments);
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: worker threads are not waited for and nothing they use is destroyed.
    std::_Exit(status);
}
