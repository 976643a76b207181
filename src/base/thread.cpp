/*
 * Turns the std::system_error that a failed std::thread constructor throws into an Error, and
 * builds the detached start on the joinable one. A process-wide counter, consulted before the
 * thread is made, lets tests get the same form of error on demand.
 */
#include "base/thread.hpp"

#include <atomic>
#include <system_error>

namespace envio {

namespace {

// Starts still allowed while a RefuseThreads lives; negative when none does.
std::atomic<int> allowedStarts{-1};

bool refusedForTesting() {
    int allowed = allowedStarts.load();
    // With 2 allowed, two starts lower the count to 1 and then 0, and the third is refused. A
    // failed exchange reloads `allowed`, so racing starts cannot both take the last one.
    while (allowed >= 0) {
        if (allowed == 0) return true;
        if (allowedStarts.compare_exchange_weak(allowed, allowed - 1)) return false;
    }
    return false;
}

}  // namespace

Result<std::thread> startThread(std::function<void()> task) {
    const auto refused = [](const std::error_code& code) {
        return Error{ErrorKind::system, "thread: " + code.message()};
    };
    if (refusedForTesting())
        return refused(std::make_error_code(std::errc::resource_unavailable_try_again));
    try {
        return std::thread(std::move(task));
    } catch (const std::system_error& e) {
        return refused(e.code());
    }
}

Result<> startDetached(std::function<void()> task) {
    Result<std::thread> started = startThread(std::move(task));
    if (!started) return started.error();
    started->detach();
    return {};
}

namespace testing {

RefuseThreads::RefuseThreads(int allowed) { allowedStarts = allowed; }
RefuseThreads::~RefuseThreads() { allowedStarts = -1; }

}  // namespace testing
}  // namespace envio
