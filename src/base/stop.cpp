/*
 * One mutex orders requests, registrations and removals, so a callback is either in the list when
 * the request runs it or finds the flag set and runs in its own constructor.
 */
#include "base/stop.hpp"

#include <algorithm>

namespace envio {

bool StopToken::requested() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->requested;
}

void StopSource::request() const {
    std::lock_guard lock(state_->mutex);
    if (state_->requested) return;
    state_->requested = true;
    for (StopCallback* callback : state_->callbacks) callback->callback_();
    state_->callbacks.clear();
}

StopCallback::StopCallback(StopToken token, std::function<void()> callback)
    : state_(std::move(token.state_)), callback_(std::move(callback)) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->requested) {
        callback_();
    } else {
        state_->callbacks.push_back(this);
    }
}

StopCallback::~StopCallback() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // Finds nothing when a request has already emptied the list or the constructor ran the
    // callback directly.
    std::erase(state_->callbacks, this);
}

}  // namespace envio
