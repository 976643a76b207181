/*
 * Checks that a stop request runs each registered callback once, and that a callback can be
 * removed safely at any moment. The first test goes through the orders possible in one thread:
 * removed before the request, registered before it, registered after it. The second sets a request
 * in one thread against destruction in another.
 */
#include "base/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace envio {
namespace {

using namespace std::chrono_literals;

TEST(Stop, EachCallbackRunsOnceAtTheFirstRequest) {
    StopSource source;
    int early = 0, late = 0, gone = 0;
    StopCallback before(source.token(), [&] { ++early; });
    std::optional<StopCallback> removed(std::in_place, source.token(), [&] { ++gone; });
    removed.reset();
    EXPECT_FALSE(source.requested());
    EXPECT_EQ(early, 0);

    source.request();
    source.request();
    EXPECT_TRUE(source.requested());
    EXPECT_TRUE(source.token().requested());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(gone, 0);

    StopCallback after(source.token(), [&] { ++late; });  // runs in its constructor
    EXPECT_EQ(late, 1);
    source.request();
    EXPECT_EQ(late, 1);

    StopToken none;
    EXPECT_FALSE(none.possible());
    EXPECT_FALSE(none.requested());
    int never = 0;
    // A default token belongs to no source, so registering on it neither runs the callback nor
    // fails.
    StopCallback unused(none, [&] { ++never; });
    EXPECT_EQ(never, 0);
}

// The race that must never hang or run a callback late: the stop requested in one thread while
// the callback is being destroyed in another.
TEST(Stop, DestroyingACallbackWaitsForItsRunInAnotherThread) {
    {
        StopSource source;
        std::atomic<bool> started{false}, finished{false};
        std::optional<StopCallback> callback(std::in_place, source.token(), [&] {
            started = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
        std::thread requester([&] { source.request(); });
        while (!started) std::this_thread::yield();
        // The callback has started and is still sleeping, so the reset has to block until it ends;
        // returning sooner would find `finished` false.
        callback.reset();
        EXPECT_TRUE(finished);
        requester.join();
    }
    // Nothing waits for the start here, so the reset may fall before, during or after the run.
    // Whether the callback ran does not matter, only that it never runs once the reset has
    // returned.
    for (int round = 0; round < 300; ++round) {
        StopSource source;
        std::atomic<bool> destroyed{false};
        std::atomic<int> lateRuns{0};
        std::optional<StopCallback> callback(std::in_place, source.token(), [&] {
            if (destroyed) ++lateRuns;
        });
        std::thread requester([&] { source.request(); });
        callback.reset();
        destroyed = true;
        // Joined before the count is read, so that a late run cannot be missed.
        requester.join();
        ASSERT_EQ(lateRuns, 0) << "round " << round;
    }
}

}  // namespace
}  // namespace envio
