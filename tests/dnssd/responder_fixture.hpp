// What the responder tests share: the service they announce, the zone it must publish, and a
// registration made inside one of the test's own namespaces (see netns.hpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dnssd/message.hpp"
#include "dnssd/netns.hpp"
#include "dnssd/records.hpp"
#include "dnssd/responder.hpp"
#include "net/interfaces.hpp"

namespace envio::dnssd {

inline constexpr std::uint16_t kPort = 0x1f90;  // the control port the tests announce

inline Service service() { return {"Windows 0042", "_kelvaro._tcp", "local.", kPort, {"version=1"}, {}}; }

// What the responder in its namespace must publish: its host name, 10.77.0.1 and fd77::1 (the
// global address hides the link-local one).
inline Zone expectedZone() {
    Ipv6 global{0xfd, 0x77};
    global[15] = 1;
    return makeZone("Windows 0042", "_kelvaro._tcp", "local.", *net::hostName(), kPort,
                    {"version=1"}, {{10, 77, 0, 1}}, {global});
}

// A query with message ID `id`.
inline Message query(std::uint16_t id, std::vector<Question> questions) {
    Message m;
    m.id = id;
    m.questions = std::move(questions);
    return m;
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A registration made inside one of the test's namespaces, withdrawn before they go.
class InNamespaces : public ::testing::Test {
protected:
    // Makes the namespaces, or skips the test where they cannot be made.
    template <class Namespaces>
    void makeNamespaces(std::unique_ptr<Namespaces>& into) {
        const std::string why = envio::testing::whyNoNamespaces();
        if (!why.empty()) GTEST_SKIP() << "Skipped: " << why;
        into = std::make_unique<Namespaces>();
        ASSERT_TRUE(into->ready) << "could not set up the namespaces";
    }
    void startIn(const std::string& ns) {
        auto r = envio::testing::inNamespace(ns, [] { return registerService(service()); });
        ASSERT_TRUE(r) << static_cast<int>(r.error().why) << " " << r.error().error.text;
        registration_ = std::move(*r);
    }
    void withdrawNow() {
        if (registration_) withdraw(std::move(registration_));
    }
    std::unique_ptr<Registration> registration_;
};

}  // namespace envio::dnssd
