// Whether the real window keeps pace, under Wine. `files`: one drop of 1000 files of 1 kB and one
// of 300 files of 1-10 kB to a receiver on loopback that answers each at once; prints, from one
// clock, the time to the receiver's last body, the time to the window's resting state, their
// difference, the UI steps posted and run, and the longest gap between message-loop turns.
// `flood`: a phone that sends 10,000 alternating target and idle lines in one second and then
// closes; prints the peak working set and the time from the close to the no-phone state.
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "main_windows/actions.hpp"
#include "main_windows/drop.hpp"
#include "net/socket.hpp"
#include "transfer/control_server.hpp"
#include "sink.hpp"

using namespace envio;
using namespace std::chrono_literals;
using net::Clock;
namespace fs = std::filesystem;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Answers every upload at once and notes when the last body was complete.
struct Receiver {
    // Must be open before the thread starts, since the thread dereferences it straight away and
    // accepts on it until it is closed.
    std::unique_ptr<net::Listener> listener;
    std::atomic<std::int64_t> bytes{0};
    std::atomic<int> files{0};
    // Clock ticks since the clock's epoch, because the time crosses threads through an atomic;
    // files() turns it back into a time point. Each body overwrites it, so once the window rests
    // it holds the last one.
    std::atomic<Clock::rep> lastBody{0};
    std::thread thread;

    Receiver() {
        auto made = net::Listener::listen4(0);
        if (made) listener = std::move(*made);
        thread = std::thread([this] {
            bench::sink(*listener, bytes, [this] {
                lastBody = Clock::now().time_since_epoch().count();
                ++files;
            });
        });
    }
    ~Receiver() {
        // Closing comes first: it makes the accept in sink() fail, which is the way that loop
        // returns. Joining before it would wait forever.
        listener->close();
        thread.join();
    }
};

struct Bench {
    ui::Session* session = new ui::Session{"Windows 0001"};
    win::Actions* actions = new win::Actions(*session);
    std::unique_ptr<win::MainWindow> window;
    // Measured from the end of one drain to the end of the next, so it covers the wait, the
    // dispatch of one message and the steps run.
    Clock::duration longestGap{};
    Clock::duration draining{};  // spent running posted steps

    bool make() {
        // The window is built around the handlers of `actions`, which therefore has to exist first
        // and gets the window only afterwards, through attach().
        auto made = win::MainWindow::create(session->instanceName, actions->handlers());
        if (!made) return false;
        window = std::move(*made);
        actions->attach(*window);
        ui::refreshStatus(*window, *session);
        return true;
    }

    // The window's message loop, turn by turn, until `done` or the limit.
    bool loop(const std::function<bool()>& done, Clock::duration limit = 600s) {
        const auto until = Clock::now() + limit;
        // The condition is asked before each turn, so one that already holds returns true without
        // handling a message.
        for (auto last = Clock::now(); !done();) {
            MSG msg;
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // With no handles to wait for, this wakes on input or after 5 ms. The timeout
                // bounds how long a posted step can wait for a drain when no message arrives.
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            } else if (!IsDialogMessageW(window->hwnd(), &msg)) {
                // Reached only when IsDialogMessageW did not take the message; it dispatches those
                // it handles itself, and a second dispatch would process them twice.
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            const auto drainStart = Clock::now();
            // Runs on every turn, after at most one message, so neither messages nor posted steps
            // can hold the other back for long.
            window->queue()->drain();
            const auto now = Clock::now();
            draining += now - drainStart;
            longestGap = std::max(longestGap, now - last);
            last = now;
            // Checked after the turn's work, so a turn that overruns the limit still finishes, and
            // the result is then false without asking the condition again.
            if (now > until) return false;
        }
        return true;
    }
};

int files() {
    Receiver receiver;
    auto control = net::Listener::listen4(0);
    if (!control) return 1;
    // Nothing accepts this connection; the listener's backlog completes it. It gives the target
    // below a live peer to hold.
    auto peer = net::connect4("127.0.0.1", (*control)->port(), Clock::now() + 5s);
    if (!peer) return 1;
    Bench b;
    if (!b.make()) return 1;
    auto t = bench::benchDestination(receiver.listener->port(), ".txt", 100 << 20);
    t->peer = std::move(*peer);
    b.session->current = t;
    // The target was put into the session directly, without ui::setTarget, so the window has to be
    // told to show it.
    ui::refreshStatus(*b.window, *b.session);

    const fs::path dir = fs::temp_directory_path() / "envio-pace-bench";
    struct Drop {
        const char* what;
        int count;
        std::function<std::size_t(int)> size;
        const char* prefix;
    };
    // The second drop's sizes are spread but the same on every run: file 0 has 1000 bytes, file 1
    // has 1000 + 7919 = 8919, file 2 has 1000 + 15838 % 9001 = 7837. The remainder is at most
    // 9000, so no file exceeds 10,000 bytes.
    const Drop drops[] = {
        {"1000 files of 1 kB", 1000, [](int) { return std::size_t{1000}; }, "m-"},
        {"300 files of 1-10 kB", 300, [](int i) { return std::size_t(1000 + (i * 7919) % 9001); }, "nota-"},
    };
    for (const Drop& d : drops) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::wstring> paths;
        for (int i = 0; i < d.count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%04d.txt", d.prefix, i);
            const fs::path p = dir / name;
            // The temporary stream closes at the end of this statement, so the file is complete on
            // disk before its path is dropped.
            std::ofstream(p, std::ios::binary) << std::string(d.size(i), 'x');
            paths.push_back(p.wstring());
        }
        b.loop([] { return true; });
        b.longestGap = {};
        b.draining = {};
        receiver.files = 0;
        // The queue's counters run on from drop to drop, so the report subtracts these starting
        // values.
        const std::size_t posted = b.window->queue()->posted(), run = b.window->queue()->run();
        const auto drop = Clock::now();
        // Posted rather than sent, so the window handles the drop inside loop() and that work
        // counts in the gap between turns.
        PostMessageW(b.window->hwnd(), WM_DROPFILES,
                     reinterpret_cast<WPARAM>(testing::dropOf(paths)), 0);
        // The window can look at rest before it has handled the drop. This latches once a cancel
        // handle has been seen, and only then does its absence mean the transfer is over.
        bool started = false;
        const bool rested = b.loop([&] {
            if (!started) started = static_cast<bool>(b.session->cancel);
            return started && !b.session->cancel &&
                   b.window->transferLabel().text() == ui::kTransferResting &&
                   !b.window->cancelButton().isEnabled();
        });
        const auto rest = Clock::now();
        const std::string log = b.window->logView().text();
        int lines = 0;
        for (std::size_t at = 0; (at = log.find("    ok\r\n", at)) != std::string::npos; ++at) ++lines;
        const double network = seconds(Clock::time_point(Clock::duration(receiver.lastBody.load())) - drop);
        const double window = seconds(rest - drop);
        // Time a step is the total drain time, empty drains included, over the steps run: 500
        // steps in 0.25 s would print 0.50 ms a step and 2000 steps/s.
        std::printf("%s: %s, last body at %.2f s, window at rest at %.2f s, lag %.2f s; "
                    "%zu UI steps posted, %zu run, %.2f ms a step on the UI thread (%.0f steps/s); "
                    "longest gap between loop turns %.1f ms; %d of %d result lines\n",
                    d.what, rested ? "done" : "NOT AT REST", network, window, window - network,
                    b.window->queue()->posted() - posted, b.window->queue()->run() - run,
                    seconds(b.draining) * 1000 / double(b.window->queue()->run() - run),
                    double(b.window->queue()->run() - run) / seconds(b.draining),
                    seconds(b.longestGap) * 1000, lines, d.count);
    }
    fs::remove_all(dir);
    return 0;
}

int flood() {
    auto control = net::Listener::listen4(0);
    if (!control) return 1;
    Bench b;
    if (!b.make()) return 1;
    // The window and session are captured as plain pointers, so this thread has to be joined while
    // `b` is still alive.
    std::thread server([&, queue = b.window->queue(), w = b.window.get(), s = b.session] {
        serve(**control, [queue, w, s](std::shared_ptr<const target> t) {
            ui::setTarget(*queue, *w, *s, std::move(t));
        });
    });
    auto phone = net::connect4("127.0.0.1", (*control)->port(), Clock::now() + 5s);
    if (!phone) return 1;
    char greeting[3];
    (void)(*phone)->read(greeting);

    const std::string targetLine =
        R"({"Version":1,"Port":9,"Type":"target","Device":"Meu celular","Name":"Livros",)"
        R"("Extensions":".pdf,.epub","Route":"0123abcd-0000-4000-8000-00000000beef",)"
        R"("Session":"fedcba98-7654-4321-8000-0123456789ab","MaxBytes":104857600})"
        "\n";
    const std::string idleLine = R"({"Version":1,"Type":"idle","Device":"Meu celular"})" "\n";
    std::string chunk;
    for (int i = 0; i < 50; ++i) chunk += targetLine + idleLine;  // 100 lines
    std::atomic<Clock::rep> closedAt{0};
    std::thread writer([&] {
        const auto start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            // Waits for absolute times, so a slow write does not push back the later ones. Chunk 0
            // goes at 0 ms and chunk 99 at 990 ms, 100 lines each.
            std::this_thread::sleep_until(start + i * 10ms);
            if (!(*phone)->writeAll(chunk)) break;
        }
        (*phone)->close();
        closedAt = Clock::now().time_since_epoch().count();
    });
    std::size_t mostWaiting = 0;
    const bool ended = b.loop([&] {
        // Sampled once a turn, before that turn's drain, so it shows what was waiting between
        // drains.
        mostWaiting = std::max(mostWaiting, b.window->queue()->size());
        // Zero means the phone has not closed yet. Without that test the loop could end before the
        // first target had reached the session.
        return closedAt != 0 && !b.session->current && !b.window->disconnectButton().isEnabled();
    });
    // Taken before the join, so waiting for the writer is not counted.
    const auto noPhone = Clock::now();
    writer.join();
    PROCESS_MEMORY_COUNTERS memory{};
    // The peak covers the whole life of the process, including the window's creation and the
    // sending side.
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("flood of 10,000 lines in 1 s: %s, no-phone state %.3f s after the close; peak "
                "working set %.1f MiB; %zu UI steps posted, %zu run, at most %zu waiting, %.2f ms a "
                "step on the UI thread; longest gap between loop turns %.1f ms\n",
                ended ? "done" : "NOT ENDED",
                seconds(noPhone - Clock::time_point(Clock::duration(closedAt.load()))),
                static_cast<double>(memory.PeakWorkingSetSize) / (1 << 20),
                b.window->queue()->posted(), b.window->queue()->run(), mostWaiting,
                seconds(b.draining) * 1000 / double(b.window->queue()->run()),
                seconds(b.longestGap) * 1000);
    (*control)->close();
    // Relies on the close just before it to end serve().
    server.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The exit status is 1 when setup fails and 2 for an unknown or absent mode. A run that hits
    // the time limit still returns 0 and says so only in its printed line.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "files") return files();
    if (mode == "flood") return flood();
    std::fprintf(stderr, "usage: pace_bench files|flood\n");
    return 2;
}
