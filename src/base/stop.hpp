// A stop request that any thread may make, with callbacks run when it is made: what aborts a
// connect or closes a connection when a transfer is cancelled.
//
// Our own rather than std::stop_source: with mingw-w64's GCC 12 runtime, destroying a
// std::stop_callback while another thread is running it waits on a semaphore that can miss its
// wake-up (the runtime's condition-variable fallback for atomic waits), and the thread then hangs
// for good. Here callbacks run under the state's mutex, so deregistering simply takes the mutex.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace envio {

class StopCallback;

namespace detail {
struct StopState {
    std::mutex mutex;
    bool requested = false;
    std::vector<StopCallback*> callbacks;
};
}  // namespace detail

// Asks whether a stop was requested; a default-constructed token never stops.
class StopToken {
public:
    StopToken() = default;
    bool requested() const;
    bool possible() const { return state_ != nullptr; }

private:
    friend class StopSource;
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StopState> state_;
};

class StopSource {
public:
    StopSource() : state_(std::make_shared<detail::StopState>()) {}
    // The first call runs the registered callbacks in this thread; later calls do nothing.
    void request() const;
    bool requested() const { return token().requested(); }
    StopToken token() const { return StopToken(state_); }

private:
    std::shared_ptr<detail::StopState> state_;
};

// Runs `callback` once when the token's stop is requested, for as long as this object lives: at
// once, in the constructor, if it already was. The destructor waits for a run under way in another
// thread. A callback must be short and must not touch its own token's stop source.
class StopCallback {
public:
    StopCallback(StopToken token, std::function<void()> callback);
    ~StopCallback();
    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    friend class StopSource;
    std::shared_ptr<detail::StopState> state_;
    std::function<void()> callback_;
};

}  // namespace envio
