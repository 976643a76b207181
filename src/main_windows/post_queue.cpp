#include "main_windows/post_queue.hpp"

namespace envio::ui {

void PostQueue::post(Step step) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        first = steps_.empty();
        steps_.push_back(std::move(step));
    }
    if (first && wake_) wake_();
}

void PostQueue::drain() {
    std::vector<Step> taken;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        taken.swap(steps_);
    }
    for (Step& step : taken) {
        // A step may end the loop (close the window); the rest must not run after that.
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
        }
        step();
    }
}

void PostQueue::close() {
    std::vector<Step> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(steps_);
}

}  // namespace envio::ui
