// When the responder multicasts on one link, as a value: probes and announcements with their
// delays, so that the rules are tested without waiting for real seconds.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace envio::dnssd {

// A pause before a probe is repeated or followed by the first announcement: a whole number of
// milliseconds from 0 to 249, drawn uniformly from `random`.
std::chrono::milliseconds probePause(std::mt19937& random);

class Schedule {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    enum class Send { probe, announcement };

    // Announcements on one link in any minute, whatever changes (RFC 6762 section 8.4).
    static constexpr std::size_t kAnnouncementsPerMinute = 10;

    // A link joined at `now`: a probe, `pause1`, a probe, `pause2`, an announcement, 1 s, an
    // announcement (RFC 6762 sections 8.1 and 8.3). Whatever was pending is replaced.
    void start(Time now, std::chrono::milliseconds pause1, std::chrono::milliseconds pause2);
    // The link's addresses changed at `now`: announce the new set now and again 1 s later. A
    // start still probing announces the new set anyway; changes that come faster than the rate
    // allows are folded into the pending announcements, which carry the set as it is when they
    // go.
    void update(Time now);

    // When the next send is due, if any.
    std::optional<Time> next() const;
    // Takes what is due at `now`, in order. What follows a send taken late keeps its pause from
    // that send. An announcement that would exceed the rate is held back until it no longer does.
    std::vector<Send> take(Time now);

private:
    struct Due {
        Time at;
        Send what;
    };
    // The earliest time an announcement may go, given those sent in the last minute.
    Time allowed(Time now) const;

    std::deque<Due> pending_;
    std::deque<Time> announced_;  // the last kAnnouncementsPerMinute, oldest first
};

}  // namespace envio::dnssd
