// One batch of a 1 GiB file through the real window under Wine, to a receiver on loopback that
// reads and drops the body: in this process, or given a port, bench/upload_receiver's in a Linux
// process of its own, so that this process's CPU is the window's and the upload's alone. Prints
// the median throughput of three runs, the process's peak working set and the number of progress
// steps posted for the file.
//
//   batch_bench.exe [PORT]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "main_windows/actions.hpp"
#include "net/socket.hpp"
#include "base/text.hpp"
#include "sink.hpp"

using namespace envio;
using namespace std::chrono_literals;
using net::Clock;

int main(int argc, char** argv) {
    const int external = argc == 2 ? std::atoi(argv[1]) : 0;
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "envio-batch-bench.bin";
    const std::int64_t size = std::int64_t{1} << 30;
    {
        std::ofstream(file, std::ios::binary).close();
        std::filesystem::resize_file(file, size);
    }
    auto listener = net::Listener::listen4(0);
    auto control = net::Listener::listen4(0);
    if (!listener || !control) return 1;
    std::atomic<std::int64_t> received{0};
    std::thread receiver;
    if (external == 0) receiver = std::thread([&] { bench::sink(**listener, received); });
    auto peer = net::connect4("127.0.0.1", (*control)->port(), Clock::now() + 5s);
    if (!peer) return 1;

    auto* session = new ui::Session{"Windows 0001"};
    auto* actions = new win::Actions(*session);
    auto window = win::MainWindow::create(session->instanceName, actions->handlers());
    if (!window) return 1;
    actions->attach(**window);

    auto t = bench::benchDestination(external != 0 ? external : (*listener)->port(), ".bin",
                                     std::int64_t{1} << 31);
    t->peer = std::move(*peer);
    session->current = t;
    ui::refreshStatus(**window, *session);

    std::atomic<int> steps{0};
    actions->send = [&](const target& to, const CancelToken& token, std::string_view path,
                        const Report& report) {
        return ui::worded(envio::send(to, token, path, [&](const Progress& p) {
            ++steps;
            report(p);
        }));
    };

    std::vector<double> rates;
    int stepsPerFile = 0;
    for (int run = 0; run < 3; ++run) {
        steps = 0;
        const auto start = Clock::now();
        actions->sendFiles({toUtf8(file.wstring())});
        while (session->cancel) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            (*window)->queue()->drain();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rates.push_back(static_cast<double>(size) / seconds / 1e6);
        stepsPerFile = steps;
        std::printf("run %d: %.1f MB/s\n", run + 1, rates.back());
    }
    std::sort(rates.begin(), rates.end());
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("batch of one 1 GiB file under the window: median %.1f MB/s, peak working set "
                "%.1f MiB, %d progress steps posted for the file\n",
                rates[1], static_cast<double>(memory.PeakWorkingSetSize) / (1 << 20), stepsPerFile);

    (*listener)->close();
    if (receiver.joinable()) receiver.join();
    if (external == 0 && received != 3 * size) {
        std::printf("the receiver took %lld bytes, not %lld\n", static_cast<long long>(received.load()),
                    static_cast<long long>(3 * size));
        return 1;
    }
    std::filesystem::remove(file);
    return 0;
}
