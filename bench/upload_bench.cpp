// Uploads a 1 GiB file over loopback with send and with curl (-T FILE -X POST, which streams), to
// receivers in processes of their own (upload_receiver): one that copies the body out of the
// kernel, one that splices it to /dev/null. Five interleaved rounds per receiver, the order of
// the two uploaders alternating. Prints per receiver and uploader the median throughput, the
// median ratio to curl in the same round, the uploader's CPU seconds per GiB (user, system), the
// peak RSS (for send its growth during the call) and the progress reports per upload.
// Linux only (/proc, posix_spawn, splice).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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

struct Run {
    double rate = 0;  // MB/s
    double user = 0, system = 0;  // CPU seconds
    double peakMib = 0;
    std::size_t reports = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Resets the peak RSS (VmHWM) to the current RSS.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

class Receiver {
public:
    Receiver(const std::filesystem::path& exe, const char* mode) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_ = spawn({exe.string(), mode}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        lines_ = fdopen(out[0], "r");
        int port = 0;
        if (pid_ > 0 && std::fscanf(lines_, "port %d", &port) == 1) port_ = static_cast<std::uint16_t>(port);
    }
    ~Receiver() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (lines_) std::fclose(lines_);
    }
    std::uint16_t port() const { return port_; }
    // The body size the receiver took for the last upload, or -1.
    long long received() {
        char line[128];
        long long n = -1;
        while (std::fgets(line, sizeof line, lines_))
            if (std::sscanf(line, "received %lld", &n) == 1) return n;
        return -1;
    }

private:
    pid_t pid_ = -1;
    FILE* lines_ = nullptr;
    std::uint16_t port_ = 0;
};

bool checked(const char* who, Receiver& receiver) {
    const long long got = receiver.received();
    if (got == kSize) return true;
    std::fprintf(stderr, "%s: the receiver took %lld bytes\n", who, got);
    return false;
}

Run sendOnce(const envio::target& t, const std::string& path, Receiver& receiver, bool& ok) {
    std::atomic<std::size_t> reports{0};
    resetPeak();
    const long rss0 = envio::bench::statusKb("VmRSS:");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    envio::CancelToken token;
    const auto start = Clock::now();
    auto r = envio::send(t, token, path, [&](const envio::Progress&) { ++reports; });
    const double s = seconds(Clock::now() - start);
    getrusage(RUSAGE_SELF, &after);
    if (!r) {
        const envio::UploadError& e = r.error();
        std::fprintf(stderr, "send failed: reason %d, status %d, %s\n", static_cast<int>(e.why),
                     e.status, e.text.c_str());
        ok = false;
    } else if (*r != "ok") {
        std::fprintf(stderr, "send: %s\n", r->c_str());
        ok = false;
    }
    ok = checked("send", receiver) && ok;
    return {static_cast<double>(kSize) / s / 1e6, seconds(after.ru_utime) - seconds(before.ru_utime),
            seconds(after.ru_stime) - seconds(before.ru_stime),
            static_cast<double>(envio::bench::statusKb("VmHWM:") - rss0) / 1024, reports.load()};
}

Run curlOnce(const std::string& path, const std::string& url, Receiver& receiver, bool& ok) {
    const auto start = Clock::now();
    const pid_t pid = spawn({"curl", "-s", "-o", "/dev/null", "-T", path, "-X", "POST", url});
    int status = -1;
    rusage usage{};
    if (pid > 0) wait4(pid, &status, 0, &usage);
    const double s = seconds(Clock::now() - start);
    if (status != 0) {
        std::fprintf(stderr, "curl: status %d\n", status);
        ok = false;
    }
    ok = checked("curl", receiver) && ok;
    return {static_cast<double>(kSize) / s / 1e6, seconds(usage.ru_utime), seconds(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024, 0};
}

}  // namespace

int main() {
    const auto receiverExe = std::filesystem::canonical("/proc/self/exe").parent_path() / "upload_receiver";
    const auto file = std::filesystem::temp_directory_path() / ("envio-upload-bench-" + std::to_string(getpid()) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 977);
        for (std::int64_t i = 0; i < kSize / static_cast<std::int64_t>(block.size()); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::string path = file.string();
    // The control connection whose remote end names the host.
    auto control = envio::net::Listener::listen4();
    auto peer = envio::net::connect4("127.0.0.1", (*control)->port(), Clock::now() + 5s);
    if (!peer) {
        std::fprintf(stderr, "%s\n", peer.error().text.c_str());
        return 1;
    }

    bool ok = true;
    std::vector<std::string> rows;
    for (const char* mode : {"copy", "splice"}) {
        Receiver receiver(receiverExe, mode);
        if (receiver.port() == 0) {
            std::fprintf(stderr, "%s could not be started\n", receiverExe.c_str());
            return 1;
        }
        auto t = envio::bench::benchDestination(receiver.port(), ".bin", kSize);
        t->peer = *peer;
        const std::string url = "http://127.0.0.1:" + std::to_string(receiver.port()) + "/" + t->Route + "/upload";
        std::vector<Run> sends, curls;
        std::vector<double> ratios;
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                sends.push_back(sendOnce(*t, path, receiver, ok));
                curls.push_back(curlOnce(path, url, receiver, ok));
            } else {
                curls.push_back(curlOnce(path, url, receiver, ok));
                sends.push_back(sendOnce(*t, path, receiver, ok));
            }
            ratios.push_back(sends.back().rate / curls.back().rate);
            std::printf("%-6s round %d: send %5.0f MB/s, curl %5.0f MB/s, ratio %.2f\n", mode, round + 1,
                        sends.back().rate, curls.back().rate, ratios.back());
            std::fflush(stdout);
        }
        const auto row = [&](const char* who, const std::vector<Run>& runs, double ratio, bool reported) {
            std::vector<double> rate, user, system;
            double peak = 0;
            std::size_t reports = 0;
            for (const Run& r : runs) {
                rate.push_back(r.rate);
                user.push_back(r.user);
                system.push_back(r.system);
                peak = std::max(peak, r.peakMib);
                reports = std::max(reports, r.reports);
            }
            char line[200];
            std::snprintf(line, sizeof line, "%-8s %-8s %7.0f %6.2f %7.2f %7.2f %8.1f %8s", mode, who,
                          median(rate), ratio, median(user), median(system), peak,
                          reported ? std::to_string(reports).c_str() : "-");
            rows.push_back(line);
        };
        row("send", sends, median(ratios), true);
        row("curl -T", curls, 1.0, false);
    }
    std::printf("\n1 GiB over loopback, %d interleaved rounds per receiver; medians; CPU in seconds per GiB\n"
                "peak RSS: for send its growth during the call, for curl the whole process\n",
                kRounds);
    std::printf("%-8s %-8s %7s %6s %7s %7s %8s %8s\n", "receiver", "uploader", "MB/s", "ratio",
                "user s", "sys s", "peak MiB", "reports");
    for (const auto& r : rows) std::printf("%s\n", r.c_str());
    std::filesystem::remove(file);
    return ok ? 0 : 1;
}
