// kelvaro-announce: announces a control port from a Linux console with the program's own
// responder, exactly as the Windows program announces itself, until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/stop_signals.hpp"
#include "dnssd/responder.hpp"
#include "options.hpp"
#include "ui/network.hpp"

namespace {

const envio::cli::Tool kTool = {
    "kelvaro-announce", "--name LABEL --port P",
    "Announces _kelvaro._tcp in local. with the program's own responder, as the program\n"
    "announces itself, and sends the goodbye on Ctrl-C or SIGTERM. It multicasts: run it in a\n"
    "network namespace of its own unless that is the point.\n"
    "  --name LABEL  the instance label, such as \"Windows 0042\"\n"
    "  --port P      the control port announced\n"};

envio::dnssd::Service parse(int argc, char** argv) {
    envio::dnssd::Service service = envio::ui::announcedService("", 0);
    envio::cli::parse(kTool, argc, argv, {"--name", "--port"},
                      [&](std::string_view option, std::string_view value) {
                          if (option == "--name")
                              service.instance = value;
                          else
                              service.port =
                                  envio::cli::number<std::uint16_t>(kTool, option, value, 1);
                      });
    if (service.instance.empty()) envio::cli::fail(kTool, "--name is missing");
    if (service.port == 0) envio::cli::fail(kTool, "--port is missing");
    return service;
}

}  // namespace

int main(int argc, char** argv) {
    const envio::dnssd::Service service = parse(argc, argv);

    // Before the responder's threads, which inherit the mask.
    const envio::StopSignals stop;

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

    stop.wait();
    envio::dnssd::withdraw(std::move(*registration));
    std::printf("withdrawn\n");
    return 0;
}
