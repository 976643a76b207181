#include "dnssd/schedule.hpp"

#include <algorithm>

namespace envio::dnssd {

using namespace std::chrono_literals;

std::chrono::milliseconds probePause(std::mt19937& random) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 249)(random));
}

void Schedule::start(Time now, std::chrono::milliseconds pause1, std::chrono::milliseconds pause2) {
    pending_ = {{now, Send::probe},
                {now + pause1, Send::probe},
                {now + pause1 + pause2, Send::announcement},
                {now + pause1 + pause2 + 1s, Send::announcement}};
}

void Schedule::update(Time now) {
    const bool probing = std::any_of(pending_.begin(), pending_.end(),
                                     [](const Due& d) { return d.what == Send::probe; });
    if (probing) return;
    pending_ = {{now, Send::announcement}, {now + 1s, Send::announcement}};
}

Schedule::Time Schedule::allowed(Time now) const {
    if (announced_.size() < kAnnouncementsPerMinute) return now;
    return std::max(now, announced_.front() + 1min);
}

std::optional<Schedule::Time> Schedule::next() const {
    if (pending_.empty()) return std::nullopt;
    const Due& d = pending_.front();
    return d.what == Send::announcement ? std::max(d.at, allowed(d.at)) : d.at;
}

std::vector<Schedule::Send> Schedule::take(Time now) {
    std::vector<Send> due;
    while (!pending_.empty() && pending_.front().at <= now) {
        Due d = pending_.front();
        if (d.what == Send::announcement) {
            const Time ok = allowed(now);
            if (ok > now) {
                // Held back: the pair keeps its spacing from the time it may go.
                for (Due& later : pending_) later.at += ok - d.at;
                break;
            }
            announced_.push_back(now);
            if (announced_.size() > kAnnouncementsPerMinute) announced_.pop_front();
        }
        due.push_back(d.what);
        pending_.pop_front();
        // Taken late (a busy machine): what follows keeps its pause from this send, so two
        // announcements never go closer than 1 s, nor together.
        for (Due& later : pending_) later.at += now - d.at;
    }
    return due;
}

}  // namespace envio::dnssd
