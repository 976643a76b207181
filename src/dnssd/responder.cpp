#include "dnssd/responder.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "base/thread.hpp"
#include "dnssd/message.hpp"
#include "dnssd/records.hpp"
#include "net/interfaces.hpp"
#include "net/udp.hpp"

namespace envio::dnssd {

using namespace std::chrono_literals;
using net::Endpoint;
using net::Interface;
using net::IpAddress;

namespace {

// Datagrams up to the largest UDP payload are read whole.
constexpr std::size_t kMaxDatagram = 65536;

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

bool chosen(const Interface& i, const std::vector<std::string>& names) {
    if (!i.up || !i.multicast) return false;
    return names.empty() || std::find(names.begin(), names.end(), i.name) != names.end();
}

// One address family in use: its socket, the interfaces it joined the group on, its receive task.
struct Family {
    std::unique_ptr<net::UdpSocket> socket;
    std::vector<Interface> joined;
    Endpoint group;
    std::thread receiver;

    IpFamily ip() const { return socket->family() == IpAddress::v4 ? IpFamily::v4 : IpFamily::v6; }
    std::uint32_t indexOf(const Interface& i) const {
        return socket->family() == IpAddress::v4 ? i.index4 : i.index6;
    }
};

// The datagrams to multicast out of one interface, made from that interface's addresses.
using Wires = std::vector<std::string>;
using MakeWires = std::function<Wires(const Addresses&)>;

}  // namespace

struct Registration::State {
    Zone zone;
    // Every address of every interface that is up: the links a query may come from.
    std::vector<IpAddress> onLink;
    std::vector<std::unique_ptr<Family>> families;
    std::thread announcer;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;  // withdrawal has begun: the announcement task ends
    bool silent = false;    // the goodbye has gone: nothing more is sent

    // Each send holds the lock, so the goodbye is the last datagram that leaves, whatever task
    // is sending when the withdrawal comes.
    void multicast(const MakeWires& make, const std::string* only = nullptr) {
        std::lock_guard lock(mutex);
        if (silent) return;
        multicastLocked(make, only);
    }

    // Out of every joined interface, or only out of the one named `only`, in both families, each
    // interface with its own addresses.
    void multicastLocked(const MakeWires& make, const std::string* only = nullptr) {
        for (const auto& f : families)
            for (const Interface& i : f->joined) {
                if (only && i.name != *only) continue;
                for (const std::string& wire : make(addressesOn(zone, f->ip(), f->indexOf(i))))
                    (void)f->socket->sendTo(wire, f->group, &i);
            }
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

    void announce() {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> probePause(0, 249);
        const MakeWires probes = [&](const Addresses&) { return Wires{encode(probe(zone))}; };
        const MakeWires announcements = [&](const Addresses& on) {
            return Wires{encode(announcement(zone, on))};
        };
        multicast(probes);
        if (!pauseFor(std::chrono::milliseconds(probePause(random)))) return;
        multicast(probes);
        if (!pauseFor(std::chrono::milliseconds(probePause(random)))) return;
        multicast(announcements);
        if (!pauseFor(1s)) return;
        multicast(announcements);
        pauseFor(2s);
    }

    // RFC 6762 section 11: only queries from a neighbour on one of our links are answered.
    // The socket listens on the wildcard address, so without this anyone who can reach port
    // 5353 could have us send answers to a forged source.
    bool fromLocalLink(const Endpoint& source) const {
        if (source.address.family == IpAddress::v6 && source.address.linkLocal()) return true;
        return std::any_of(onLink.begin(), onLink.end(),
                           [&](const IpAddress& a) { return a.sameSubnet(source.address); });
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
            auto query = decode(std::string_view(buffer).substr(0, *got));
            if (query) reply(f, query.value, from, arrival);
        }
    }

    // Unicast replies carry the addresses of the interface the query came in on, multicast ones
    // go out of that interface alone. Where that interface is not known, unicast replies carry
    // every address, and multicast ones go out of every joined interface, each with its own.
    void reply(Family& f, const Message& query, const Endpoint& from, const net::Arrival& arrival) {
        const Received received{from.port == kMdnsPort ? From::mdnsPort : From::otherPort,
                                arrival.known() && arrival.destination.multicast(),
                                fromLocalLink(from)};
        const Addresses& here = addressesOn(zone, f.ip(), arrival.interface);
        for (const Reply& r : answer(zone, query, received, here))
            if (r.unicast) unicast(f, encode(r.message), from);
        const std::string* only = nullptr;
        for (const Interface& i : f.joined)
            if (arrival.known() && f.indexOf(i) == arrival.interface) only = &i.name;
        multicast(
            [&](const Addresses& on) {
                Wires wires;
                for (const Reply& r : answer(zone, query, received, on))
                    if (!r.unicast) wires.push_back(encode(r.message));
                return wires;
            },
            only);
    }

    void withdraw() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        changed.notify_all();
        if (announcer.joinable()) announcer.join();
        {
            std::lock_guard lock(mutex);
            multicastLocked([&](const Addresses& on) { return Wires{encode(goodbye(zone, on))}; });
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

std::string Registration::hostName() const { return nameText(state_->zone.host); }

std::vector<std::string> Registration::addresses() const {
    std::vector<std::string> texts;
    for (const Ipv4& a : state_->zone.all.ipv4) {
        IpAddress address{IpAddress::v4};
        std::copy(a.begin(), a.end(), address.bytes.begin());
        texts.push_back(address.text());
    }
    for (const Ipv6& a : state_->zone.all.ipv6) {
        IpAddress address{IpAddress::v6};
        std::copy(a.begin(), a.end(), address.bytes.begin());
        texts.push_back(address.text());
    }
    return texts;
}

Result<std::unique_ptr<Registration>> registerService(const Service& service) {
    auto host = net::hostName();
    if (!host) return Error{ErrorKind::system, std::string(kNoHost)};

    auto interfaces = net::listInterfaces();
    if (!interfaces) return Error{ErrorKind::system, std::string(kNoHostAddresses)};
    std::vector<LinkAddresses> links;
    auto state = std::make_unique<Registration::State>();
    for (const Interface& i : *interfaces) {
        if (i.up) state->onLink.insert(state->onLink.end(), i.addresses.begin(), i.addresses.end());
        if (!chosen(i, service.interfaces)) continue;
        bool global6 = std::any_of(i.addresses.begin(), i.addresses.end(), [](const IpAddress& a) {
            return a.family == IpAddress::v6 && a.globalUnicast();
        });
        LinkAddresses own{i.index4, i.index6, {}};
        for (const IpAddress& a : i.addresses) {
            if (a.loopback()) continue;
            if (a.family == IpAddress::v4) {
                own.addresses.ipv4.push_back({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
            } else if (global6 ? a.globalUnicast() : a.linkLocal()) {
                Ipv6 six;
                std::copy_n(a.bytes.begin(), 16, six.begin());
                own.addresses.ipv6.push_back(six);
            }
        }
        if (!own.addresses.empty()) links.push_back(std::move(own));
    }
    if (links.empty())
        return Error{ErrorKind::system, std::string(kNoHostAddresses)};

    state->zone = makeZone(service.instance, service.type, service.domain, *host, service.port,
                           service.txt, std::move(links));
    if (nameFromText(*host).empty()) return Error{ErrorKind::system, std::string(kNoHost)};
    if (state->zone.instance.empty()) return Error{ErrorKind::local, "Invalid service name"};

    for (IpAddress::Family family : {IpAddress::v4, IpAddress::v6}) {
        auto socket = net::UdpSocket::openShared(family, kMdnsPort);
        if (!socket) continue;
        auto f = std::make_unique<Family>();
        f->socket = std::move(*socket);
        f->group.address = group(family);
        f->group.port = kMdnsPort;
        for (const Interface& i : *interfaces)
            if (chosen(i, service.interfaces) && f->socket->join(f->group.address, i))
                f->joined.push_back(i);
        if (!f->joined.empty()) state->families.push_back(std::move(f));
    }
    if (state->families.empty()) return Error{ErrorKind::system, std::string(kNoInterface)};

    Registration::State& s = *state;
    for (const auto& f : s.families) {
        Result<std::thread> receiver = startThread([&s, &f = *f] { s.receive(f); });
        if (!receiver) {
            s.abandon();
            return receiver.error();
        }
        f->receiver = std::move(*receiver);
    }
    // The announcer starts last: once it runs, only a withdrawal ends the registration.
    Result<std::thread> announcer = startThread([&s] { s.announce(); });
    if (!announcer) {
        s.abandon();
        return announcer.error();
    }
    s.announcer = std::move(*announcer);
    return std::make_unique<Registration>(std::move(state));
}

void withdraw(std::unique_ptr<Registration> registration) { registration.reset(); }

}  // namespace envio::dnssd
