#include "dnssd/message.hpp"

#include <algorithm>

namespace envio::dnssd {

namespace {

// RFC 1035 section 2.3.4: 63 bytes per label, 255 for the whole name in wire form.
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;
// Every pointer must lead to a place before the piece of name that holds it, so a chain of them
// always ends; the cap only bounds the work. Each pointer but the last is followed by at least one
// label of two bytes or more, so a 255-byte name never needs more than (255 + 1) / 2 - 2 of them.
constexpr int kMaxPointers = (kMaxName + 1) / 2 - 2;
// Offsets in compression pointers have 14 bits.
constexpr std::size_t kMaxPointerTarget = 0x3fff;
// The smallest question (root name, type, class) and record (root name, type, class, TTL,
// length), used to check section counts against the message's size before reading.
constexpr std::size_t kMinQuestion = 1 + 4;
constexpr std::size_t kMinRecord = 1 + 10;
constexpr std::size_t kHeader = 12;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void putU32(std::string& out, std::uint32_t v) {
    putU16(out, static_cast<std::uint16_t>(v >> 16));
    putU16(out, static_cast<std::uint16_t>(v & 0xffff));
}

// Writes names with compression: every suffix of every name written is remembered with its
// offset, and a later name ends in a pointer to the longest suffix already there.
class Writer {
public:
    std::string out;

    void name(const Name& n) {
        std::size_t at = 0;
        while (at < n.size() && n[at] != 0) {
            const std::string_view rest = std::string_view(n).substr(at);
            for (const auto& [suffix, offset] : suffixes_) {
                if (suffix == rest) {
                    putU16(out, static_cast<std::uint16_t>(0xc000 | offset));
                    return;
                }
            }
            if (out.size() <= kMaxPointerTarget) suffixes_.emplace_back(Name(rest), out.size());
            const std::size_t length = static_cast<unsigned char>(n[at]);
            out.append(n, at, length + 1);
            at += length + 1;
        }
        out += '\0';
    }

    void question(const Question& q) {
        name(q.name);
        putU16(out, q.type);
        putU16(out, q.qclass);
    }

    void record(const Record& r) {
        name(r.name);
        putU16(out, r.type);
        putU16(out, r.rclass);
        putU32(out, r.ttl);
        const std::size_t lengthAt = out.size();
        putU16(out, 0);
        if (r.type == kPtr) {
            name(r.target);
        } else if (r.type == kSrv) {
            putU16(out, r.priority);
            putU16(out, r.weight);
            putU16(out, r.port);
            name(r.target);
        } else {
            out += r.data;
        }
        const std::size_t length = out.size() - lengthAt - 2;
        out[lengthAt] = static_cast<char>(length >> 8);
        out[lengthAt + 1] = static_cast<char>(length & 0xff);
    }

private:
    std::vector<std::pair<Name, std::size_t>> suffixes_;
};

Error malformed(std::string_view why) { return {ErrorKind::protocol, std::string(why)}; }

// Reads the name at `offset` into `name`, which starts empty; the offset just after the name's
// bytes at that place.
Result<std::size_t> readName(std::string_view m, std::size_t offset, Name& name);

// Questions and records are read in place, into the message's own: a heavy query holds
// thousands, and moving each through a result costs a sixth of the decoding.
Result<std::size_t> readQuestion(std::string_view m, std::size_t offset, Question& q) {
    auto end = readName(m, offset, q.name);
    if (!end) return end;
    auto type = decodeU16(m, *end);
    if (!type) return type.error();
    auto qclass = decodeU16(m, type->offset);
    if (!qclass) return qclass.error();
    q.type = type->value;
    q.qclass = qclass->value;
    return qclass->offset;
}

Result<std::size_t> readRecord(std::string_view m, std::size_t offset, Record& r) {
    auto afterName = readName(m, offset, r.name);
    if (!afterName) return afterName;
    auto type = decodeU16(m, *afterName);
    if (!type) return type.error();
    auto rclass = decodeU16(m, type->offset);
    if (!rclass) return rclass.error();
    auto ttl = decodeU32(m, rclass->offset);
    if (!ttl) return ttl.error();
    auto length = decodeU16(m, ttl->offset);
    if (!length) return length.error();
    r.type = type->value;
    r.rclass = rclass->value;
    r.ttl = ttl->value;
    const std::size_t start = length->offset;
    const std::size_t end = start + length->value;
    if (end > m.size()) return malformed(kErrShort);
    // The record's own fields are read from the data alone, so they cannot run past its length;
    // names may still point back into the rest of the message.
    const std::string_view upToEnd = m.substr(0, end);
    std::size_t at = start;
    if (r.type == kSrv) {
        auto priority = decodeU16(upToEnd, at);
        if (!priority) return malformed(kErrRdata);
        auto weight = decodeU16(upToEnd, priority->offset);
        if (!weight) return malformed(kErrRdata);
        auto port = decodeU16(upToEnd, weight->offset);
        if (!port) return malformed(kErrRdata);
        r.priority = priority->value;
        r.weight = weight->value;
        r.port = port->value;
        at = port->offset;
    }
    if (r.type == kSrv || r.type == kPtr) {
        auto target = readName(upToEnd, at, r.target);
        if (!target) return target.error().text == kErrShort ? malformed(kErrRdata) : target.error();
        if (*target != end) return malformed(kErrRdata);
    } else {
        r.data.assign(m.substr(start, length->value));
    }
    return end;
}

}  // namespace

bool sameName(const Name& a, const Name& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

Name nameFromLabels(const std::vector<std::string>& labels) {
    Name n;
    for (const std::string& label : labels) {
        if (label.empty() || label.size() > kMaxLabel) return {};
        n += static_cast<char>(label.size());
        n += label;
    }
    n += '\0';
    if (n.size() > kMaxName) return {};
    return n;
}

Name nameFromText(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::vector<std::string> labels;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        labels.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
        if (text.empty()) return {};  // two dots at the end
    }
    return nameFromLabels(labels);
}

Name joinNames(const Name& prefix, const Name& suffix) {
    if (prefix.empty() || suffix.empty()) return {};
    Name n = prefix.substr(0, prefix.size() - 1) + suffix;
    if (n.size() > kMaxName) return {};
    return n;
}

std::string nameText(const Name& name) {
    std::string text;
    std::size_t at = 0;
    while (at < name.size() && name[at] != 0) {
        const std::size_t length = static_cast<unsigned char>(name[at]);
        text.append(name, at + 1, length);
        text += '.';
        at += length + 1;
    }
    return text.empty() ? "." : text;
}

std::string encode(const Message& message) {
    Writer w;
    putU16(w.out, message.id);
    putU16(w.out, message.flags);
    putU16(w.out, static_cast<std::uint16_t>(message.questions.size()));
    putU16(w.out, static_cast<std::uint16_t>(message.answers.size()));
    putU16(w.out, static_cast<std::uint16_t>(message.authorities.size()));
    putU16(w.out, static_cast<std::uint16_t>(message.additionals.size()));
    for (const Question& q : message.questions) w.question(q);
    for (const Record& r : message.answers) w.record(r);
    for (const Record& r : message.authorities) w.record(r);
    for (const Record& r : message.additionals) w.record(r);
    return std::move(w.out);
}

Result<Decoded<std::uint16_t>> decodeU16(std::string_view m, std::size_t offset) {
    if (offset > m.size() || m.size() - offset < 2) return malformed(kErrShort);
    const auto hi = static_cast<unsigned char>(m[offset]);
    const auto lo = static_cast<unsigned char>(m[offset + 1]);
    return Decoded<std::uint16_t>{static_cast<std::uint16_t>(hi << 8 | lo), offset + 2};
}

Result<Decoded<std::uint32_t>> decodeU32(std::string_view m, std::size_t offset) {
    auto hi = decodeU16(m, offset);
    if (!hi) return hi.error();
    auto lo = decodeU16(m, hi->offset);
    if (!lo) return lo.error();
    return Decoded<std::uint32_t>{static_cast<std::uint32_t>(hi->value) << 16 | lo->value, lo->offset};
}

namespace {

Result<std::size_t> readName(std::string_view m, std::size_t offset, Name& name) {
    std::size_t at = offset;
    // Where the piece being read began: a pointer must lead before it.
    std::size_t pieceStart = offset;
    std::size_t after = 0;  // the offset after the name in place, once a pointer is taken
    int pointers = 0;
    for (;;) {
        if (at >= m.size()) return malformed(kErrShort);
        const auto length = static_cast<unsigned char>(m[at]);
        if (length == 0) {
            name += '\0';
            if (name.size() > kMaxName) return malformed(kErrLongName);
            return pointers > 0 ? after : at + 1;
        }
        switch (length & 0xc0) {
            case 0x00: {
                if (m.size() - at - 1 < length) return malformed(kErrShort);
                name.append(m.substr(at, length + 1u));
                // Room must stay for the root label.
                if (name.size() + 1 > kMaxName) return malformed(kErrLongName);
                at += length + 1u;
                break;
            }
            case 0xc0: {
                auto pointer = decodeU16(m, at);
                if (!pointer) return malformed(kErrShort);
                const std::size_t target = pointer->value & kMaxPointerTarget;
                if (target >= pieceStart || ++pointers > kMaxPointers) return malformed(kErrPointer);
                if (pointers == 1) after = pointer->offset;
                at = pieceStart = target;
                break;
            }
            default:  // 0x40 and 0x80: extended and reserved label types (RFC 6891 section 5)
                return malformed(length & 0x80 ? kErrLabelType : kErrLongLabel);
        }
    }
}

}  // namespace

namespace {

// Walks the name at `offset` as readName does and compares it with each of `names` on the way;
// marks in `same` (one bit per name) those it equals. The offset after the name in place, or none
// where the name does not read. Once no name can match, only the name's bytes in place are
// walked, to find its end.
std::optional<std::size_t> matchName(std::string_view m, std::size_t offset,
                                     std::span<const Name* const> names, unsigned& same) {
    unsigned alive = (1u << names.size()) - 1;
    std::size_t at = offset, pieceStart = offset, read = 0;
    std::optional<std::size_t> after;
    int pointers = 0;
    for (;;) {
        if (at >= m.size()) return std::nullopt;
        const auto length = static_cast<unsigned char>(m[at]);
        if (length == 0) {
            for (std::size_t i = 0; i < names.size(); ++i)
                if ((alive >> i & 1) && names[i]->size() == read + 1) same |= 1u << i;
            return after ? *after : at + 1;
        }
        if ((length & 0xc0) == 0xc0) {
            if (at + 1 >= m.size()) return std::nullopt;
            const std::size_t target = (length & 0x3f) << 8 | static_cast<unsigned char>(m[at + 1]);
            if (target >= pieceStart || ++pointers > kMaxPointers) return std::nullopt;
            if (!after) after = at + 2;
            if (!alive) return after;
            at = pieceStart = target;
            continue;
        }
        if (length & 0xc0 || m.size() - at - 1 < length) return std::nullopt;
        const std::string_view label = m.substr(at, length + 1u);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!(alive >> i & 1)) continue;
            const Name& n = *names[i];
            if (n.size() < read + label.size() ||
                !std::equal(label.begin(), label.end(), n.begin() + static_cast<std::ptrdiff_t>(read),
                            [](char x, char y) { return lower(x) == lower(y); }))
                alive &= ~(1u << i);
        }
        read += label.size();
        if (read + 1 > kMaxName) return std::nullopt;
        at += label.size();
    }
}

}  // namespace

std::optional<bool> asksFor(std::string_view m, std::span<const Name* const> names) {
    if (m.size() < kHeader) return std::nullopt;
    const std::size_t questions = static_cast<unsigned char>(m[4]) << 8 | static_cast<unsigned char>(m[5]);
    std::size_t at = kHeader;
    for (std::size_t q = 0; q < questions; ++q) {
        unsigned same = 0;
        const auto end = matchName(m, at, names, same);
        if (!end || m.size() - *end < 4) return std::nullopt;
        if (same) return true;
        at = *end + 4;
    }
    return false;
}

Result<Decoded<Name>> decodeName(std::string_view m, std::size_t offset) {
    Decoded<Name> d;
    auto end = readName(m, offset, d.value);
    if (!end) return end.error();
    d.offset = *end;
    return d;
}

Result<Decoded<Message>> decode(std::string_view m) {
    Decoded<Message> d;
    if (m.size() < kHeader) return malformed(kErrShort);
    std::uint16_t counts[4];
    d.value.id = decodeU16(m, 0)->value;
    d.value.flags = decodeU16(m, 2)->value;
    for (int i = 0; i < 4; ++i) counts[i] = decodeU16(m, 4 + 2 * i)->value;
    const std::size_t smallest = counts[0] * kMinQuestion +
                                 (std::size_t{counts[1]} + counts[2] + counts[3]) * kMinRecord;
    if (smallest > m.size() - kHeader) return malformed(kErrCounts);

    std::size_t at = kHeader;
    d.value.questions.reserve(counts[0]);
    for (int i = 0; i < counts[0]; ++i) {
        auto end = readQuestion(m, at, d.value.questions.emplace_back());
        if (!end) return end.error();
        at = *end;
    }
    std::vector<Record>* sections[3] = {&d.value.answers, &d.value.authorities, &d.value.additionals};
    for (int s = 0; s < 3; ++s) {
        sections[s]->reserve(counts[s + 1]);
        for (int i = 0; i < counts[s + 1]; ++i) {
            auto end = readRecord(m, at, sections[s]->emplace_back());
            if (!end) return end.error();
            at = *end;
        }
    }
    // Bytes after the last record are ignored, as other decoders do.
    d.offset = at;
    return d;
}

}  // namespace envio::dnssd
