// Network namespaces that a test creates for itself, so that multicast never leaves this machine:
// the responder's namespace and a peer's, joined by a veth pair, with addresses only inside them.
// Linux and root only; everything is removed when the object goes.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace envio::testing {

// Empty when namespaces can be made here, else why not.
inline std::string whyNoNamespaces() {
    if (geteuid() != 0) return "needs root to create network namespaces (ip netns add)";
    if (std::system("ip netns list >/dev/null 2>&1") != 0) return "the ip command (iproute2) is missing";
    // Root in a container may still lack the right to make namespaces.
    const std::string probe = "envio-probe" + std::to_string(getpid());
    if (std::system(("ip netns add " + probe + " >/dev/null 2>&1").c_str()) != 0)
        return "network namespaces cannot be created here (ip netns add failed)";
    std::system(("ip netns del " + probe + " >/dev/null 2>&1").c_str());
    return {};
}

// Runs a shell command; returns its standard output, or nullopt if it failed.
inline std::optional<std::string> shell(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) {
        std::fprintf(stderr, "command failed: %s\n%s", command.c_str(), out.c_str());
        return std::nullopt;
    }
    return out;
}

// Calls `f` on a thread of its own inside namespace `ns` and returns its result. Sockets made
// there stay in that namespace, whichever thread uses them later; threads started there
// inherit it.
template <class F>
auto inNamespace(const std::string& ns, F f) -> std::invoke_result_t<F> {
    std::optional<std::invoke_result_t<F>> out;
    std::thread t([&] {
        const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
        close(fd);
        out.emplace(f());
    });
    t.join();
    return std::move(*out);
}

// Namespaces left by a test process that died before it could remove them. Names are a letter
// and the process ID, so tests running in parallel never meet. The directory is read rather than
// `ip netns list`, which asks the kernel about each entry and prints "Peer netns reference is
// invalid" for one that another test is still adding or already deleting.
inline void removeStaleNamespaces() {
    std::vector<std::string> stale;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/var/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 8 || name.compare(0, 6, "envio-") != 0 ||
            std::string_view("rplchvbwa").find(name[6]) == std::string_view::npos ||
            name.find_first_not_of("0123456789", 7) != std::string::npos)
            continue;
        pid_t owner = 0;
        if (std::from_chars(name.data() + 7, name.data() + name.size(), owner).ec != std::errc()) continue;
        if (kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    for (const std::string& name : stale) std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
}

// No duplicate address detection, so IPv6 addresses work at once, and no reverse-path filter:
// like Windows, the namespaces take a datagram from a source that they would route elsewhere.
// Removing an address keeps the others of its subnet, as on most desktop systems.
inline const std::string kTestSysctls =
    " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 "
    "net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 "
    "net.ipv4.conf.all.promote_secondaries=1 net.ipv4.conf.default.promote_secondaries=1";

// Whether every device, given as {namespace, device}, has its IPv6 link-local address ready: the
// kernel gives each veth end one a moment after the link comes up, and multicast sent before
// that does not leave.
inline bool linkLocalReady(const std::vector<std::pair<std::string, std::string>>& devices) {
    for (const auto& [ns, dev] : devices) {
        auto out = shell("ip -n " + ns + " -6 addr show dev " + dev + " scope link");
        if (!out || out->find("fe80") == std::string::npos ||
            out->find("tentative") != std::string::npos)
            return false;
    }
    return true;
}

inline bool waitForLinkLocal(const std::vector<std::pair<std::string, std::string>>& devices) {
    for (int i = 0; i < 300 && !linkLocalReady(devices); ++i) usleep(10000);
    return linkLocalReady(devices);
}

struct Link {
    std::string responder = "envio-r" + std::to_string(getpid());
    std::string peer = "envio-p" + std::to_string(getpid());
    std::string lonely = "envio-l" + std::to_string(getpid());  // only lo up
    bool ready = false;

    // Responder: veth0 10.77.0.1/24, fd77::1/64 and a link-local address. Peer: veth1
    // 10.77.0.2/24, fd77::2/64, link-local, and 192.168.99.2/24 as an address off the
    // responder's link (the responder routes to it through the peer), and a route for multicast
    // so that programs there which pick no interface (dig) can send to the group.
    Link() {
        removeStaleNamespaces();
        remove();
        const std::string r = "ip -n " + responder + " ", p = "ip -n " + peer + " ";
        const std::string& nodad = kTestSysctls;
        ready = shell("ip netns add " + responder + " && ip netns add " + peer + " && ip netns add " +
                      lonely + " && ip netns exec " + responder + nodad + " && ip netns exec " + peer +
                      nodad + " && " + r + "link add veth0 type veth peer name veth1 netns " + peer +
                      " && " + r + "link set lo up && " + p + "link set lo up && ip -n " + lonely +
                      " link set lo up && " + r + "addr add 10.77.0.1/24 dev veth0 && " + r +
                      "addr add fd77::1/64 dev veth0 nodad && " + p +
                      "addr add 10.77.0.2/24 dev veth1 && " + p +
                      "addr add 192.168.99.2/24 dev veth1 && " + p +
                      "addr add fd77::2/64 dev veth1 nodad && " + r + "link set veth0 up && " + p +
                      "link set veth1 up && " + r + "route add default via 10.77.0.2 && " + p +
                      "route add 224.0.0.0/4 dev veth1")
                    .has_value();
        ready = ready && waitForLinkLocal({{responder, "veth0"}, {peer, "veth1"}});
    }
    ~Link() { remove(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void remove() {
        for (const std::string& ns : {responder, peer, lonely})
            std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    }
};

// A computer with three links, created so that the system lists them in this order: vpn0
// (10.99.0.2/24, and the default route through it) to a namespace standing for the VPN's far
// end (10.99.0.1), eth0 (10.77.0.2/24) to the phone's namespace (10.77.0.1), vbox0
// (192.168.56.1/24) to a host-only network's namespace (192.168.56.2). Every end has its IPv6
// link-local address; the far ends have the multicast route, for programs that pick no
// interface.
struct ThreeLinks {
    std::string computer = "envio-c" + std::to_string(getpid());
    std::string phone = "envio-h" + std::to_string(getpid());
    std::string vpn = "envio-v" + std::to_string(getpid());
    std::string vbox = "envio-b" + std::to_string(getpid());
    bool ready = false;

    struct End {
        std::string ns, device, address, farAddress;
    };
    std::vector<End> ends() const {
        return {{vpn, "vpn0", "10.99.0.2", "10.99.0.1"},
                {phone, "eth0", "10.77.0.2", "10.77.0.1"},
                {vbox, "vbox0", "192.168.56.1", "192.168.56.2"}};
    }

    ThreeLinks() {
        removeStaleNamespaces();
        remove();
        const std::string c = "ip -n " + computer + " ";
        std::string setup = "ip netns add " + computer + " && ip netns exec " + computer + kTestSysctls +
                            " && " + c + "link set lo up";
        std::vector<std::pair<std::string, std::string>> devices;
        for (const End& e : ends()) {
            const std::string f = "ip -n " + e.ns + " ";
            setup += " && ip netns add " + e.ns + " && ip netns exec " + e.ns + kTestSysctls + " && " + f +
                     "link set lo up && " + c + "link add " + e.device + " type veth peer name " + e.device +
                     " netns " + e.ns + " && " + c + "addr add " + e.address + "/24 dev " + e.device + " && " +
                     f + "addr add " + e.farAddress + "/24 dev " + e.device + " && " + c + "link set " +
                     e.device + " up && " + f + "link set " + e.device + " up && " + f + "route add 224.0.0.0/4 dev " +
                     e.device;
            devices.push_back({computer, e.device});
            devices.push_back({e.ns, e.device});
        }
        setup += " && " + c + "route add default via 10.99.0.1";
        ready = shell(setup).has_value() && waitForLinkLocal(devices);
    }
    ~ThreeLinks() { remove(); }
    ThreeLinks(const ThreeLinks&) = delete;
    ThreeLinks& operator=(const ThreeLinks&) = delete;

    // The computer's link-local IPv6 address on `device`, as text.
    std::string linkLocal(const std::string& device) const {
        auto out = shell("ip -n " + computer + " -6 addr show dev " + device + " scope link");
        if (!out) return {};
        const auto at = out->find("inet6 ");
        return at == std::string::npos ? std::string() : out->substr(at + 6, out->find('/', at) - at - 6);
    }

    void remove() {
        for (const std::string& ns : {computer, phone, vpn, vbox})
            std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    }
};

}  // namespace envio::testing
