#include "ui/post_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace envio::ui {
namespace {

TEST(PostQueue, RunsInOrderOnlyWhenDrained) {
    int wakes = 0;
    PostQueue q([&] { ++wakes; });
    std::vector<int> ran;
    q.post([&] { ran.push_back(1); });
    q.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(wakes, 1);  // one wake-up message for a queue that was empty
    q.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    q.drain();
    EXPECT_EQ(ran.size(), 2u);
    q.post([&] { ran.push_back(3); });
    EXPECT_EQ(wakes, 2);
}

TEST(PostQueue, StepsPostedByAStepWaitForTheNextDrain) {
    int wakes = 0;
    PostQueue q([&] { ++wakes; });
    std::vector<std::string> ran;
    q.post([&] {
        ran.push_back("a");
        q.post([&] { ran.push_back("c"); });
    });
    q.post([&] { ran.push_back("b"); });
    q.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(wakes, 2);  // the loop is woken again for "c"
    q.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PostQueue, ABacklogYieldsToTheLoopAndKeepsItsOrder) {
    int wakes = 0;
    PostQueue q([&] { ++wakes; });
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) {
        q.post([&ran, i] {
            ran.push_back(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // outlasts the budget
        });
    }
    q.drain(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, (std::vector<int>{0}));
    EXPECT_EQ(wakes, 2);  // the loop is woken for the rest
    q.post([&] { ran.push_back(9); });
    EXPECT_EQ(wakes, 2);
    q.drain(std::chrono::hours(1));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 9}));
}

TEST(PostQueue, NothingRunsAfterClose) {
    PostQueue q(nullptr);
    std::vector<int> ran;
    q.post([&] { ran.push_back(1); });
    q.post([&] { q.close(); });  // the window goes away in a step
    q.post([&] { ran.push_back(3); });
    q.drain();
    q.post([&] { ran.push_back(4); });
    q.drain();
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

TEST(PostQueue, EachThreadsStepsKeepTheirOrder) {
    std::atomic<int> wakes{0};
    PostQueue q([&] { ++wakes; });
    constexpr int kThreads = 4, kSteps = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSteps; ++i) q.post([&seen, t, i] { seen[t].push_back(i); });
        });
    for (int rounds = 0; rounds < 100; ++rounds) q.drain();
    for (auto& th : threads) th.join();
    q.drain();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t{kSteps});
        for (int i = 0; i < kSteps; ++i) ASSERT_EQ(seen[t][i], i);
    }
    EXPECT_GE(wakes.load(), 1);
}

// Only the newest step of a kind waits, at its own place; other steps keep theirs, also when a
// drain ran out of time and gives back what was left.
TEST(PostQueue, OnlyTheNewestOfAKindWaits) {
    PostQueue q(nullptr);
    std::string ran;
    const int kind = 0;
    q.postLatest(&kind, [&] { ran += "a"; });
    q.post([&] { ran += "1"; });
    q.postLatest(&kind, [&] { ran += "b"; });
    q.post([&] { ran += "2"; });
    q.postLatest(&kind, [&] { ran += "c"; });
    EXPECT_EQ(q.size(), 3u);
    q.drain();
    EXPECT_EQ(ran, "12c");

    ran.clear();
    q.post([&] {
        ran += "s";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        q.postLatest(&kind, [&] { ran += "e"; });  // posted while the drain runs
    });
    q.postLatest(&kind, [&] { ran += "d"; });
    q.post([&] { ran += "3"; });
    q.drain(std::chrono::milliseconds(0));  // runs one, gives the rest back
    EXPECT_EQ(q.size(), 2u);
    q.drain();
    EXPECT_EQ(ran, "s3e");
}

// A step that changes were folded into is given back whole when a drain runs out of time, also
// when a newer step of its kind waits: it holds changes (log lines) that no later step repeats.
TEST(PostQueue, AFoldedStepGivenBackIsKeptBesideANewerOne) {
    PostQueue q(nullptr);
    std::string ran;
    const int kind = 0;
    q.post([&] {
        ran += "s";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        q.postOrFold(&kind, [] {}, [&] { return PostQueue::Step([&] { ran += "b"; }); });
    });
    q.postOrFold(&kind, [] {}, [&] { return PostQueue::Step([&] { ran += "a"; }); });
    q.drain(std::chrono::milliseconds(0));  // runs one, gives the rest back
    EXPECT_EQ(q.size(), 2u);
    q.drain();
    EXPECT_EQ(ran, "sab");
}

}  // namespace
}  // namespace envio::ui
