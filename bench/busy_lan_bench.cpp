// The responder on a busy LAN: kelvaro-announce in a network namespace of its own, and in another,
// on the same veth link, a load of simulated hosts (root only). Each host asks about once a
// second, mostly for other services and other hosts' addresses, some for the service enumeration
// and for our type; a fifth of them also announce their own services (responses, which the
// responder never examines); a few phones browse for our type every second. All over IPv4.
// Prints, for each announcer given and interleaved over the rounds, the responder process's CPU
// time (utime+stime from /proc, and the threads' schedstat to the nanosecond) per second and per
// frame that reached its link, its wake-ups (context switches) per frame, and then its wake-ups
// while the link is quiet.
// Usage: busy_lan_bench [--seconds 30] [--rounds 3] [--hosts 250] [--phones 10] [--quiet 10]
//                       [ANNOUNCER...]   (default: the kelvaro-announce built beside this bench)
#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dnssd/message.hpp"
#include "dnssd/netns.hpp"

using namespace envio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int seconds = 30, rounds = 3, hosts = 250, phones = 10, quiet = 10;
    std::vector<std::string> announcers;
};

// The responder's side 10.78.0.1/16; the hosts 10.78.1.x and 10.78.2.x, the phones 10.78.3.x.
struct Lan {
    std::string responder = "envio-a" + std::to_string(getpid());
    std::string load = "envio-w" + std::to_string(getpid());
    bool ready = false;

    explicit Lan(int sources) {
        testing::removeStaleNamespaces();
        remove();
        const std::string r = "ip -n " + responder + " ", l = "ip -n " + load + " ";
        ready = testing::shell("ip netns add " + responder + " && ip netns add " + load + " && ip netns exec " +
                               responder + testing::kTestSysctls + " && ip netns exec " + load +
                               testing::kTestSysctls + " && " + r + "link set lo up && " + l +
                               "link set lo up && " + r + "link add eth0 type veth peer name eth0 netns " + load +
                               " && " + r + "addr add 10.78.0.1/16 dev eth0 && " + r + "link set eth0 up && " + l +
                               "link set eth0 up && " + l + "route add 224.0.0.0/4 dev eth0")
                    .has_value();
        std::string batch;
        for (int i = 0; i < sources; ++i)
            batch += "addr add " + address(i) + "/16 dev eth0\n";
        const std::string file = "/tmp/envio-busy-lan-" + std::to_string(getpid());
        std::ofstream(file) << batch;
        ready = ready && testing::shell(l + "-batch " + file).has_value();
        std::remove(file.c_str());
        ready = ready && testing::waitForLinkLocal({{responder, "eth0"}, {load, "eth0"}});
    }
    ~Lan() { remove(); }

    static std::string address(int i) {
        return "10.78." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    }
    void remove() {
        for (const std::string& ns : {responder, load}) std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    }
};

dnssd::Name name(const std::string& text) { return dnssd::nameFromText(text); }

const char* const kOtherTypes[] = {"_googlecast._tcp", "_airplay._tcp", "_raop._tcp", "_spotify-connect._tcp",
                                   "_hap._tcp", "_ipp._tcp", "_printer._tcp", "_companion-link._tcp",
                                   "_sleep-proxy._udp", "_smb._tcp", "_device-info._tcp", "_http._tcp"};

dnssd::Record ptrRecord(const dnssd::Name& owner, const dnssd::Name& target, std::uint32_t ttl) {
    dnssd::Record r;
    r.name = owner;
    r.type = dnssd::kPtr;
    r.rclass = dnssd::kClassIn;
    r.ttl = ttl;
    r.target = target;
    return r;
}

// One host's query: usually for another service or another host's address, sometimes with known
// answers; one in twenty for the service enumeration and one in twenty for our type.
std::string hostQuery(std::mt19937& random, int host) {
    dnssd::Message m;
    const int kind = std::uniform_int_distribution<int>(0, 19)(random);
    if (kind == 0) {
        m.questions = {{name("_services._dns-sd._udp.local"), dnssd::kPtr, dnssd::kClassIn}};
    } else if (kind == 1) {
        m.questions = {{name("_kelvaro._tcp.local"), dnssd::kPtr, dnssd::kClassIn}};
    } else if (kind < 6) {
        const std::string other = "host-" + std::to_string((host * 7 + kind) % 250) + ".local";
        m.questions = {{name(other), dnssd::kA, dnssd::kClassIn}, {name(other), dnssd::kAaaa, dnssd::kClassIn}};
    } else {
        const int questions = std::uniform_int_distribution<int>(1, 3)(random);
        for (int q = 0; q < questions; ++q) {
            const std::string type = kOtherTypes[(host + kind + q * 5) % std::size(kOtherTypes)];
            m.questions.push_back({name(type + ".local"), dnssd::kPtr, dnssd::kClassIn});
            for (int k = 0; k < (kind % 3); ++k)
                m.answers.push_back(ptrRecord(name(type + ".local"),
                                              name("Device " + std::to_string(k) + "." + type + ".local"), 4500));
        }
    }
    return dnssd::encode(m);
}

// What an announcing host multicasts about its own service, as answers to others' queries do.
std::string hostResponse(int host) {
    const std::string type = std::string(kOtherTypes[host % std::size(kOtherTypes)]) + ".local";
    const dnssd::Name instance = name("Device " + std::to_string(host) + "." + type);
    const dnssd::Name target = name("host-" + std::to_string(host) + ".local");
    dnssd::Message m;
    m.flags = dnssd::kFlagResponse | dnssd::kFlagAuthoritative;
    m.answers.push_back(ptrRecord(name(type), instance, 4500));
    dnssd::Record srv;
    srv.name = instance;
    srv.type = dnssd::kSrv;
    srv.rclass = dnssd::kClassIn | dnssd::kTopBit;
    srv.ttl = 120;
    srv.port = 8009;
    srv.target = target;
    dnssd::Record txt = srv;
    txt.type = dnssd::kTxt;
    txt.ttl = 4500;
    txt.data = "\x13id=0123456789abcdef\x07model=X";
    dnssd::Record a = srv;
    a.name = target;
    a.type = dnssd::kA;
    a.data = std::string("\x0a\x4e\x01", 3) + static_cast<char>(1 + host % 250);
    m.additionals = {srv, txt, a};
    return dnssd::encode(m);
}

std::string phoneBrowse() {
    dnssd::Message m;
    m.questions = {{name("_kelvaro._tcp.local"), dnssd::kPtr, dnssd::kClassIn}};
    return dnssd::encode(m);
}

// A source's socket in the load's namespace: its own address, port 5353, multicast out of eth0
// and not looped back. It reads nothing; what reaches it stays in its small buffer.
int openSource(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1, off = 0, small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5353);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    ip_mreqn via{};
    via.imr_ifindex = static_cast<int>(if_nametoindex("eth0"));
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
    return fd;
}

// One source and what it sends: a host's queries (and, for a fifth, its responses), or a phone's
// browses.
struct Source {
    int fd = -1;
    std::vector<std::string> datagrams;  // sent in turn, one each period
    bool responds = false;                // the datagrams are pairs: a query, then a response
    std::size_t next = 0;
    Clock::time_point due;
};

struct Figures {
    double cpuTicks = 0;  // utime+stime, in seconds
    double cpuExact = 0;  // the threads' schedstat, in seconds
    long switches = 0;
};

Figures figuresOf(pid_t pid) {
    Figures f;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string x; rest >> x;) fields.push_back(x);
    if (fields.size() > 12) f.cpuTicks = (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return f;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream schedstat(tasks + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (schedstat >> ns) f.cpuExact += ns / 1e9;
        std::ifstream status(tasks + "/" + e->d_name + "/status");
        std::string key;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                long v = 0;
                status >> v;
                f.switches += v;
            }
        }
    }
    closedir(dir);
    return f;
}

// kelvaro-announce in the responder's namespace, once its registration is made.
pid_t startAnnouncer(const std::string& path, const std::string& ns) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("ip", "ip", "netns", "exec", ns.c_str(), path.c_str(), "--name", "Windows 0042", "--port", "8080",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buffer[256];
    while (seen.find("\nhost ") == std::string::npos) {
        const auto n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (seen.find("announcing") == std::string::npos) {
        std::fprintf(stderr, "busy_lan_bench: %s did not announce: %s\n", path.c_str(), seen.c_str());
        return -1;
    }
    return pid;
}

struct Run {
    double cpuPerSecond, exactPerSecond, usPerFrame, switchesPerFrame;
    long quietSwitches;
};

Run measure(const Options& o, const Lan& lan, const std::string& announcer, std::vector<Source>& sources) {
    const pid_t pid = startAnnouncer(announcer, lan.responder);
    if (pid < 0) std::exit(1);
    std::this_thread::sleep_for(4s);  // past the probes and announcements

    const Figures before = figuresOf(pid);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(o.seconds);
    std::mt19937 random(7);
    for (Source& s : sources)
        s.due = start + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 999999)(random));
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    long frames = 0;
    std::uniform_int_distribution<int> period(800, 1200);
    for (;;) {
        auto first = std::min_element(sources.begin(), sources.end(),
                                      [](const Source& a, const Source& b) { return a.due < b.due; });
        if (first->due >= end) break;
        std::this_thread::sleep_until(first->due);
        const std::string& d = first->datagrams[first->next++ % first->datagrams.size()];
        if (::sendto(first->fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) ==
            static_cast<ssize_t>(d.size()))
            ++frames;
        // A host's query and its response alternate within one period.
        first->due += std::chrono::milliseconds(first->responds && first->next % 2 ? 5 : period(random));
    }
    std::this_thread::sleep_until(end);
    const Figures after = figuresOf(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::this_thread::sleep_for(1s);  // the last answers have gone
    const Figures quietBefore = figuresOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(o.quiet));
    const Figures quietAfter = figuresOf(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    Run r;
    r.cpuPerSecond = (after.cpuTicks - before.cpuTicks) / seconds;
    r.exactPerSecond = (after.cpuExact - before.cpuExact) / seconds;
    r.usPerFrame = frames ? (after.cpuExact - before.cpuExact) * 1e6 / static_cast<double>(frames) : 0;
    r.switchesPerFrame = frames ? static_cast<double>(after.switches - before.switches) / static_cast<double>(frames) : 0;
    r.quietSwitches = quietAfter.switches - quietBefore.switches;
    std::printf("%s: %ld frames in %.1f s (%.0f/s): CPU %.2f %% of one core by utime+stime, %.2f %% by "
                "schedstat, %.1f us a frame, %.2f wake-ups a frame; quiet %d s: %ld wake-ups\n",
                announcer.c_str(), frames, seconds, static_cast<double>(frames) / seconds, r.cpuPerSecond * 100,
                r.exactPerSecond * 100, r.usPerFrame, r.switchesPerFrame, o.quiet, r.quietSwitches);
    std::fflush(stdout);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        int* number = a == "--seconds" ? &o.seconds
                      : a == "--rounds" ? &o.rounds
                      : a == "--hosts"  ? &o.hosts
                      : a == "--phones" ? &o.phones
                      : a == "--quiet"  ? &o.quiet
                                        : nullptr;
        if (number && i + 1 < argc)
            *number = std::atoi(argv[++i]);
        else
            o.announcers.push_back(a);
    }
    if (o.announcers.empty()) {
        std::string self(4096, '\0');
        const auto n = readlink("/proc/self/exe", self.data(), self.size());
        self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        o.announcers.push_back(self.substr(0, self.rfind('/')) + "/../tools/kelvaro-announce");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const std::string why = testing::whyNoNamespaces();
    if (!why.empty()) {
        std::printf("busy_lan_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    Lan lan(o.hosts + o.phones);
    if (!lan.ready) {
        std::printf("busy_lan_bench: could not set up the namespaces\n");
        return 1;
    }
    std::vector<Source> sources = testing::inNamespace(lan.load, [&] {
        std::vector<Source> all;
        std::mt19937 random(1);
        for (int h = 0; h < o.hosts + o.phones; ++h) {
            Source s;
            s.fd = openSource(Lan::address(h));
            if (h >= o.hosts) {
                s.datagrams = {phoneBrowse()};
            } else {
                // Enough different queries that the run never settles into a few; a fifth of
                // the hosts follow each with a response about their own service.
                s.responds = h % 5 == 0;
                for (int q = 0; q < 16; ++q) {
                    s.datagrams.push_back(hostQuery(random, h));
                    if (s.responds) s.datagrams.push_back(hostResponse(h));
                }
            }
            all.push_back(std::move(s));
        }
        return all;
    });
    std::printf("busy LAN: %d hosts asking about once a second (%d also announcing), %d phones browsing, "
                "%d s a run, %d rounds\n",
                o.hosts, (o.hosts + 4) / 5, o.phones, o.seconds, o.rounds);
    std::map<std::string, std::vector<Run>> runs;
    for (int round = 0; round < o.rounds; ++round)
        for (const std::string& a : o.announcers) runs[a].push_back(measure(o, lan, a, sources));
    for (const std::string& a : o.announcers) {
        std::vector<double> cpu, exact, us, wake, quiet;
        for (const Run& r : runs[a]) {
            cpu.push_back(r.cpuPerSecond * 100);
            exact.push_back(r.exactPerSecond * 100);
            us.push_back(r.usPerFrame);
            wake.push_back(r.switchesPerFrame);
            quiet.push_back(static_cast<double>(r.quietSwitches));
        }
        std::printf("median of %d, %s: CPU %.2f %% of one core (utime+stime), %.2f %% (schedstat), %.1f us a "
                    "frame, %.2f wake-ups a frame; quiet: %.0f wake-ups in %d s\n",
                    o.rounds, a.c_str(), median(cpu), median(exact), median(us), median(wake), median(quiet), o.quiet);
    }
    for (const Source& s : sources) ::close(s.fd);
    return 0;
}
