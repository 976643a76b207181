#include "ui/post_queue.hpp"

#include <iterator>

namespace envio::ui {

void PostQueue::post(Step step) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        first = steps_.empty();
        steps_.push_back(std::move(step));
        ++posted_;
    }
    if (first && wake_) wake_();
}

void PostQueue::drain(std::chrono::milliseconds budget) {
    std::vector<Step> taken;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        taken.swap(steps_);
    }
    const auto until = std::chrono::steady_clock::now() + budget;
    for (auto step = taken.begin(); step != taken.end(); ++step) {
        // A step may end the loop (close the window); the rest must not run after that.
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
        }
        (*step)();
        ++run_;
        if (step + 1 != taken.end() && std::chrono::steady_clock::now() >= until) {
            bool wasEmpty = false;
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
                wasEmpty = steps_.empty();
                steps_.insert(steps_.begin(), std::make_move_iterator(step + 1),
                              std::make_move_iterator(taken.end()));
            }
            if (wasEmpty && wake_) wake_();
            return;
        }
    }
}

std::size_t PostQueue::size() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
}

void PostQueue::close() {
    std::vector<Step> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(steps_);
}

}  // namespace envio::ui
