// The record's line decoder, written for this one record rather than as a general JSON reader:
// known members go straight into their fields, everything else is only checked for form.
#include "transfer/target.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace envio {
namespace {

// What a byte means inside a string; one table load per byte keeps the plain-text loop tight.
enum ByteClass : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t b = 0; b < classes.size(); ++b) {
        if (b < 0x20) {
            classes[b] = kControl;
        } else if (b == '"') {
            classes[b] = kQuote;
        } else if (b == '\\') {
            classes[b] = kBackslash;
        } else if (b >= 0x80) {
            classes[b] = kHigh;
        } else {
            classes[b] = kPlain;
        }
    }
    return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClass = makeByteClasses();

// Bracket classes of the two patterns, ASCII only.
enum PatternClass : std::uint8_t { kHexDigit = 1, kLowerAlnum = 2 };

constexpr std::array<std::uint8_t, 256> makePatternClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t b = '0'; b <= '9'; ++b) classes[b] = kHexDigit | kLowerAlnum;
    for (std::size_t b = 'a'; b <= 'z'; ++b) {
        classes[b] = static_cast<std::uint8_t>(b <= 'f' ? kHexDigit | kLowerAlnum : kLowerAlnum);
    }
    return classes;
}

constexpr std::array<std::uint8_t, 256> kPatternClass = makePatternClasses();

bool inClass(char c, PatternClass cls) {
    return (kPatternClass[static_cast<unsigned char>(c)] & cls) != 0;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// High bit of each byte of v that is zero, or below n (n at most 0x80), plus perhaps some bytes
// above the lowest such byte.
constexpr std::uint64_t bytesBelow(std::uint64_t v, std::uint64_t n) {
    return (v - kOnes * n) & ~v & kHighBits;
}
constexpr std::uint64_t zeroBytes(std::uint64_t v) { return bytesBelow(v, 1); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool readHex4(const char* p, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0) return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// Length of the well-formed UTF-8 sequence (RFC 3629) that starts at p, or 0 when the byte at p
// starts none: overlong forms, encoded surrogates, values above U+10FFFF and cut-off sequences
// are all refused here, so their bytes are replaced one by one.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;  // bounds of the second byte, which carry the lead's special cases
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

enum class Field { Version, Port, Type, Device, Name, Extensions, Route, Session, MaxBytes, None };

struct FoldedName {
    std::string_view folded;
    Field field;
};

constexpr FoldedName kFoldedNames[] = {
    {"version", Field::Version}, {"port", Field::Port},       {"type", Field::Type},
    {"device", Field::Device},   {"name", Field::Name},       {"extensions", Field::Extensions},
    {"route", Field::Route},     {"session", Field::Session}, {"maxbytes", Field::MaxBytes},
};

constexpr std::size_t kLongestFieldName = 10;

// Simple case folding of a name. Every field name is ASCII letters only, so a name can match
// only if each of its characters folds to an ASCII letter: A-Z, a-z, U+017F (to s) and U+212A
// (to k). Nothing else folds into that range; U+0130 and U+0131 in particular fold to themselves.
// The name is well-formed UTF-8 here, so these byte sequences are exactly those characters.
Field foldedField(std::string_view name) {
    char folded[kLongestFieldName];
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        char letter = 0;
        if (c >= 'a' && c <= 'z') {
            letter = c;
            i += 1;
        } else if (c >= 'A' && c <= 'Z') {
            letter = static_cast<char>(c - 'A' + 'a');
            i += 1;
        } else if (name.substr(i, 2) == "\xC5\xBF") {
            letter = 's';
            i += 2;
        } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
            letter = 'k';
            i += 3;
        } else {
            return Field::None;
        }
        if (count == kLongestFieldName) return Field::None;
        folded[count++] = letter;
    }
    const std::string_view key(folded, count);
    for (const FoldedName& f : kFoldedNames) {
        if (f.folded == key) return f.field;
    }
    return Field::None;
}

template <std::size_t N>
bool is(std::string_view text, const char (&word)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

Field exactField(std::string_view name) {
    if (name.empty()) return Field::None;
    switch (name[0]) {
        case 'V': return is(name, "Version") ? Field::Version : Field::None;
        case 'P': return is(name, "Port") ? Field::Port : Field::None;
        case 'T': return is(name, "Type") ? Field::Type : Field::None;
        case 'D': return is(name, "Device") ? Field::Device : Field::None;
        case 'N': return is(name, "Name") ? Field::Name : Field::None;
        case 'E': return is(name, "Extensions") ? Field::Extensions : Field::None;
        case 'R': return is(name, "Route") ? Field::Route : Field::None;
        case 'S': return is(name, "Session") ? Field::Session : Field::None;
        case 'M': return is(name, "MaxBytes") ? Field::MaxBytes : Field::None;
        default: return Field::None;
    }
}

Field matchField(std::string_view name) {
    const Field exact = exactField(name);
    return exact != Field::None ? exact : foldedField(name);
}

std::int64_t target::*integerMember(Field field) {
    switch (field) {
        case Field::Version: return &target::Version;
        case Field::Port: return &target::Port;
        case Field::MaxBytes: return &target::MaxBytes;
        default: return nullptr;
    }
}

std::string target::*textMember(Field field) {
    switch (field) {
        case Field::Type: return &target::Type;
        case Field::Device: return &target::Device;
        case Field::Name: return &target::Name;
        case Field::Extensions: return &target::Extensions;
        case Field::Route: return &target::Route;
        case Field::Session: return &target::Session;
        default: return nullptr;
    }
}

class Reader {
public:
    explicit Reader(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

    bool document(target& out) {
        skipWhitespace();
        if (atEnd()) return false;
        if (*p_ == '{') {
            ++p_;
            if (!object(out)) return false;
        } else if (!literal("null")) {
            return false;
        }
        skipWhitespace();
        return atEnd();
    }

private:
    bool atEnd() const { return p_ == end_; }

    bool expect(char c) {
        if (atEnd() || *p_ != c) return false;
        ++p_;
        return true;
    }

    void skipWhitespace() {
        // Compact lines have no whitespace at all; every token starts above the blank.
        while (!atEnd() && static_cast<unsigned char>(*p_) <= ' ' &&
               (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            ++p_;
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
        if (std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    static ByteClass classOf(char c) {
        return static_cast<ByteClass>(kByteClass[static_cast<unsigned char>(c)]);
    }

    // Eight bytes at a time up to the first quote, backslash, control or non-ASCII byte. The
    // word tricks below may flag bytes above a flagged one, never below it, so the lowest flag
    // is exact; on a little-endian machine that is the first such byte in memory.
    const char* plainRunEnd() const {
        const char* q = p_;
        while (end_ - q >= 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, q, 8);
            const std::uint64_t special = (v & kHighBits) | bytesBelow(v, 0x20) |
                                          zeroBytes(v ^ (kOnes * '"')) |
                                          zeroBytes(v ^ (kOnes * '\\'));
            if (special != 0) {
                if constexpr (std::endian::native == std::endian::little) {
                    return q + std::countr_zero(special) / 8;
                } else {
                    break;
                }
            }
            q += 8;
        }
        while (q != end_ && classOf(*q) == kPlain) ++q;
        return q;
    }

    // Opening quote already read. Nearly every string the phone sends is plain ASCII, so it is
    // stored in one step at its exact size (constructing beats assigning into an empty string).
    bool readString(std::string& out) {
        const char* run = plainRunEnd();
        out = std::string(p_, static_cast<std::size_t>(run - p_));
        p_ = run;
        if (!atEnd() && *p_ == '"') {
            ++p_;
            return true;
        }
        return stringRest(out);
    }

    // A name that needs no decoding is matched in place, without a copy.
    bool readName(std::string_view& out) {
        const char* run = plainRunEnd();
        if (run != end_ && *run == '"') {
            out = std::string_view(p_, static_cast<std::size_t>(run - p_));
            p_ = run + 1;
            return true;
        }
        if (!readString(scratch_)) return false;
        out = scratch_;
        return true;
    }

    bool stringRest(std::string& out) {
        for (;;) {
            if (atEnd()) return false;
            switch (classOf(*p_)) {
                case kPlain: {
                    const char* run = plainRunEnd();
                    out.append(p_, static_cast<std::size_t>(run - p_));
                    p_ = run;
                    break;
                }
                case kQuote: ++p_; return true;
                case kBackslash:
                    if (!escape(out)) return false;
                    break;
                case kControl: return false;
                case kHigh: {
                    const auto* bytes = reinterpret_cast<const unsigned char*>(p_);
                    const std::size_t length =
                        utf8Length(bytes, reinterpret_cast<const unsigned char*>(end_));
                    if (length == 0) {
                        out += kReplacement;
                        ++p_;
                    } else {
                        out.append(p_, length);
                        p_ += length;
                    }
                    break;
                }
            }
        }
    }

    // At a backslash inside a string.
    bool escape(std::string& out) {
        if (end_ - p_ < 2) return false;
        const char kind = p_[1];
        p_ += 2;
        switch (kind) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t cp = 0;
        if (end_ - p_ < 4 || !readHex4(p_, cp)) return false;
        p_ += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && readHex4(p_ + 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                p_ += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                // Whatever follows the lone high half is read on its own, as if it stood alone.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
        return true;
    }

    // Opening quote already read. Only the form is checked: invalid UTF-8 is no failure.
    bool skipString() {
        for (;;) {
            while (!atEnd() && (classOf(*p_) == kPlain || classOf(*p_) == kHigh)) ++p_;
            if (atEnd()) return false;
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\' || end_ - p_ < 2) return false;
            const char kind = p_[1];
            p_ += 2;
            if (kind == 'u') {
                std::uint32_t ignored = 0;
                if (end_ - p_ < 4 || !readHex4(p_, ignored)) return false;
                p_ += 4;
            } else if (std::string_view("\"\\/bfnrt").find(kind) == std::string_view::npos) {
                return false;
            }
        }
    }

    void skipDigits() {
        while (!atEnd() && isDigit(*p_)) ++p_;
    }

    // Any JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool skipNumber() {
        if (!atEnd() && *p_ == '-') ++p_;
        if (atEnd() || !isDigit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            skipDigits();
        }
        if (!atEnd() && *p_ == '.') {
            ++p_;
            if (atEnd() || !isDigit(*p_)) return false;
            skipDigits();
        }
        if (!atEnd() && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!atEnd() && (*p_ == '+' || *p_ == '-')) ++p_;
            if (atEnd() || !isDigit(*p_)) return false;
            skipDigits();
        }
        return true;
    }

    bool skipScalar() {
        if (atEnd()) return false;
        switch (*p_) {
            case '"': ++p_; return skipString();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return skipNumber();
        }
    }

    bool skipMemberHead() {
        if (!expect('"') || !skipString()) return false;
        skipWhitespace();
        if (!expect(':')) return false;
        skipWhitespace();
        return true;
    }

    // A value of a member no field wants. A line may nest thousands of levels, so this walks with
    // an explicit stack of the closers still owed instead of recursing.
    bool skipValue() {
        std::string closers;
        for (;;) {
            if (atEnd()) return false;
            const char c = *p_;
            if (c == '{' || c == '[') {
                const char closer = c == '{' ? '}' : ']';
                ++p_;
                skipWhitespace();
                if (!expect(closer)) {
                    closers += closer;
                    if (c == '{' && !skipMemberHead()) return false;
                    skipWhitespace();
                    continue;
                }
            } else if (!skipScalar()) {
                return false;
            }
            // A value has ended: close what ends with it, then move to the next element.
            for (;;) {
                if (closers.empty()) return true;
                skipWhitespace();
                if (expect(closers.back())) {
                    closers.pop_back();
                    continue;
                }
                if (!expect(',')) return false;
                skipWhitespace();
                if (closers.back() == '}' && !skipMemberHead()) return false;
                break;
            }
        }
    }

    // Integer form only; the magnitude is checked before each digit so no value overflows.
    bool integer(std::int64_t& out) {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (atEnd() || !isDigit(*p_)) return false;
        const std::uint64_t limit =
            negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
        std::uint64_t magnitude = 0;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (!atEnd() && isDigit(*p_)) {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (magnitude > (limit - digit) / 10) return false;
                magnitude = magnitude * 10 + digit;
                ++p_;
            }
        }
        // A fraction or an exponent, even of a whole value, or a digit after a leading zero is
        // left unread; it is no separator, so the member loop refuses the line.
        out = negative ? static_cast<std::int64_t>(0 - magnitude)
                       : static_cast<std::int64_t>(magnitude);
        return true;
    }

    bool field(Field f, target& out) {
        if (atEnd()) return false;
        if (*p_ == 'n') return literal("null");
        if (std::int64_t target::*member = integerMember(f)) {
            return (*p_ == '-' || isDigit(*p_)) && integer(out.*member);
        }
        return expect('"') && readString(out.*textMember(f));
    }

    // Opening brace already read.
    bool object(target& out) {
        skipWhitespace();
        if (expect('}')) return true;
        for (;;) {
            std::string_view memberName;
            if (!expect('"') || !readName(memberName)) return false;
            const Field f = matchField(memberName);
            skipWhitespace();
            if (!expect(':')) return false;
            skipWhitespace();
            if (f == Field::None ? !skipValue() : !field(f, out)) return false;
            skipWhitespace();
            if (expect('}')) return true;
            if (!expect(',')) return false;
            skipWhitespace();
        }
    }

    const char* p_;
    const char* end_;
    std::string scratch_;  // member names that need decoding
};

}  // namespace

bool decodeTarget(std::string_view line, target& out) { return Reader(line).document(out); }

bool target::valid() const {
    if (Version != 1) return false;
    if (Device.empty() || Device.size() > 128) return false;
    if (Type == "idle") return true;
    if (Type != "target") return false;
    if (Port < 1 || Port > 65535) return false;
    return isIdentifier(Route) && isIdentifier(Session) && isExtensionList(Extensions) &&
           MaxBytes > 0;
}

bool isIdentifier(std::string_view text) {
    if (text.size() != 36) return false;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    // Without early exit: identifiers nearly always match, and loops free of data-dependent
    // branches are the cheaper ones then.
    constexpr std::size_t kGroups[][2] = {{0, 8}, {9, 13}, {14, 18}, {19, 23}, {24, 36}};
    unsigned hex = kHexDigit;
    for (const auto& group : kGroups) {
        for (std::size_t i = group[0]; i < group[1]; ++i) {
            hex &= kPatternClass[static_cast<unsigned char>(text[i])];
        }
    }
    return hex != 0;
}

bool isExtensionList(std::string_view text) {
    std::size_t i = 0;
    for (;;) {
        if (i == text.size() || text[i] != '.') return false;
        const std::size_t first = ++i;
        while (i < text.size() && inClass(text[i], kLowerAlnum)) ++i;
        if (i == first) return false;
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
}

}  // namespace envio
