// Watches the interfaces for a test outside: prints "watching" once the watch is open, then at
// each wake-up "changed" and the IPv4 addresses listed then; a line "close" on the standard input
// closes the watch from another thread, and "closed" is printed when the wait under way has
// ended that way.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "net/interfaces.hpp"
#include "net/watch.hpp"

using namespace envio;

int main() {
    auto watch = net::InterfaceWatch::open();
    if (!watch) {
        std::printf("%s\n", watch.error().text.c_str());
        return 1;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    std::thread closer([&] {
        for (std::string line; std::getline(std::cin, line);)
            if (line == "close") (*watch)->close();
    });
    closer.detach();
    for (;;) {
        auto woken = (*watch)->wait();
        if (!woken) {
            std::printf("%s\n", woken.error().kind == ErrorKind::closed ? "closed" : woken.error().text.c_str());
            std::fflush(stdout);
            return woken.error().kind == ErrorKind::closed ? 0 : 1;
        }
        std::string line = "changed";
        if (auto list = net::listInterfaces(); !list)
            line += " " + list.error().text;
        else
            for (const net::Interface& i : *list)
                for (const net::IpAddress& a : i.addresses)
                    if (a.family == net::IpAddress::v4) line += " " + a.text();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}
