// Registers the service the way the program does and keeps it announced for a while, so that a
// test can look for it from outside. Prints "registered" or the error's text.
// Usage: wine_announcer SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dnssd/responder.hpp"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    auto registered =
        envio::dnssd::registerService({"Windows 0042", "_kelvaro._tcp", "local.", 8080, {"version=1"}, {}});
    if (!registered) {
        std::printf("not registered: %d %s\n", static_cast<int>(registered.error().why),
                    registered.error().error.text.c_str());
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    envio::dnssd::withdraw(std::move(*registered));
    std::printf("withdrawn\n");
    return 0;
}
