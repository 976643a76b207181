// The first look at a datagram, made by the system before it wakes the responder: most of a busy
// link's traffic is responses and questions for other names, and each one that wakes it costs
// more than everything the responder then does with it.
#pragma once

#include <vector>

#include "dnssd/records.hpp"
#include "net/udp.hpp"

namespace envio::dnssd {

// A packet filter program that drops what answer() would certainly give nothing for: responses,
// other opcodes and response codes, queries with authority records (probes), and queries whose
// every question has a first label, in place, unlike the first label of each of the zone's names.
// It lets through whatever it cannot judge: a compressed first label, more questions or labels
// than it reads, anything that worthDecoding then looks at more closely.
std::vector<net::FilterStep> questionFilter(const Zone& zone);

}  // namespace envio::dnssd
