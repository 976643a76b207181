// kelvaro-announce: announces a control port from a Linux console with the program's own
// responder, exactly as the Windows program announces itself, until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dnssd/responder.hpp"

namespace {

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "kelvaro-announce: %s (usage: kelvaro-announce --name LABEL --port P)\n",
                 why.c_str());
    std::exit(2);
}

envio::dnssd::Service parse(int argc, char** argv) {
    envio::dnssd::Service service{"", "_kelvaro._tcp", "local.", 0, {"version=1"}, {}};
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg != "--name" && arg != "--port") usage("unknown argument " + std::string(arg));
        if (++i == argc) usage(std::string(arg) + " needs a value");
        const std::string_view value = argv[i];
        if (arg == "--name") {
            service.instance = value;
            continue;
        }
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), service.port);
        if (error != std::errc() || end != value.data() + value.size() || service.port == 0)
            usage("not a port: " + std::string(value));
        havePort = true;
    }
    if (service.instance.empty()) usage("--name is missing");
    if (!havePort) usage("--port is missing");
    return service;
}

}  // namespace

int main(int argc, char** argv) {
    const envio::dnssd::Service service = parse(argc, argv);

    // Signals are taken by sigwait below; the responder's threads inherit the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto registration = envio::dnssd::registerService(service);
    if (!registration) {
        std::fprintf(stderr, "kelvaro-announce: %s\n", registration.error().text.c_str());
        return 1;
    }
    std::printf("announcing %s.%s.%s on port %u\n", service.instance.c_str(), service.type.c_str(),
                service.domain.c_str(), static_cast<unsigned>(service.port));
    std::printf("host %s\n", (*registration)->hostName().c_str());
    for (const std::string& address : (*registration)->addresses())
        std::printf("address %s\n", address.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    envio::dnssd::withdraw(std::move(*registration));
    std::printf("withdrawn\n");
    return 0;
}
