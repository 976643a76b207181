#include "dnssd/responder.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "base/thread.hpp"
#include "dnssd/filter.hpp"
#include "dnssd/instance_label.hpp"
#include "dnssd/links.hpp"
#include "dnssd/message.hpp"
#include "dnssd/records.hpp"
#include "dnssd/schedule.hpp"
#include "net/interfaces.hpp"
#include "net/udp.hpp"
#include "net/watch.hpp"

namespace envio::dnssd {

using namespace std::chrono_literals;
using net::Endpoint;
using net::Interface;
using net::IpAddress;

namespace {

// Datagrams up to the largest UDP payload are read whole.
constexpr std::size_t kMaxDatagram = 65536;
// How long the list is left to settle after the system reports a change: an address replaced by
// another comes as two reports, and reading between them would say goodbye to a link's family
// that is about to be announced again.
constexpr auto kSettle = 150ms;

IpAddress group(IpAddress::Family family) {
    IpAddress a;
    a.family = family;
    if (family == IpAddress::v4) {
        a.bytes = {224, 0, 0, 251};
    } else {
        a.bytes = {0xff, 0x02};
        a.bytes[15] = 0xfb;
    }
    return a;
}

const IpAddress* firstIpv4(const Interface& i) {
    for (const IpAddress& a : i.addresses)
        if (a.family == IpAddress::v4) return &a;
    return nullptr;
}

// One address family: its socket, the links it joined the group on, its receive task.
struct Family {
    std::unique_ptr<net::UdpSocket> socket;
    std::vector<Interface> joined;  // as the list showed them last; under the state's lock
    Endpoint group;
    std::thread receiver;

    IpFamily ip() const { return socket->family() == IpAddress::v4 ? IpFamily::v4 : IpFamily::v6; }
    std::uint32_t indexOf(const Interface& i) const {
        return socket->family() == IpAddress::v4 ? i.index4 : i.index6;
    }
    // IPv4 multicast needs an IPv4 address on the link to send from.
    bool wants(const Interface& i) const { return ip() == IpFamily::v6 || firstIpv4(i); }

    bool join(const Interface& i) {
        if (!wants(i) || !socket->join(group.address, i)) return false;
        joined.push_back(i);
        return true;
    }
    void leave(const Interface& i) {
        auto it = std::find_if(joined.begin(), joined.end(),
                               [&](const Interface& j) { return sameLink(i, j); });
        if (it == joined.end()) return;
        (void)socket->leave(group.address, *it);
        joined.erase(it);
    }
    Interface* joinedOn(const Interface& i) {
        auto it = std::find_if(joined.begin(), joined.end(),
                               [&](const Interface& j) { return sameLink(i, j); });
        return it == joined.end() ? nullptr : &*it;
    }
};

// What is published, as one value: a change of the interface list makes a new one and swaps it
// in under the lock, so every reply reads one consistent state without holding the lock.
struct Published {
    Zone zone;
    std::vector<Link> links;          // in use, in the order of zone.links
    std::vector<Interface> up;        // every interface that is up: its subnets are its link's
};

// The datagrams to multicast out of one link, made from that link's addresses.
using Wires = std::vector<std::string>;
using MakeWires = std::function<Wires(const Addresses&)>;

}  // namespace

struct Registration::State {
    Service service;
    std::string host;
    std::vector<std::unique_ptr<Family>> families;
    std::unique_ptr<net::InterfaceWatch> watch;
    std::thread announcer, watcher;

    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const Published> published;
    std::vector<std::pair<Interface, Schedule>> schedules;  // one per link in use
    std::mt19937 random{std::random_device{}()};
    bool rescheduled = false;  // the schedules changed: the announcer looks again
    bool stopping = false;     // withdrawal has begun: the tasks end
    bool silent = false;       // the goodbye has gone: nothing more is sent

    std::shared_ptr<const Published> current() {
        std::lock_guard lock(mutex);
        return published;
    }

    std::shared_ptr<const Published> publish(std::vector<Link> links, std::vector<Interface> list) {
        auto p = std::make_shared<Published>();
        p->zone = makeZone(service.instance, service.type, service.domain, host, service.port,
                           service.txt, linkAddresses(links));
        p->links = std::move(links);
        for (Interface& i : list)
            if (i.up) p->up.push_back(std::move(i));
        return p;
    }

    // Out of every joined link in both families, or out of the link `only` alone, each link with
    // its own addresses. The lock is held, so the goodbye is the last datagram that leaves,
    // whatever task is sending when the withdrawal comes.
    void multicastLocked(const Published& p, const MakeWires& make, const Interface* only = nullptr) {
        if (silent) return;
        for (const auto& f : families)
            for (const Link& l : p.links) {
                if (only && !sameLink(l.interface, *only)) continue;
                const Interface* via = f->joinedOn(l.interface);
                if (!via) continue;
                for (const std::string& wire : make(l.published))
                    (void)f->socket->sendTo(wire, f->group, via);
            }
    }

    void multicast(const MakeWires& make, const Interface* only = nullptr) {
        std::lock_guard lock(mutex);
        multicastLocked(*published, make, only);
    }

    void unicast(Family& f, const std::string& wire, const Endpoint& to) {
        std::lock_guard lock(mutex);
        if (!silent) (void)f.socket->sendTo(wire, to);
    }

    // Waits `pause` unless the withdrawal comes first; false then.
    bool pauseFor(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, pause, [&] { return stopping; });
    }

    Schedule& scheduleOf(const Interface& i) {
        auto it = std::find_if(schedules.begin(), schedules.end(),
                               [&](const auto& s) { return sameLink(s.first, i); });
        if (it == schedules.end()) {
            schedules.emplace_back(i, Schedule{});
            return schedules.back().second;
        }
        return it->second;
    }

    void startSchedule(Schedule& s, Schedule::Time now) {
        const auto first = probePause(random);
        s.start(now, first, probePause(random));
    }

    // The announcement task: sends what each link's schedule has due, and sleeps until the next
    // send or until a change of the links gives it new work; with nothing pending it sleeps
    // until the withdrawal.
    void announce() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const auto now = Schedule::Clock::now();
            const Published& p = *published;
            for (auto& [link, schedule] : schedules)
                for (Schedule::Send send : schedule.take(now)) {
                    const Zone& z = p.zone;
                    multicastLocked(
                        p,
                        [&](const Addresses& on) {
                            return Wires{encode(send == Schedule::Send::probe ? probe(z) : announcement(z, on))};
                        },
                        &link);
                }
            std::optional<Schedule::Time> next;
            for (const auto& [link, schedule] : schedules)
                if (auto at = schedule.next(); at && (!next || *at < *next)) next = at;
            auto woken = [&] { return stopping || rescheduled; };
            if (next)
                changed.wait_until(lock, *next, woken);
            else
                changed.wait(lock, woken);
            rescheduled = false;
        }
    }

    // The watch task: reads the interface list again whenever the system reports a change.
    void follow() {
        while (watch->wait()) {
            if (!pauseFor(kSettle)) return;
            auto list = net::listInterfaces();
            if (list) update(std::move(*list));
        }
    }

    // Applies a new interface list: goodbyes for what went, the group left and joined where
    // links went and came, and probes and announcements scheduled for what is new.
    void update(std::vector<Interface> list) {
        std::lock_guard lock(mutex);
        if (stopping) return;
        std::vector<Link> links = linksIn(list, service.interfaces);
        const std::vector<LinkChange> changes = compareLinks(published->links, links);
        if (changes.empty()) {
            // The same links; only interfaces not in use, and so the subnets, may differ.
            published = publish(std::move(links), std::move(list));
            return;
        }
        const std::shared_ptr<const Published> before = published;
        for (const LinkChange& c : changes) {
            if (c.kind == LinkChange::gone) {
                // Sent where the link is still up but has nothing left to publish; elsewhere
                // the send fails, which changes nothing.
                multicastLocked(*before, [&](const Addresses& on) { return Wires{encode(goodbye(before->zone, on))}; },
                                &c.interface);
            } else if (c.kind == LinkChange::changed && !c.withdrawn.empty()) {
                multicastLocked(*before,
                                [&](const Addresses&) { return Wires{encode(addressGoodbye(before->zone, c.withdrawn))}; },
                                &c.interface);
            }
        }
        const auto now = Schedule::Clock::now();
        for (const LinkChange& c : changes) {
            for (const auto& f : families) {
                Interface* was = f->joinedOn(c.interface);
                if (c.kind == LinkChange::gone) {
                    f->leave(c.interface);
                } else if (!was) {
                    f->join(c.interface);
                } else if (!f->wants(c.interface)) {
                    f->leave(c.interface);
                } else {
                    // Where the system joins IPv4 by address, a new address needs a new
                    // membership; elsewhere leaving and joining again is harmless.
                    const IpAddress* old4 = firstIpv4(*was);
                    const IpAddress* new4 = firstIpv4(c.interface);
                    if (f->ip() == IpFamily::v4 && old4 && new4 && old4->bytes != new4->bytes) {
                        f->leave(*was);
                        f->join(c.interface);
                    } else {
                        *was = c.interface;
                    }
                }
            }
            if (c.kind == LinkChange::gone) {
                std::erase_if(schedules, [&](const auto& s) { return sameLink(s.first, c.interface); });
            } else if (c.kind == LinkChange::appeared) {
                startSchedule(scheduleOf(c.interface), now);
            } else if (c.announce) {
                scheduleOf(c.interface).update(now);
            }
        }
        published = publish(std::move(links), std::move(list));
        rescheduled = true;
        changed.notify_all();
    }

    void receive(Family& f) {
        std::string buffer(kMaxDatagram, '\0');
        for (;;) {
            Endpoint from;
            net::Arrival arrival;
            auto got = f.socket->receive(buffer, from, arrival);
            if (!got) {
                // Closed by the withdrawal, or a failure of the socket: wait for the withdrawal
                // rather than spin on an error that repeats.
                if (!pauseFor(100ms)) return;
                continue;
            }
            const std::string_view datagram = std::string_view(buffer).substr(0, *got);
            const std::shared_ptr<const Published> p = current();
            if (!worthDecoding(p->zone, datagram)) continue;
            auto query = decode(datagram);
            if (query) reply(f, *p, query->value, from, arrival);
        }
    }

    // Replies carry the addresses of the link the query came in on, and multicast ones go out of
    // that link alone. Where that link is not known, unicast replies carry every address, and
    // multicast ones go out of every joined link, each with its own.
    void reply(Family& f, const Published& p, const Message& query, const Endpoint& from,
               const net::Arrival& arrival) {
        const Received received{from.port == kMdnsPort ? From::mdnsPort : From::otherPort,
                                arrival.known() && arrival.destination.multicast(),
                                onLink(from.address, arrival.interface, f.ip(), p.up)};
        const Link* in = nullptr;
        for (const Link& l : p.links)
            if (arrival.known() && f.indexOf(l.interface) == arrival.interface) in = &l;
        const std::vector<Reply> replies =
            answer(p.zone, query, received, in ? in->published : addressesOn(p.zone, f.ip(), arrival.interface));
        bool multicastToo = false;
        for (const Reply& r : replies) {
            if (r.unicast)
                unicast(f, encode(r.message), from);
            else
                multicastToo = true;
        }
        if (!multicastToo) return;
        std::lock_guard lock(mutex);
        if (in) {
            Wires wires;
            for (const Reply& r : replies)
                if (!r.unicast) wires.push_back(encode(r.message));
            multicastLocked(*published, [&](const Addresses&) { return wires; }, &in->interface);
            return;
        }
        multicastLocked(*published, [&](const Addresses& on) {
            Wires wires;
            for (const Reply& r : answer(p.zone, query, received, on))
                if (!r.unicast) wires.push_back(encode(r.message));
            return wires;
        });
    }

    void withdraw() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        changed.notify_all();
        if (watch) watch->close();
        if (watcher.joinable()) watcher.join();
        if (announcer.joinable()) announcer.join();
        {
            std::lock_guard lock(mutex);
            const Zone& z = published->zone;
            multicastLocked(*published, [&](const Addresses& on) { return Wires{encode(goodbye(z, on))}; });
            silent = true;
        }
        endReceivers();
    }

    // A registration whose tasks could not all be started: nothing was announced, so nothing
    // is said goodbye to.
    void abandon() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            silent = true;
        }
        changed.notify_all();
        if (watch) watch->close();
        if (watcher.joinable()) watcher.join();
        endReceivers();
    }

    void endReceivers() {
        for (const auto& f : families) f->socket->close();
        for (const auto& f : families)
            if (f->receiver.joinable()) f->receiver.join();
    }
};

Registration::Registration(std::unique_ptr<State> state) : state_(std::move(state)) {}

Registration::~Registration() {
    if (state_) state_->withdraw();
}

std::string Registration::hostName() const { return nameText(state_->current()->zone.host); }

std::vector<std::string> Registration::addresses() const {
    const auto p = state_->current();
    std::vector<std::string> texts;
    for (const Ipv4& a : p->zone.all.ipv4) {
        IpAddress address{IpAddress::v4};
        std::copy(a.begin(), a.end(), address.bytes.begin());
        texts.push_back(address.text());
    }
    for (const Ipv6& a : p->zone.all.ipv6) {
        IpAddress address{IpAddress::v6};
        std::copy(a.begin(), a.end(), address.bytes.begin());
        texts.push_back(address.text());
    }
    return texts;
}

Result<std::unique_ptr<Registration>, RegisterError> registerService(const Service& service) {
    using Why = RegisterError::Why;
    auto host = net::hostName();
    if (!host) return RegisterError{Why::noHost};

    auto interfaces = net::listInterfaces();
    if (!interfaces) return RegisterError{Why::noHostAddresses};
    std::vector<Link> links = linksIn(*interfaces, service.interfaces);
    if (links.empty()) return RegisterError{Why::noHostAddresses};

    auto state = std::make_unique<Registration::State>();
    Registration::State& s = *state;
    s.service = service;
    s.host = *host;
    s.published = s.publish(links, *interfaces);
    if (nameFromText(*host).empty()) return RegisterError{Why::noHost};
    // The command lines check names by the same rule: a name they accept is announced.
    if (labelFault(service.instance) != LabelFault::none || s.published->zone.instance.empty())
        return RegisterError{Why::invalidName};

    // A family whose socket opens stays in use although it joins nowhere yet: a link may gain
    // an address of that family later.
    bool joinedAny = false;
    for (IpAddress::Family family : {IpAddress::v4, IpAddress::v6}) {
        auto socket = net::UdpSocket::openShared(family, kMdnsPort);
        if (!socket) continue;
        auto f = std::make_unique<Family>();
        f->socket = std::move(*socket);
        // Responses are never examined (our own come back too) and most questions are for
        // others: where the system can, they are dropped before they wake the receive task.
        (void)f->socket->filter(questionFilter(s.published->zone));
        f->group.address = group(family);
        f->group.port = kMdnsPort;
        for (const Link& l : links) joinedAny = f->join(l.interface) || joinedAny;
        s.families.push_back(std::move(f));
    }
    if (!joinedAny) return RegisterError{Why::noInterface};

    const auto now = Schedule::Clock::now();
    Schedule first;
    s.startSchedule(first, now);
    for (const Link& l : links) s.schedules.emplace_back(l.interface, first);

    for (const auto& f : s.families) {
        Result<std::thread> receiver = startThread([&s, &f = *f] { s.receive(f); });
        if (!receiver) {
            s.abandon();
            return RegisterError{Why::other, receiver.error()};
        }
        f->receiver = std::move(*receiver);
    }
    // Without the system's reports the registration still works; it only keeps what it found.
    if (auto watch = net::InterfaceWatch::open()) {
        s.watch = std::move(*watch);
        Result<std::thread> watcher = startThread([&s] { s.follow(); });
        if (!watcher) {
            s.abandon();
            return RegisterError{Why::other, watcher.error()};
        }
        s.watcher = std::move(*watcher);
    }
    // The announcer starts last: once it runs, only a withdrawal ends the registration.
    Result<std::thread> announcer = startThread([&s] { s.announce(); });
    if (!announcer) {
        s.abandon();
        return RegisterError{Why::other, announcer.error()};
    }
    s.announcer = std::move(*announcer);
    return std::make_unique<Registration>(std::move(state));
}

void withdraw(std::unique_ptr<Registration> registration) { registration.reset(); }

}  // namespace envio::dnssd
