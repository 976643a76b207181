// The hand-over to the UI thread: steps queued under a lock by any thread, run by the UI thread's
// message loop after each message it has dispatched, in the order of posting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace envio::ui {

class PostQueue {
public:
    using Step = std::function<void()>;

    // `wake` makes the loop get a message (a posted window message); it is called without the
    // lock held, once each time the queue stops being empty.
    explicit PostQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Any thread. After close() the step is dropped.
    void post(Step step);
    // Any thread: like post, but a step of the same `kind` that still waits is dropped first, so
    // that only the newest of a kind ever waits and the queue cannot grow with them.
    void postLatest(const void* kind, Step step);
    // Any thread: when the last waiting step is of `kind`, `fold` runs to change what that step
    // will do; otherwise the step that `make` gives is queued, of that kind. Both run under the
    // lock: they must be short and must not post.
    void postOrFold(const void* kind, const std::function<void()>& fold,
                    const std::function<Step()>& make);

    // UI thread, from the message loop only: runs what was queued up to now, for at most about
    // `budget`: what is left then runs first at the next drain, so that a backlog of steps (a
    // fast batch's progress) never keeps the loop from input and painting. Steps posted by the
    // running steps wait for the next drain, after the next message.
    void drain(std::chrono::milliseconds budget = kDrainBudget);
    static constexpr std::chrono::milliseconds kDrainBudget{30};

    // The loop has ended: what is queued and whatever comes later never runs.
    void close();

    // Any thread: how many steps wait now, and how many were posted and run so far.
    std::size_t size() const;
    std::size_t posted() const { return posted_; }
    std::size_t run() const { return run_; }

private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    struct Waiting {
        Step step;
        const void* kind = nullptr;  // none: never replaced or folded into
        bool latest = false;         // posted by postLatest: a newer one of its kind replaces it
    };
    void add(Waiting waiting);

    std::vector<Waiting> steps_;
    bool closed_ = false;
    std::atomic<std::size_t> posted_{0}, run_{0};
};

}  // namespace envio::ui
