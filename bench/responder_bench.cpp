// The responder under a flood of browse queries and at rest, inside network namespaces of its
// own (root only). Prints answers per second for a bounded flood, the CPU time and wake-ups of
// the process while idle, and how long withdrawal takes.
// Usage: responder_bench [queries=20000] [idle seconds=60]
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

#include "dnssd/message.hpp"
#include "dnssd/netns.hpp"
#include "dnssd/responder.hpp"

using namespace envio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Voluntary and involuntary context switches of every thread of this process: each is a wake-up.
long wakeUps() {
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string key;
        long value;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                status >> value;
                total += value;
            }
        }
    }
    closedir(tasks);
    return total;
}

// The flooding peer: port 5353 on veth1, its own multicast not looped back.
int openPeer() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1, off = 0, big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5353);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    ip_mreqn join{};
    inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
    join.imr_ifindex = static_cast<int>(if_nametoindex("veth1"));
    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &join, sizeof join);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const int queries = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string why = testing::whyNoNamespaces();
    if (!why.empty()) {
        std::printf("responder_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    testing::Link link;
    if (!link.ready) {
        std::printf("responder_bench: could not set up the namespaces\n");
        return 1;
    }
    const dnssd::Service service{"Windows 0042", "_kelvaro._tcp", "local.", 8080, {"version=1"}, {}};
    std::string failure;
    auto registration = testing::inNamespace(link.responder, [&] {
        auto r = dnssd::registerService(service);
        if (!r) failure = r.error().text;
        return r ? std::move(*r) : nullptr;
    });
    if (!registration) {
        std::printf("responder_bench: %s\n", failure.c_str());
        return 1;
    }
    std::this_thread::sleep_for(3600ms);  // past the announcement

    const int peer = testing::inNamespace(link.peer, [] { return openPeer(); });
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buffer[9000];
        while (!stop) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const auto n = ::recv(peer, buffer, sizeof buffer, 0);
            auto m = dnssd::decode(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
            if (m && (m.value.flags & dnssd::kFlagResponse) && m.value.id != 0) ++answered;
        }
    });

    dnssd::Message browse;
    browse.questions = {{dnssd::nameFromText("_kelvaro._tcp.local."), dnssd::kPtr, dnssd::kClassIn}};
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    // At most this many queries unanswered at a time, so the flood measures the responder and
    // not the socket buffers' drops.
    constexpr int kWindow = 256;
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    auto lastProgress = start;
    int sent = 0, seen = 0;
    while (sent < queries || answered < sent) {
        if (sent < queries && sent - answered < kWindow) {
            browse.id = static_cast<std::uint16_t>(sent % 65535 + 1);
            const std::string wire = dnssd::encode(browse);
            ::sendto(peer, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
            ++sent;
            continue;
        }
        if (answered != seen) {
            seen = answered;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > 1s) {
            break;  // the rest were lost
        }
        std::this_thread::sleep_for(50us);
    }
    const double seconds = std::chrono::duration<double>(lastProgress - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    stop = true;
    reader.join();
    ::close(peer);
    std::printf("flood: %d browse queries, %d answered in %.3f s: %.0f answers/s "
                "(process CPU %.3f s, client included)\n",
                sent, answered.load(), seconds, answered / seconds, cpu);

    const double idleCpu = cpuSeconds();
    const long idleWakeUps = wakeUps();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    std::printf("idle: %d s, CPU %.3f ms, %ld context switches of all threads\n", idleSeconds,
                (cpuSeconds() - idleCpu) * 1e3, wakeUps() - idleWakeUps);

    const auto withdrawStart = Clock::now();
    dnssd::withdraw(std::move(registration));
    std::printf("withdraw: %.2f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - withdrawStart).count());
    return 0;
}
