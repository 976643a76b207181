// link_emulator: forwards Ethernet frames between two interfaces the way a link would, for the
// benchmarks over an emulated link (bench/link_bench). Each direction on a thread of its own:
// frames read from one interface (an AF_PACKET socket, batched with recvmmsg) are serialised at
// the link's rate behind a bounded queue (tail drop), dropped at random, held for the one-way
// delay with jitter (order kept) and written to the other interface (sendmmsg). Runs until
// SIGINT or SIGTERM, then prints per direction what it forwarded and dropped, and the wire rate.
// Linux only; run it as root in the namespace that holds both interfaces.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMaxFrame = 2048;  // MTU 1500 frames, with room; offloads are off
constexpr std::size_t kSlots = 16384;    // queue and frames in flight, per direction
constexpr unsigned kBatch = 64;

struct Params {
    double rate = 0;  // bit/s; 0: no limit
    std::int64_t delayNs = 0;
    std::int64_t jitterNs = 0;
    double loss = 0;  // probability per frame
    std::size_t queue = 1000;
    std::uint64_t seed = 1;
};

std::atomic<bool> stopping{false};

std::int64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int openInterface(const char* name) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    const unsigned index = if_nametoindex(name);
    if (fd < 0 || index == 0) {
        std::fprintf(stderr, "link_emulator: %s: %s\n", name, std::strerror(errno));
        std::exit(1);
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    const int on = 1, buffer = 32 << 20;
    // Frames this program writes to the interface must not come back to it as received ones.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on) != 0) {
        std::fprintf(stderr, "link_emulator: %s: %s\n", name, std::strerror(errno));
        std::exit(1);
    }
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    return fd;
}

struct Frame {
    std::int64_t txEnd = 0;  // when its last bit has left the sender's end of the link
    std::int64_t due = 0;    // when it reaches the other end
    std::uint32_t length = 0;
    char data[kMaxFrame];
};

struct Stats {
    std::uint64_t received = 0, forwarded = 0, lost = 0, queueDrops = 0, ringDrops = 0;
    std::uint64_t bytes = 0;
    std::int64_t first = 0, last = 0;  // forwarding times of the first and last frame
};

class Direction {
public:
    Direction(int in, int out, const Params& p, std::uint64_t seed)
        : in_(in), out_(out), p_(p), ring_(kSlots), random_(seed) {}

    void run() {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        while (!stopping.load(std::memory_order_relaxed)) {
            std::int64_t now = nowNs();
            const unsigned got = receive(messages, vectors);
            now = nowNs();
            while (serialised_ < tail_ && slot(serialised_).txEnd <= now) ++serialised_;
            std::uint64_t write = tail_;
            for (unsigned i = 0; i < got; ++i) {
                Frame& frame = slot(tail_ + i);
                frame.length = messages[i].msg_len;
                ++stats_.received;
                if (p_.loss > 0 && unit(random_) < p_.loss) {
                    ++stats_.lost;
                    continue;
                }
                if (write - serialised_ >= p_.queue) {
                    ++stats_.queueDrops;
                    continue;
                }
                const std::int64_t serialisation =
                    p_.rate > 0 ? static_cast<std::int64_t>(frame.length * 8e9 / p_.rate) : 0;
                lastTxEnd_ = std::max(now, lastTxEnd_) + serialisation;
                std::int64_t jitter = 0;
                if (p_.jitterNs > 0)
                    jitter = static_cast<std::int64_t>((unit(random_) * 2 - 1) * p_.jitterNs);
                // Order is kept: a frame never overtakes the one before it.
                const std::int64_t due =
                    std::max({lastDue_, lastTxEnd_, lastTxEnd_ + p_.delayNs + jitter});
                lastDue_ = due;
                Frame& kept = slot(write);
                if (&kept != &frame) std::memcpy(kept.data, frame.data, frame.length);
                kept.length = frame.length;
                kept.txEnd = lastTxEnd_;
                kept.due = due;
                ++write;
            }
            tail_ = write;
            send(now);
            if (got > 0) continue;
            wait(now);
        }
    }

    const Stats& stats() const { return stats_; }

private:
    Frame& slot(std::uint64_t i) { return ring_[i % kSlots]; }

    // Takes what has arrived, into the free slots after tail_, without waiting.
    unsigned receive(mmsghdr* messages, iovec* vectors) {
        const std::uint64_t free = kSlots - (tail_ - head_);
        const unsigned want = static_cast<unsigned>(std::min<std::uint64_t>(free, kBatch));
        if (want == 0) {
            // Every slot holds a frame in flight: the link is slower than this ring is long.
            char discard[kMaxFrame];
            if (::recv(in_, discard, sizeof discard, MSG_DONTWAIT) > 0) ++stats_.ringDrops;
            return 0;
        }
        for (unsigned i = 0; i < want; ++i) {
            vectors[i] = {slot(tail_ + i).data, kMaxFrame};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = recvmmsg(in_, messages, want, MSG_DONTWAIT, nullptr);
        return n > 0 ? static_cast<unsigned>(n) : 0;
    }

    // Writes every frame that is due, in batches.
    void send(std::int64_t now) {
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        while (head_ < tail_ && slot(head_).due <= now) {
            unsigned n = 0;
            while (n < kBatch && head_ + n < tail_ && slot(head_ + n).due <= now) {
                Frame& f = slot(head_ + n);
                vectors[n] = {f.data, f.length};
                messages[n] = {};
                messages[n].msg_hdr.msg_iov = &vectors[n];
                messages[n].msg_hdr.msg_iovlen = 1;
                ++n;
            }
            const int sent = sendmmsg(out_, messages, n, 0);
            if (sent <= 0) {
                if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) return;
                // A frame the interface refuses (too long, say) is dropped, not retried for ever.
                ++head_;
                continue;
            }
            for (int i = 0; i < sent; ++i) stats_.bytes += slot(head_ + i).length;
            if (stats_.first == 0) stats_.first = now;
            stats_.last = now;
            stats_.forwarded += static_cast<std::uint64_t>(sent);
            head_ += static_cast<std::uint64_t>(sent);
        }
    }

    // Sleeps until a frame arrives or the next one is due; spins for the last few microseconds,
    // since a wake-up from poll comes tens of microseconds late.
    void wait(std::int64_t now) {
        constexpr std::int64_t spin = 60'000;
        std::int64_t left = head_ < tail_ ? slot(head_).due - now : 50'000'000;
        left = std::min<std::int64_t>(left, 50'000'000);
        if (left <= spin) return;
        pollfd fd{in_, POLLIN, 0};
        const timespec timeout{0, left - spin};
        ppoll(&fd, 1, &timeout, nullptr);
    }

    int in_, out_;
    Params p_;
    std::vector<Frame> ring_;
    std::mt19937_64 random_;
    // Positions in the ring, counted from the start: frames [head_, tail_) are held, of which
    // [serialised_, tail_) are still queued for the link.
    std::uint64_t head_ = 0, serialised_ = 0, tail_ = 0;
    std::int64_t lastTxEnd_ = 0, lastDue_ = 0;
    Stats stats_;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: link_emulator A B [--rate MBIT] [--delay MS] [--jitter MS] [--loss PERCENT]\n"
                 "                     [--queue FRAMES] [--seed N]\n"
                 "  forwards frames between interfaces A and B in both directions\n"
                 "  --rate    the link's rate in Mbit/s of frame bytes, each way (default 0: no limit)\n"
                 "  --delay   one-way delay in ms (default 0)\n"
                 "  --jitter  each frame's delay varies by up to this many ms either way, order kept\n"
                 "  --loss    share of frames dropped at random, in percent (default 0)\n"
                 "  --queue   frames waiting for the link at most, then tail drop (default 1000)\n");
    std::exit(2);
}

void report(const char* name, const Stats& s) {
    const double seconds = static_cast<double>(s.last - s.first) / 1e9;
    std::printf("%s: received %llu, forwarded %llu, lost %llu, queue drops %llu, ring drops %llu, "
                "%.1f Mbit/s of frames from the first to the last\n",
                name, static_cast<unsigned long long>(s.received),
                static_cast<unsigned long long>(s.forwarded), static_cast<unsigned long long>(s.lost),
                static_cast<unsigned long long>(s.queueDrops),
                static_cast<unsigned long long>(s.ringDrops),
                seconds > 0 ? static_cast<double>(s.bytes) * 8 / seconds / 1e6 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) usage();
    Params p;
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) usage();
        const double value = std::strtod(argv[++i], nullptr);
        if (option == "--rate") p.rate = value * 1e6;
        else if (option == "--delay") p.delayNs = static_cast<std::int64_t>(value * 1e6);
        else if (option == "--jitter") p.jitterNs = static_cast<std::int64_t>(value * 1e6);
        else if (option == "--loss") p.loss = value / 100;
        else if (option == "--queue") p.queue = static_cast<std::size_t>(value);
        else if (option == "--seed") p.seed = static_cast<std::uint64_t>(value);
        else usage();
    }
    // Sleeps end when asked, not up to 50 µs later.
    prctl(PR_SET_TIMERSLACK, 1UL);
    struct sigaction stop{};
    stop.sa_handler = [](int) { stopping = true; };
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    const int a = openInterface(argv[1]);
    const int b = openInterface(argv[2]);
    // Frames held in flight are ~30 MiB per direction: on the heap, not the stack.
    auto forward = std::make_unique<Direction>(a, b, p, p.seed);
    auto backward = std::make_unique<Direction>(b, a, p, p.seed + 1);
    std::printf("ready\n");
    std::fflush(stdout);
    std::thread there([&] { forward->run(); });
    backward->run();
    there.join();
    std::string ab = std::string(argv[1]) + " -> " + argv[2];
    std::string ba = std::string(argv[2]) + " -> " + argv[1];
    report(ab.c_str(), forward->stats());
    report(ba.c_str(), backward->stats());
    return 0;
}
