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
    "  --name LABEL  the instance label, such as \"Windows 0042\": 1 to 63 bytes of UTF-8,\n"
    "                no control characters\n"
    "  --port P      the control port announced\n"};

// Stops at the first problem and returns it inside the Read, for main to hand to answer(). Values
// are checked as they come, and the missing options only after all those given have passed.
envio::cli::Read<envio::dnssd::Service> parse(const std::vector<std::string_view>& argv) {
    envio::cli::Read<envio::dnssd::Service> read;
    const envio::cli::Parsed parsed = envio::cli::parse(argv, {"--name", "--port"}, false);
    if (!read.from(parsed)) return read;
    // The reference points into the result, so later writes to service fill what is returned. The
    // empty name and port 0 are placeholders until the options replace them.
    envio::dnssd::Service& service = read.values = envio::ui::announcedService("", 0);
    bool named = false;
    for (const auto& [option, value] : parsed.options) {
        const bool ok =
            option == "--name"
                ? read.check(envio::cli::label(option, value))
                : read.check(envio::cli::number<std::uint16_t>(option, value, 1, 65535,
                                                               service.port));
        if (!ok) return read;
        // Only the name is stored here; number() was given service.port to write to. The comma
        // keeps both assignments under the one if.
        if (option == "--name") service.instance = value, named = true;
    }
    // Port 0 can stand for an option not given because the accepted range starts at 1. With both
    // options absent, only --name is reported.
    if (!named) read.check(envio::cli::missing("--name"));
    else if (service.port == 0) read.check(envio::cli::missing("--port"));
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    const envio::cli::Read<envio::dnssd::Service> read = parse(envio::cli::arguments(argc, argv));
    // A status here ends the program before any signal mask or responder exists; without one, the
    // service is complete.
    if (auto status = envio::cli::answer(kTool, read.action, read.problem)) return *status;
    const envio::dnssd::Service& service = read.values;

    // Before the responder's threads, which inherit the mask.
    const envio::StopSignals stop;

    auto registration = envio::dnssd::registerService(service);
    if (!registration) {
        std::fprintf(stderr, "kelvaro-announce: %s\n",
                     envio::ui::worded(registration.error()).text.c_str());
        return 1;
    }
    std::printf("announcing %s.%s.%s on port %u\n", service.instance.c_str(), service.type.c_str(),
                service.domain.c_str(), static_cast<unsigned>(service.port));
    // Host name and addresses come from the registration, not from the service that was asked for,
    // so they can be printed only now.
    std::printf("host %s\n", (*registration)->hostName().c_str());
    for (const std::string& address : (*registration)->addresses())
        std::printf("address %s\n", address.c_str());
    // Output to a pipe or file is buffered, and the wait below may last for hours: without the
    // flush a reading script would see none of these lines until the end.
    std::fflush(stdout);

    stop.wait();
    // Hands over ownership, so the registration must not be used afterwards. The last line is
    // printed only once this call has returned.
    envio::dnssd::withdraw(std::move(*registration));
    std::printf("withdrawn\n");
    return 0;
}
