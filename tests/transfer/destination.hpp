// The records that tests offer as a phone would: a valid destination ("target") and an idle
// record, each as the decoder gives it and as the line the phone sends, with what a test wants
// different given by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/target.hpp"

namespace envio::testing {

inline const std::string kRoute = "0123abcd-0000-4000-8000-00000000beef";
inline const std::string kSession = "fedcba98-7654-4321-8000-0123456789ab";

// What tests vary in a destination. Texts go onto the line as they are: none needs escaping.
struct Destination {
    std::int64_t port = 8080;
    std::string device = "Pixel 8";
    std::string name = "Livros";
    std::string extensions = ".pdf,.epub";
    std::string route = kRoute;
    std::int64_t maxBytes = std::int64_t{100} << 20;
};

inline target destination(const Destination& d = {}) {
    target t;
    t.Version = 1;
    t.Port = d.port;
    t.Type = "target";
    t.Device = d.device;
    t.Name = d.name;
    t.Extensions = d.extensions;
    t.Route = d.route;
    t.Session = kSession;
    t.MaxBytes = d.maxBytes;
    return t;
}

// Without its line end.
inline std::string destinationLine(const Destination& d = {}) {
    return R"({"Version":1,"Port":)" + std::to_string(d.port) + R"(,"Type":"target","Device":")" +
           d.device + R"(","Name":")" + d.name + R"(","Extensions":")" + d.extensions +
           R"(","Route":")" + d.route + R"(","Session":")" + kSession + R"(","MaxBytes":)" +
           std::to_string(d.maxBytes) + "}";
}

// A phone connected with no library open.
inline target idle(std::string device = "Pixel 8") {
    target t;
    t.Version = 1;
    t.Type = "idle";
    t.Device = std::move(device);
    return t;
}

inline std::string idleLine(std::string_view device = "Pixel 8") {
    return R"({"Version":1,"Type":"idle","Device":")" + std::string(device) + R"("})";
}

}  // namespace envio::testing
