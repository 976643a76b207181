/*
 * Checks that a refused thread start comes back as a system error without running the task, and
 * that starting works again once the refusal's scope ends.
 */
#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace envio {
namespace {

TEST(Thread, StartsUntilTheSeamRefusesThenAgainAfterIt) {
    std::atomic<int> ran{0};
    const auto task = [&] { ++ran; };
    {
        // Lets one start through, then refuses the following ones, joined or detached.
        testing::RefuseThreads refused(1);
        Result<std::thread> first = startThread(task);
        ASSERT_TRUE(first);
        first->join();
        const Result<std::thread> second = startThread(task);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, ErrorKind::system);
        EXPECT_EQ(second.error().text.rfind("thread: ", 0), 0u) << second.error().text;
        EXPECT_FALSE(startDetached(task));
    }
    EXPECT_EQ(ran, 1);
    Result<std::thread> after = startThread(task);
    ASSERT_TRUE(after);
    after->join();
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace envio
