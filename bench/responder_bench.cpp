// The responder under a flood of browse queries, at rest, and under heavy queries from one link,
// inside network namespaces of its own (root only). Prints answers per second for a bounded
// flood, the CPU time and wake-ups of the process while idle, how long withdrawal takes, the
// responder's CPU time per heavy query, and how long a phone on another link waits for its
// browses while two heavy queries a second arrive.
// Usage: responder_bench [queries=20000] [idle seconds=60] [heavy queries=10] [browses=40]
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/heavy_query.hpp"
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

// A peer's socket: port 5353 of `device`, in the group there, its own multicast not looped back.
int openPeer(const char* device) {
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
    join.imr_ifindex = static_cast<int>(if_nametoindex(device));
    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &join, sizeof join);
    return fd;
}

sockaddr_in groupAddress() {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    return group;
}

bool sendToGroup(int fd, const std::string& wire) {
    const sockaddr_in group = groupAddress();
    return ::sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                    sizeof group) == static_cast<ssize_t>(wire.size());
}

// Waits until a response with message ID `id` arrives on `fd`, or `limit` passes; false then.
bool awaitResponse(int fd, std::uint16_t id, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::string buffer(65536, '\0');
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) continue;
        auto m = dnssd::decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (m && (m->value.flags & dnssd::kFlagResponse) && m->value.id == id) return true;
    }
    return false;
}

std::vector<std::string> tasks() {
    std::vector<std::string> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return ids;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ids.push_back(e->d_name);
    closedir(dir);
    return ids;
}

// The time on the CPU of the given threads of this process, in seconds, to the nanosecond.
double cpuOf(const std::vector<std::string>& threads) {
    double total = 0;
    for (const std::string& t : threads) {
        std::ifstream schedstat("/proc/self/task/" + t + "/schedstat");
        double ns = 0;
        if (schedstat >> ns) total += ns / 1e9;
    }
    return total;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

dnssd::Message browseQuery(std::uint16_t id, std::uint16_t qclass = dnssd::kClassIn) {
    dnssd::Message browse;
    browse.id = id;
    browse.questions = {{dnssd::nameFromText("_kelvaro._tcp.local."), dnssd::kPtr, qclass}};
    return browse;
}

const dnssd::Service kService{"Windows 0042", "_kelvaro._tcp", "local.", 8080, {"version=1"}, {}};

std::unique_ptr<dnssd::Registration> registerIn(const std::string& ns) {
    std::string failure;
    auto registration = testing::inNamespace(ns, [&] {
        auto r = dnssd::registerService(kService);
        if (!r) failure = std::to_string(static_cast<int>(r.error().why)) + " " + r.error().error.text;
        return r ? std::move(*r) : nullptr;
    });
    if (!registration) std::printf("responder_bench: %s\n", failure.c_str());
    return registration;
}

// The datagram: 5400 repeated browses and 2300 known answers, just under 64 KiB.
constexpr int kHeavyQuestions = 5400;
constexpr int kHeavyKnown = 2300;

// Heavy queries from the VPN's far end: the responder's CPU time for each, then a phone on the
// Wi-Fi link browsing while two of them arrive every second.
int heavy(int datagrams, int browses) {
    testing::ThreeLinks links;
    if (!links.ready) {
        std::printf("responder_bench: could not set up the three links\n");
        return 1;
    }
    const auto before = tasks();
    auto registration = registerIn(links.computer);
    if (!registration) return 1;
    std::this_thread::sleep_for(3600ms);  // past the announcement; its task has ended
    std::vector<std::string> responder;
    for (const std::string& t : tasks())
        if (std::find(before.begin(), before.end(), t) == before.end()) responder.push_back(t);

    const std::string wire = dnssd::encode(
        dnssd::heavyQuery(dnssd::nameFromText("_kelvaro._tcp.local."),
                          dnssd::nameFromText("Windows 0042._kelvaro._tcp.local."), kHeavyQuestions,
                          kHeavyKnown));
    const int hostile = testing::inNamespace(links.vpn, [] { return openPeer("vpn0"); });
    const int phone = testing::inNamespace(links.phone, [] { return openPeer("eth0"); });

    // Each heavy query is followed by a browse that asks for a unicast answer: it is read after
    // the heavy one, so its answer marks the heavy one's end.
    std::vector<double> cpu, wall;
    int lost = 0;
    for (int i = 0; i < datagrams; ++i) {
        const double cpuBefore = cpuOf(responder);
        const auto start = Clock::now();
        if (!sendToGroup(hostile, wire)) {
            std::printf("responder_bench: the heavy query of %zu bytes cannot be sent\n", wire.size());
            return 1;
        }
        const auto id = static_cast<std::uint16_t>(0x1000 + i);
        sendToGroup(hostile, dnssd::encode(browseQuery(id, dnssd::kClassIn | dnssd::kTopBit)));
        if (!awaitResponse(hostile, id, 30s)) {
            ++lost;
            continue;
        }
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpu.push_back((cpuOf(responder) - cpuBefore) * 1e3);
    }
    std::printf("heavy query: %zu bytes, %d questions, %d known answers: responder CPU per query "
                "%.3f ms median (%.3f to %.3f), answered after it in %.3f ms median; %d of %d, %d lost\n",
                wire.size(), kHeavyQuestions, kHeavyKnown, median(cpu),
                cpu.empty() ? 0 : *std::min_element(cpu.begin(), cpu.end()),
                cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()), median(wall),
                static_cast<int>(cpu.size()), datagrams, lost);

    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        auto next = Clock::now();
        while (!stop) {
            sendToGroup(hostile, wire);
            next += 500ms;
            std::this_thread::sleep_until(next);
        }
    });
    constexpr auto kNever = 5s;
    std::mt19937 random(42);
    std::uniform_int_distribution<int> gap(100, 400);
    // A browse never answered counts as infinitely late.
    std::vector<double> delays;
    int within = 0, never = 0;
    const double busyBefore = cpuOf(responder);
    const auto busyStart = Clock::now();
    for (int i = 0; i < browses; ++i) {
        const auto id = static_cast<std::uint16_t>(0x2000 + i);
        const auto start = Clock::now();
        sendToGroup(phone, dnssd::encode(browseQuery(id)));
        if (awaitResponse(phone, id, kNever)) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            delays.push_back(ms);
            if (ms <= 1000) ++within;
        } else {
            delays.push_back(INFINITY);
            ++never;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
    }
    const double busy = (cpuOf(responder) - busyBefore) /
                        std::chrono::duration<double>(Clock::now() - busyStart).count();
    stop = true;
    attacker.join();
    std::printf("browses on another link, 2 heavy queries/s: %d browses, delay %.3f ms median, "
                "slowest %.3f ms; %d within 1 s, %d never (none in %d s); responder on the CPU "
                "%.1f%% of the time\n",
                browses, median(delays), delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()),
                within, never, static_cast<int>(kNever.count()), busy * 100);
    ::close(hostile);
    ::close(phone);
    dnssd::withdraw(std::move(registration));
    return 0;
}

// A bounded flood of browses from the one peer, then the process at rest, then the withdrawal.
int floodAndIdle(int queries, int idleSeconds) {
    testing::Link link;
    if (!link.ready) {
        std::printf("responder_bench: could not set up the namespaces\n");
        return 1;
    }
    auto registration = registerIn(link.responder);
    if (!registration) return 1;
    std::this_thread::sleep_for(3600ms);  // past the announcement

    const int peer = testing::inNamespace(link.peer, [] { return openPeer("veth1"); });
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buffer[9000];
        while (!stop) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const auto n = ::recv(peer, buffer, sizeof buffer, 0);
            auto m = dnssd::decode(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
            if (m && (m->value.flags & dnssd::kFlagResponse) && m->value.id != 0) ++answered;
        }
    });

    // At most this many queries unanswered at a time, so the flood measures the responder and
    // not the socket buffers' drops.
    constexpr int kWindow = 256;
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    auto lastProgress = start;
    int sent = 0, seen = 0;
    while (sent < queries || answered < sent) {
        if (sent < queries && sent - answered < kWindow) {
            sendToGroup(peer, dnssd::encode(browseQuery(static_cast<std::uint16_t>(sent % 65535 + 1))));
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

}  // namespace

int main(int argc, char** argv) {
    const int queries = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int heavyQueries = argc > 3 ? std::atoi(argv[3]) : 10;
    const int browses = argc > 4 ? std::atoi(argv[4]) : 40;
    const std::string why = testing::whyNoNamespaces();
    if (!why.empty()) {
        std::printf("responder_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    if (const int failed = floodAndIdle(queries, idleSeconds)) return failed;
    return heavy(heavyQueries, browses);
}
