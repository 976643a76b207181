#include "transfer/cancel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "net/pair.hpp"

namespace envio {
namespace {

using namespace std::chrono_literals;
using net::Clock;

using testing::Pair;

TEST(CancelToken, SetOnceFromManyThreads) {
    CancelToken token;
    EXPECT_FALSE(token.cancelled());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([cancel = token.canceller()] {
            for (int j = 0; j < 100; ++j) cancel();
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(token.cancelled());
    token.cancel();
    EXPECT_TRUE(token.cancelled());
}

TEST(CancelToken, CancellerOutlivesToken) {
    std::function<void()> cancel;
    {
        CancelToken token;
        cancel = token.canceller();
    }
    cancel();  // must not touch freed memory (ASan)
}

TEST(CancelToken, AttachedConnClosedWhenSet) {
    Pair p;
    CancelToken token;
    char buffer[8];
    auto reader = std::async(std::launch::async, [&] { return p.client->read(buffer); });
    CancelAttachment attached(token, p.client);
    // Nothing shows that the read is blocked: it is given the time to be, and must not end.
    ASSERT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(p.client->closed());
    const auto start = Clock::now();
    token.cancel();
    auto got = reader.get();
    EXPECT_FALSE(got);
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_TRUE(p.client->closed());
}

TEST(CancelToken, AttachingToASetTokenClosesAtOnce) {
    Pair p;
    CancelToken token;
    token.cancel();
    CancelAttachment attached(token, p.client);
    EXPECT_TRUE(p.client->closed());
}

TEST(CancelToken, DetachedConnStaysOpen) {
    Pair p;
    CancelToken token;
    { CancelAttachment attached(token, p.client); }
    token.cancel();
    EXPECT_FALSE(p.client->closed());
}

}  // namespace
}  // namespace envio
