// A call made to block in another thread, and a bounded wait for its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

namespace envio::testing {

// Starts `call` in another thread and gives it `settle` to get into its wait. Nothing signals
// that it has got there, so the pause only makes it likely; that the call has not ended by then
// is checked.
template <class Call>
auto blocked(Call call, std::chrono::milliseconds settle = std::chrono::milliseconds(100)) {
    auto running = std::async(std::launch::async, std::move(call));
    EXPECT_EQ(running.wait_for(settle), std::future_status::timeout) << "the call did not wait";
    return running;
}

// The outcome of a call running in another thread, which must end within `bound`. If it does not,
// `release` frees it another way, so that the test fails instead of hanging.
template <class T, class Release>
T endedWithin(std::future<T>& running, std::chrono::milliseconds bound, Release release) {
    const bool ended = running.wait_for(bound) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the call was still waiting after " << bound.count() << " ms";
    if (!ended) release();
    return running.get();
}

}  // namespace envio::testing
