// DNS messages as multicast DNS uses them: encoding with name compression, and a strict decoder
// for datagrams from anyone on the network. Every read is bounded; a message that breaks a rule
// does not decode at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace envio::dnssd {

// A domain name in its uncompressed wire form: length-prefixed labels ending with the empty root
// label, e.g. "\x05local\x00". Keeping names in this form lets a label hold any byte (the blank of
// an instance label, even a dot) with no escaping.
using Name = std::string;

// Builds a name from its labels; the root is added. Empty if a label is empty or longer than 63
// bytes, or the whole name longer than 255.
Name nameFromLabels(const std::vector<std::string>& labels);
// Splits dotted text ("_kelvaro._tcp.local.", the final dot optional) into labels; no escapes.
Name nameFromText(std::string_view text);
// Appends the labels of `suffix` after those of `prefix`; empty if the result is too long.
Name joinNames(const Name& prefix, const Name& suffix);
// Dotted text for diagnostics and tests ("Windows 0042._kelvaro._tcp.local.").
std::string nameText(const Name& name);
// Names compare without regard to ASCII case (RFC 1035 section 2.3.3). Length bytes are below 64
// and so never change under case folding: the wire forms can be compared directly.
bool sameName(const Name& a, const Name& b);

enum Type : std::uint16_t { kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33, kAny = 255 };
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kClassAny = 255;
// In a question: a unicast response is asked for. In a record: cache-flush (RFC 6762 section 10.2).
inline constexpr std::uint16_t kTopBit = 0x8000;

inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;
inline constexpr std::uint16_t kOpcodeMask = 0x7800;
inline constexpr std::uint16_t kRcodeMask = 0x000f;

struct Question {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t qclass = 0;  // with the unicast-response bit
    bool operator==(const Question&) const = default;
};

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t rclass = 0;  // with the cache-flush bit
    std::uint32_t ttl = 0;
    // PTR: the name pointed to; SRV: the target host.
    Name target;
    std::uint16_t priority = 0, weight = 0, port = 0;  // SRV
    // Any other type: the record data as it travels (TXT strings, address bytes).
    std::string data;
    bool operator==(const Record&) const = default;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;
    bool operator==(const Message&) const = default;
};

// Compresses every owner name and every PTR and SRV target against the names before it.
std::string encode(const Message& message);

// One step of decoding: the value and the offset just after it. A step that fails gives an
// error of kind protocol whose text is one of the kErr texts.
template <class T>
struct Decoded {
    T value{};
    std::size_t offset = 0;
};

inline constexpr std::string_view kErrShort = "message ends early";
inline constexpr std::string_view kErrLabelType = "reserved label type";
inline constexpr std::string_view kErrLongLabel = "label longer than 63 bytes";
inline constexpr std::string_view kErrLongName = "name longer than 255 bytes";
inline constexpr std::string_view kErrPointer = "compression pointer does not point backwards";
inline constexpr std::string_view kErrCounts = "section counts exceed the message";
inline constexpr std::string_view kErrRdata = "record data does not fill its length";

Result<Decoded<std::uint16_t>> decodeU16(std::string_view message, std::size_t offset);
Result<Decoded<std::uint32_t>> decodeU32(std::string_view message, std::size_t offset);
// A possibly compressed name starting at `offset`; the offset returned is just after the name's
// bytes at that place, not after what its pointer led to.
Result<Decoded<Name>> decodeName(std::string_view message, std::size_t offset);
Result<Decoded<Message>> decode(std::string_view message);

// Whether a question of `message` names one of `names` (as sameName compares), read in place
// without allocating and without decoding the records: most datagrams on a busy link ask only for
// others. The header's counts are taken as given; nullopt where a question does not read, which
// only the full decoder judges.
std::optional<bool> asksFor(std::string_view message, std::span<const Name* const> names);

}  // namespace envio::dnssd
