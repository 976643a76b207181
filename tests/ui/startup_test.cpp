// Every way out of start-up, with recording stand-ins for the listener, the responder and the
// window, which have tests of their own.
#include "ui/startup.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/destination.hpp"
#include "ui/network.hpp"
#include "ui/texts.hpp"

namespace envio::ui {
namespace {

enum class Fail { none, name, listener, announce, window, server };

// The window's status line as start-up and setTarget leave it.
struct StatusLine final : StatusWidgets {
    std::string status;
    void setStatus(std::string_view text) override { status = text; }
    void setHint(std::string_view) override {}
    void setEnabled(Button, bool) override {}
};

// What one run of startAndRun leaves behind. The lambdas made by recording() hold references to
// it, so it must outlive the Startup built on it and must not move meanwhile. Each run takes a
// fresh one, or the calls of two runs would mix.
struct Trace {
    std::vector<std::string> calls;
    std::string instance;
    std::uint16_t announcedPort = 0;
    Session session;
    StatusLine window;
    // Its loop: nothing wakes it, runLoop drains it by hand.
    std::shared_ptr<PostQueue> queue = std::make_shared<PostQueue>(nullptr);
    // Read in runLoop just before and just after the drain. The pair shows that a record delivered
    // earlier reaches the window only when the loop runs its step.
    std::string statusWhenServing;
    std::string statusAfterDelivery;
};

// Each lambda logs its name before it can fail, so the failing step is itself in the list:
// Fail::listener leaves drawName and openListener. The choice of failure is captured by value,
// since the parameter is gone by the time the operations run; the trace is captured by reference.
Startup recording(Trace& t, Fail fail) {
    Startup ops;
    ops.drawName = [&t, fail]() -> Result<std::string> {
        t.calls.push_back("drawName");
        if (fail == Fail::name) return Error{ErrorKind::system, "random source"};
        return std::string("Windows 0007");
    };
    ops.openListener = [&t, fail]() -> Result<std::uint16_t> {
        t.calls.push_back("openListener");
        if (fail == Fail::listener) return Error{ErrorKind::system, "address in use"};
        return std::uint16_t{40123};
    };
    ops.closeListener = [&t] { t.calls.push_back("closeListener"); };
    ops.announce = [&t, fail](const std::string& instance, std::uint16_t port) -> Result<> {
        t.calls.push_back("announce");
        t.instance = instance;
        t.announcedPort = port;
        if (fail == Fail::announce) return Error{ErrorKind::system, "Could not determine host IP addresses"};
        return {};
    };
    ops.withdraw = [&t] { t.calls.push_back("withdraw"); };
    // Hands out a pointer to the window inside the trace, together with the same queue that
    // runLoop drains. A record delivered by startServer therefore ends in a status line the test
    // can read.
    ops.createWindow = [&t, fail](Session&) -> Result<Shown> {
        t.calls.push_back("createWindow");
        if (fail == Fail::window) return Error{ErrorKind::system, "no desktop"};
        return Shown{&t.window, t.queue};
    };
    ops.startServer = [&t, fail](Deliver deliver) -> Result<> {
        t.calls.push_back("startServer");
        // Returns before the delivery below, so a server that could not start posts no record.
        if (fail == Fail::server) return Error{ErrorKind::system, "thread: no resources"};
        // A phone that was waiting in the listen queue is served as soon as this starts.
        deliver(std::make_shared<target>(testing::idle("Meu celular")));
        return {};
    };
    // Stands for the whole life of the window in one call, and its order matters: the status is
    // read, the waiting record is applied, and the status is read again.
    ops.runLoop = [&t](Session& session) {
        t.calls.push_back("runLoop");
        t.statusWhenServing = t.window.status;
        t.queue->drain();
        t.statusAfterDelivery = t.window.status;
        // Set only after the drain: a record applied while a batch runs also asks it to stop,
        // which would log a cancel that did not come from the closing window.
        session.cancel = [&t] { t.calls.push_back("cancel"); };  // a batch is running
        t.queue->close();                                         // the user closes the window
    };
    return ops;
}

// Compares the whole call list, so an extra, missing or misplaced release fails as well. A step
// that failed is not undone itself: when announce fails the listener is closed, but there is no
// withdraw.
TEST(Startup, EveryWayOutReleasesInReverseOrder) {
    struct Case {
        const char* why;
        Fail fail;
        std::vector<std::string> calls;
        // The exact text expected from startAndRun; nullopt means that the run must succeed.
        std::optional<std::string> error;
    };
    // Only the registration failure gets a prefix, kAnnounceFailed; the other reasons come through
    // word for word.
    const std::vector<Case> cases = {
        {"random source fails", Fail::name, {"drawName"}, "random source"},
        {"listener fails", Fail::listener, {"drawName", "openListener"}, "address in use"},
        {"registration fails",
         Fail::announce,
         {"drawName", "openListener", "announce", "closeListener"},
         std::string(kAnnounceFailed) + "Could not determine host IP addresses"},
        {"window fails",
         Fail::window,
         {"drawName", "openListener", "announce", "createWindow", "withdraw", "closeListener"},
         "no desktop"},
        {"no thread for the control server",
         Fail::server,
         {"drawName", "openListener", "announce", "createWindow", "startServer", "withdraw",
          "closeListener"},
         "thread: no resources"},
        {"window closed",
         Fail::none,
         {"drawName", "openListener", "announce", "createWindow", "startServer", "runLoop",
          "cancel", "withdraw", "closeListener"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Trace t;
        const Result<> result = startAndRun(recording(t, c.fail), t.session);
        EXPECT_EQ(t.calls, c.calls);
        EXPECT_EQ(!result, c.error.has_value());
        // EXPECT_EQ does not end the test, so a run that succeeded against expectation still gets
        // here and has no error to read.
        if (!result && c.error) {
            EXPECT_EQ(result.error().text, *c.error);
        }
    }
}

// Takes the path without failures and looks at the values handed on: the name drawn and the port
// opened must be the ones announced, and the name must also stand in the first status line.
TEST(Startup, AnnouncesTheNameAndPortAndRefreshesBeforeServing) {
    Trace t;
    ASSERT_TRUE(startAndRun(recording(t, Fail::none), t.session));
    EXPECT_EQ(t.instance, "Windows 0007");
    EXPECT_EQ(t.announcedPort, 40123);
    // The record delivered at once waited for the loop; the window showed the no-phone state.
    EXPECT_EQ(t.statusWhenServing,
              std::string(kNoPhone) + "Windows 0007" + std::string(kFullStop));
    EXPECT_EQ(t.statusAfterDelivery, std::string(kConnectedTo) + "Meu celular");
}

// The responder's reasons as the error box shows them after kAnnounceFailed; a task that could
// not start keeps the system's own words.
TEST(Startup, TheRespondersReasonsInTheUsersWords) {
    using Why = dnssd::RegisterError::Why;
    // Only the Why::other row carries an Error of its own, which must come back unchanged. For the
    // rest, worded() picks both text and kind, and invalidName is the one of them that counts as
    // local and not as system.
    const std::vector<std::pair<dnssd::RegisterError, Error>> cases = {
        {{Why::noHost}, {ErrorKind::system, "Could not determine host"}},
        {{Why::noHostAddresses}, {ErrorKind::system, "Could not determine host IP addresses"}},
        {{Why::noInterface}, {ErrorKind::system, "No supported interface"}},
        {{Why::invalidName}, {ErrorKind::local, "Invalid service name"}},
        {{Why::other, {ErrorKind::system, "thread: no resources"}},
         {ErrorKind::system, "thread: no resources"}},
    };
    for (const auto& [failure, want] : cases) {
        const Error got = worded(failure);
        EXPECT_EQ(got.kind, want.kind) << want.text;
        EXPECT_EQ(got.text, want.text);
    }
}

}  // namespace
}  // namespace envio::ui
