// The query of a hostile or broken device: the browse for the service repeated, with known
// answers that all point at another instance but the last, which is ours. Every browse is then
// suppressed, and only after the whole list has been looked at. A first question for the other
// instance puts its name where compression can point to it (offsets have 14 bits), so that 5400
// questions and 2300 known answers fit in one datagram.
#pragma once

#include "dnssd/message.hpp"

namespace envio::dnssd {

inline Message heavyQuery(const Name& service, const Name& instance, int questions, int knownAnswers) {
    // Another instance of the same length, so that each comparison runs to the first label's end.
    Name other = instance;
    other[static_cast<unsigned char>(other[0])] ^= 1;
    Message m;
    m.questions.assign(static_cast<std::size_t>(questions), Question{service, kPtr, kClassIn});
    if (questions > 0) m.questions.front() = {other, kSrv, kClassIn};
    Record known;
    known.name = service;
    known.type = kPtr;
    known.rclass = kClassIn;
    known.ttl = 3200;
    known.target = other;
    m.answers.assign(static_cast<std::size_t>(knownAnswers), known);
    if (knownAnswers > 0) m.answers.back().target = instance;
    return m;
}

}  // namespace envio::dnssd
