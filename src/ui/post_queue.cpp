#include "ui/post_queue.hpp"

#include <algorithm>
#include <iterator>

namespace envio::ui {

void PostQueue::post(Step step) { add({std::move(step), nullptr, false}); }

void PostQueue::postLatest(const void* kind, Step step) { add({std::move(step), kind, true}); }

void PostQueue::postOrFold(const void* kind, const std::function<void()>& fold,
                           const std::function<Step()>& make) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        ++posted_;
        if (!steps_.empty() && steps_.back().kind == kind) {
            fold();
            return;
        }
        first = steps_.empty();
        steps_.push_back({make(), kind, false});
    }
    if (first && wake_) wake_();
}

void PostQueue::add(Waiting waiting) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (waiting.latest) {
            std::erase_if(steps_, [&](const Waiting& w) { return w.kind == waiting.kind; });
        }
        first = steps_.empty();
        steps_.push_back(std::move(waiting));
        ++posted_;
    }
    if (first && wake_) wake_();
}

void PostQueue::drain(std::chrono::milliseconds budget) {
    std::vector<Waiting> taken;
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
        step->step();
        ++run_;
        if (step + 1 != taken.end() && std::chrono::steady_clock::now() >= until) {
            bool wasEmpty = false;
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
                wasEmpty = steps_.empty();
                // A latest-only kind posted again meanwhile keeps only its newer step; a step that
                // others were folded into carries changes of its own and is never dropped.
                const auto left = std::remove_if(step + 1, taken.end(), [&](const Waiting& w) {
                    return w.latest &&
                           std::any_of(steps_.begin(), steps_.end(),
                                       [&](const Waiting& n) { return n.kind == w.kind; });
                });
                steps_.insert(steps_.begin(), std::make_move_iterator(step + 1),
                              std::make_move_iterator(left));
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
    std::vector<Waiting> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(steps_);
}

}  // namespace envio::ui
