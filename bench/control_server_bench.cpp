// What one served control connection costs, and how fast records cross the channel end to end
// over loopback. Prints figures; Linux only (glibc heap statistics, /proc).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "proc_status.hpp"
#include "transfer/control_server.hpp"

using namespace std::chrono_literals;
using envio::net::Clock;

namespace {

const std::string kLine =
    R"({"Version":1,"Port":8080,"Type":"target","Device":"Pixel 8 Pro","Name":"Livros )"
    R"(de estudo","Extensions":".pdf,.epub,.txt,.mobi,.azw3","Route":"0123abcd-0000-4000-)"
    R"(8000-00000000beef","Session":"fedcba98-7654-4321-8000-0123456789ab","MaxBytes":)"
    R"(104857600,"Extra":{"note":"ignored by the computer","list":[1,2,3]}})";

std::size_t heapInUse() { return mallinfo2().uordblks; }

std::size_t count(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// A benchmark whose lines do not arrive measures nothing: stop at once.
void write(envio::net::Conn& conn, std::string_view data) {
    if (auto written = conn.writeAll(data); !written) {
        std::fprintf(stderr, "%s\n", written.error().text.c_str());
        std::exit(1);
    }
}

template <class F>
void waitUntil(F done) {
    while (!done()) std::this_thread::sleep_for(1ms);
}

}  // namespace

int main() {
    auto listener = envio::net::Listener::listen4();
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().text.c_str());
        return 1;
    }
    std::atomic<long> delivered{0};
    std::atomic<long> ended{0};
    envio::Deliver deliver = [&](std::shared_ptr<const envio::target> t) {
        (t ? delivered : ended).fetch_add(1);
    };
    std::thread server([&] { envio::serve(**listener, deliver); });
    const std::uint16_t port = (*listener)->port();

    // Warm up once so that first-use allocations (thread start-up, stdio) are not counted.
    {
        auto phone = envio::net::connect4("127.0.0.1", port, Clock::now() + 5s);
        write(**phone, kLine + "\n");
        waitUntil([&] { return delivered == 1; });
        (*phone)->close();
        waitUntil([&] { return ended == 1; });
    }

    // The phone's end lives in this process too: measure a bare dialled connection alike, to
    // subtract it (one Conn, one socket, one wake-up descriptor).
    std::size_t dialHeap = 0;
    {
        auto plain = envio::net::Listener::listen4();
        const std::size_t before = heapInUse();
        auto dialled = envio::net::connect4("127.0.0.1", (*plain)->port(), Clock::now() + 5s);
        dialHeap = heapInUse() - before;
    }

    const std::size_t heap0 = heapInUse();
    const long rss0 = envio::bench::statusKb("VmRSS:");
    const std::size_t fds0 = count("/proc/self/fd");
    const std::size_t threads0 = count("/proc/self/task");
    auto phone = envio::net::connect4("127.0.0.1", port, Clock::now() + 5s);
    write(**phone, kLine + "\n");
    waitUntil([&] { return delivered == 2; });
    std::this_thread::sleep_for(50ms);
    const std::size_t heap1 = heapInUse();
    const long rss1 = envio::bench::statusKb("VmRSS:");
    const std::size_t fds1 = count("/proc/self/fd");
    const std::size_t threads1 = count("/proc/self/task");
    std::printf("served connection: heap %zu bytes (line buffer is on the task's stack), "
                "RSS +%ld KiB (task stack touched), descriptors +%zu, threads +%zu\n",
                heap1 - heap0 - dialHeap, rss1 - rss0, fds1 - fds0 - 2, threads1 - threads0);

    // End to end: many lines on one connection, until every record has been delivered.
    constexpr int kLines = 200000;
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += kLine + "\n";
    std::vector<double> rates;
    for (int round = 0; round < 5; ++round) {
        const long before = delivered;
        const auto start = Clock::now();
        for (int i = 0; i < kLines / 1000; ++i) write(**phone, batch);
        waitUntil([&] { return delivered - before == kLines; });
        rates.push_back(kLines / std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(rates.begin(), rates.end());
    const double median = rates[rates.size() / 2];
    std::printf("channel over loopback: %zu-byte lines, median of 5 x %d: %.0f lines/s, %.1f MB/s\n",
                kLine.size() + 1, kLines, median, median * (kLine.size() + 1) / 1e6);

    (*phone)->close();
    waitUntil([&] { return ended == 2; });
    (*listener)->close();
    server.join();
    return 0;
}
