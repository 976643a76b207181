// Uploads a 1 GiB file over loopback to a sink that discards the body: with send, and in the same
// run with curl (-T FILE -X POST, which streams), interleaved, five rounds each. Prints median
// throughput, the ratio send/curl, the peak RSS growth during send and the number of progress
// reports. Linux only (/proc, posix_spawn).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_status.hpp"
#include "sink.hpp"
#include "transfer/upload.hpp"

extern char** environ;

using namespace std::chrono_literals;
using envio::net::Clock;

namespace {

constexpr std::int64_t kSize = std::int64_t{1} << 30;
constexpr int kRounds = 5;
const std::string kRoute = "0123abcd-0000-4000-8000-00000000beef";

// Resets the peak RSS (VmHWM) to the current RSS.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const auto file = std::filesystem::temp_directory_path() / ("envio-upload-bench-" + std::to_string(getpid()) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 977);
        for (std::int64_t i = 0; i < kSize / static_cast<std::int64_t>(block.size()); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    auto listener = envio::net::Listener::listen4();
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().text.c_str());
        return 1;
    }
    std::atomic<std::int64_t> received{0};
    std::thread server([&] { envio::bench::sink(**listener, received); });
    const std::uint16_t port = (*listener)->port();

    // The control connection whose remote end names the host.
    auto control = envio::net::Listener::listen4();
    auto peer = envio::net::connect4("127.0.0.1", (*control)->port(), Clock::now() + 5s);
    envio::target t;
    t.Version = 1;
    t.Type = "target";
    t.Device = "bench";
    t.Port = port;
    t.Route = kRoute;
    t.Session = "fedcba98-7654-4321-8000-0123456789ab";
    t.Extensions = ".bin";
    t.MaxBytes = kSize;
    t.peer = *peer;

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + kRoute + "/upload";
    const std::string path = file.string();
    std::vector<double> sendRates, curlRates;
    long peakGrowthKb = 0;
    std::size_t maxReports = 0;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        {
            std::atomic<std::size_t> reports{0};
            resetPeak();
            const long rss0 = envio::bench::statusKb("VmRSS:");
            envio::CancelToken token;
            const auto start = Clock::now();
            auto r = envio::send(t, token, path, [&](int) { ++reports; });
            const double s = seconds(Clock::now() - start);
            peakGrowthKb = std::max(peakGrowthKb, envio::bench::statusKb("VmHWM:") - rss0);
            maxReports = std::max(maxReports, reports.load());
            if (!r || *r != "ok") {
                std::fprintf(stderr, "send: %s\n", r ? r->c_str() : r.error().text.c_str());
                ok = false;
            }
            sendRates.push_back(static_cast<double>(kSize) / s / 1e6);
        }
        {
            std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-T", path, "-X", "POST", url};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const std::int64_t before = received;
            pid_t pid;
            const auto start = Clock::now();
            if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
                std::fprintf(stderr, "curl could not be started\n");
                return 1;
            }
            int status = 0;
            waitpid(pid, &status, 0);
            const double s = seconds(Clock::now() - start);
            if (status != 0 || received - before != kSize) {
                std::fprintf(stderr, "curl: status %d, %lld bytes\n", status,
                             static_cast<long long>(received - before));
                ok = false;
            }
            curlRates.push_back(static_cast<double>(kSize) / s / 1e6);
        }
        std::printf("round %d: send %.0f MB/s, curl %.0f MB/s\n", round + 1, sendRates.back(),
                    curlRates.back());
    }
    const double s = median(sendRates), c = median(curlRates);
    std::printf("1 GiB over loopback, %d rounds each, interleaved\n", kRounds);
    std::printf("median send %.0f MB/s, curl -T %.0f MB/s, ratio send/curl %.2f\n", s, c, s / c);
    std::printf("peak RSS growth during send %.1f MiB; progress reports per upload at most %zu\n",
                static_cast<double>(peakGrowthKb) / 1024, maxReports);
    (*listener)->close();
    server.join();
    std::filesystem::remove(file);
    return ok ? 0 : 1;
}
