// Network namespaces that a test creates for itself, so that multicast never leaves this machine:
// the responder's namespace and a peer's, joined by a veth pair, with addresses only inside them.
// Linux and root only; everything is removed when the object goes.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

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

// Namespace names carry the process ID, so tests running in parallel never meet.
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
        // Namespaces left by a test process that died before it could remove them.
        std::system("for ns in $(ip netns list | grep -o '^envio-[rpl][0-9]*'); do "
                    "kill -0 \"${ns#envio-?}\" 2>/dev/null || ip netns del \"$ns\"; done");
        remove();
        const std::string r = "ip -n " + responder + " ", p = "ip -n " + peer + " ";
        // No duplicate address detection, so IPv6 addresses work at once.
        const std::string nodad = " sysctl -qw net.ipv6.conf.all.accept_dad=0 "
                                  "net.ipv6.conf.default.accept_dad=0 net.ipv4.conf.all.rp_filter=0 "
                                  "net.ipv4.conf.default.rp_filter=0";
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
        // The kernel gives each veth end its link-local address a moment after the link comes
        // up; multicast sent before that does not leave.
        for (int i = 0; i < 300 && ready && !linkLocalReady(); ++i) usleep(10000);
        ready = ready && linkLocalReady();
    }

    bool linkLocalReady() {
        for (const auto& [ns, dev] : {std::pair{responder, "veth0"}, std::pair{peer, "veth1"}}) {
            auto out = shell("ip -n " + ns + " -6 addr show dev " + dev + " scope link");
            if (!out || out->find("fe80") == std::string::npos ||
                out->find("tentative") != std::string::npos)
                return false;
        }
        return true;
    }
    ~Link() { remove(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void remove() {
        for (const std::string& ns : {responder, peer, lonely})
            std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    }
};

}  // namespace envio::testing
