// The record's line decoder, written for this one record rather than as a general JSON reader:
// known members go straight into their fields, everything else is only checked for form.
#include "transfer/target.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace envio {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
bool isLowerAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

// A field a member can fill, under its name in simple case folding; one of the two is set.
struct Field {
    std::string_view folded;
    std::int64_t target::*integer;
    std::string target::*text;
};

constexpr Field kFields[] = {
    {"version", &target::Version, nullptr},     {"port", &target::Port, nullptr},
    {"type", nullptr, &target::Type},           {"device", nullptr, &target::Device},
    {"name", nullptr, &target::Name},           {"extensions", nullptr, &target::Extensions},
    {"route", nullptr, &target::Route},         {"session", nullptr, &target::Session},
    {"maxbytes", &target::MaxBytes, nullptr},
};

constexpr std::size_t kLongestFieldName = 10;

// The field a decoded member name fills, or null. Names are compared exactly first, then under
// simple case folding; folding alone gives the same answers, as no two field names fold alike.
// Every field name is ASCII letters, so a name can match only if each of its characters folds to
// one: A-Z, a-z, U+017F (to s) and U+212A (to k). Nothing else folds into that range; U+0130 and
// U+0131 in particular fold to themselves. The decoded name is well-formed UTF-8, so these byte
// sequences are exactly those characters.
const Field* fieldNamed(std::string_view name) {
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
            return nullptr;
        }
        if (count == kLongestFieldName) return nullptr;
        folded[count++] = letter;
    }
    for (const Field& field : kFields) {
        if (field.folded == std::string_view(folded, count)) return &field;
    }
    return nullptr;
}

// Every method that returns false has called fail() first, at the byte it stopped at.
class Reader {
public:
    explicit Reader(std::string_view line)
        : begin_(line.data()), p_(line.data()), end_(line.data() + line.size()) {}

    Verdict document(target& out) {
        if (wholeLine(out)) return {};
        return {refusal_, static_cast<std::size_t>(stop_ - begin_)};
    }

private:
    // One object, or the literal null, with nothing but whitespace around it.
    bool wholeLine(target& out) {
        skipWhitespace();
        if (expect('{')) {
            if (!object(out)) return false;
        } else if (!literal("null")) {
            return fail(Refusal::notAnObject);
        }
        skipWhitespace();
        return atEnd() || fail(Refusal::afterTheObject);
    }

    bool fail(Refusal why) { return fail(why, p_); }
    bool fail(Refusal why, const char* at) {
        refusal_ = why;
        stop_ = at;
        return false;
    }

    // Opening brace already read.
    bool object(target& out) {
        skipWhitespace();
        if (expect('}')) return true;
        for (;;) {
            if (!expect('"')) return fail(Refusal::nameExpected);
            if (!readString(scratch_)) return false;
            const Field* field = fieldNamed(scratch_);
            skipWhitespace();
            if (!expect(':')) return fail(Refusal::colonExpected);
            skipWhitespace();
            if (!(field != nullptr ? fieldValue(*field, out) : skipValue())) return false;
            skipWhitespace();
            if (expect('}')) return true;
            if (!expect(',')) return fail(Refusal::commaOrBraceExpected);
            skipWhitespace();
        }
    }

    // Null leaves the field as it was, so the last occurrence that is not null decides.
    bool fieldValue(const Field& field, target& out) {
        if (literal("null")) return true;
        if (field.integer != nullptr) return integer(out.*field.integer);
        if (!expect('"')) return fail(Refusal::stringExpected);
        return readString(out.*field.text);
    }

    // An optional minus sign and digits within the signed 64-bit range, checked before each digit
    // so nothing overflows.
    bool integer(std::int64_t& out) {
        const char* start = p_;
        const bool negative = expect('-');
        if (atEnd() || !isDigit(*p_)) return fail(Refusal::integerExpected, start);
        const std::uint64_t limit =
            negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
        std::uint64_t magnitude = 0;
        if (!expect('0')) {
            while (!atEnd() && isDigit(*p_)) {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (magnitude > (limit - digit) / 10) return fail(Refusal::outOfRange, start);
                magnitude = magnitude * 10 + digit;
                ++p_;
            }
        } else if (!atEnd() && isDigit(*p_)) {
            return fail(Refusal::leadingZero, start);
        }
        if (!atEnd() && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))
            return fail(Refusal::fractionOrExponent);
        out = negative ? static_cast<std::int64_t>(0 - magnitude)
                       : static_cast<std::int64_t>(magnitude);
        return true;
    }

    // Opening quote already read; `out` is replaced by the decoded text. Bytes that are not UTF-8
    // become U+FFFD each; a raw control character is a syntax error.
    bool readString(std::string& out) {
        out.clear();
        for (;;) {
            // Plain ASCII, nearly every byte the phone sends, is copied a run at a time.
            const char* run = p_;
            while (run != end_ && isPlainAscii(*run)) ++run;
            out.append(p_, run);
            p_ = run;
            if (atEnd()) return fail(Refusal::unterminatedString);
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail(Refusal::controlCharacter);
            if (c == '\\') {
                if (!escape(out)) return false;
            } else {
                utf8Sequence(out);
            }
        }
    }

    static bool isPlainAscii(char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
    }

    // At a byte above 0x7F.
    void utf8Sequence(std::string& out) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t length = utf8Length(bytes, reinterpret_cast<const unsigned char*>(end_));
        if (length == 0) {
            out += kReplacement;
            ++p_;
        } else {
            out.append(p_, length);
            p_ += length;
        }
    }

    // At a backslash inside a string.
    bool escape(std::string& out) {
        if (end_ - p_ < 2) return fail(Refusal::badEscape);
        const char* at = p_;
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
            default: return fail(Refusal::badEscape, at);
        }
        std::uint32_t cp = 0;
        if (!hex4(cp)) return fail(Refusal::badUnicodeEscape, at);
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            const char* after = p_;
            std::uint32_t low = 0;
            if (literal("\\u") && hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                // Whatever follows the lone high half is read on its own, as if it stood alone.
                p_ = after;
                cp = 0xFFFD;
            }
        }
        appendUtf8(out, cp);
        return true;
    }

    // Four hex digits, read only when all four are there.
    bool hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(p_[i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        p_ += 4;
        return true;
    }

    // A value of a member no field wants, checked for form only. A line may nest thousands of
    // levels, so this walks with an explicit stack of the closers still owed instead of recursing.
    bool skipValue() {
        std::string owed;
        for (;;) {
            // At the start of a value.
            if (!atEnd() && (*p_ == '{' || *p_ == '[')) {
                owed += *p_ == '{' ? '}' : ']';
                ++p_;
                skipWhitespace();
                if (!expect(owed.back())) {
                    if (!elementHead(owed.back())) return false;
                    continue;
                }
                owed.pop_back();
            } else if (!skipScalar()) {
                return false;
            }
            // A value has ended: close what ends with it, then move to the next element.
            for (;;) {
                if (owed.empty()) return true;
                skipWhitespace();
                if (!expect(owed.back())) break;
                owed.pop_back();
            }
            if (!expect(',')) {
                return fail(owed.back() == '}' ? Refusal::commaOrBraceExpected
                                               : Refusal::commaOrBracketExpected);
            }
            skipWhitespace();
            if (!elementHead(owed.back())) return false;
        }
    }

    // Before an element of the container that `closer` ends: an object's element starts with
    // its name and a colon.
    bool elementHead(char closer) {
        if (closer == ']') return true;
        if (!expect('"')) return fail(Refusal::nameExpected);
        if (!readString(scratch_)) return false;
        skipWhitespace();
        if (!expect(':')) return fail(Refusal::colonExpected);
        skipWhitespace();
        return true;
    }

    bool skipScalar() {
        if (expect('"')) return readString(scratch_);
        return literal("true") || literal("false") || literal("null") || skipNumber();
    }

    // Any JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool skipNumber() {
        const char* start = p_;
        expect('-');
        if (atEnd() || !isDigit(*p_)) return fail(Refusal::valueExpected, start);
        if (!expect('0')) skipDigits();
        if (expect('.')) {
            if (atEnd() || !isDigit(*p_)) return fail(Refusal::digitExpected);
            skipDigits();
        }
        if (expect('e') || expect('E')) {
            if (!expect('+')) expect('-');
            if (atEnd() || !isDigit(*p_)) return fail(Refusal::digitExpected);
            skipDigits();
        }
        return true;
    }

    void skipDigits() {
        while (!atEnd() && isDigit(*p_)) ++p_;
    }

    void skipWhitespace() {
        while (!atEnd() && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
        if (std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool expect(char c) {
        if (atEnd() || *p_ != c) return false;
        ++p_;
        return true;
    }

    bool atEnd() const { return p_ == end_; }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::string scratch_;  // member names, and strings no field wants
    Refusal refusal_ = Refusal::none;
    const char* stop_ = nullptr;
};

}  // namespace

std::string_view describe(Refusal refusal) {
    switch (refusal) {
        case Refusal::none: return "accepted";
        case Refusal::notAnObject: return "expected an object or null";
        case Refusal::afterTheObject: return "expected the end of the line after the object";
        case Refusal::nameExpected: return "expected a member name in double quotes";
        case Refusal::colonExpected: return "expected ':' after the member name";
        case Refusal::commaOrBraceExpected: return "expected ',' or '}' after the member";
        case Refusal::commaOrBracketExpected: return "expected ',' or ']' after the element";
        case Refusal::valueExpected: return "expected a JSON value";
        case Refusal::unterminatedString: return "the line ends inside a string";
        case Refusal::controlCharacter: return "a control character in a string must be escaped";
        case Refusal::badEscape: return "unknown escape in a string";
        case Refusal::badUnicodeEscape: return "\\u must be followed by four hexadecimal digits";
        case Refusal::digitExpected: return "expected a digit in the number";
        case Refusal::integerExpected: return "Version, Port and MaxBytes take an integer or null";
        case Refusal::fractionOrExponent: return "an integer takes no fraction and no exponent";
        case Refusal::leadingZero: return "a number does not start with 0 followed by a digit";
        case Refusal::outOfRange: return "the integer is outside the signed 64-bit range";
        case Refusal::stringExpected: return "a text member takes a string or null";
        case Refusal::version: return "Version must be 1";
        case Refusal::device: return "Device must be 1 to 128 bytes";
        case Refusal::type: return "Type must be \"idle\" or \"target\"";
        case Refusal::port: return "Port must be from 1 to 65535";
        case Refusal::route: return "Route must be a lower-case UUID";
        case Refusal::session: return "Session must be a lower-case UUID";
        case Refusal::extensions: return "Extensions must be lower-case entries like .pdf,.epub";
        case Refusal::maxBytes: return "MaxBytes must be greater than 0";
        case Refusal::lineTooLong: return "no line feed within 4095 bytes";
    }
    return "unknown refusal";
}

Verdict decodeTarget(std::string_view line, target& out) { return Reader(line).document(out); }

Verdict target::valid() const {
    if (Version != 1) return {Refusal::version};
    if (Device.empty() || Device.size() > 128) return {Refusal::device};
    if (Type == "idle") return {};
    if (Type != "target") return {Refusal::type};
    if (Port < 1 || Port > 65535) return {Refusal::port};
    if (!isIdentifier(Route)) return {Refusal::route};
    if (!isIdentifier(Session)) return {Refusal::session};
    if (!isExtensionList(Extensions)) return {Refusal::extensions};
    if (MaxBytes <= 0) return {Refusal::maxBytes};
    return {};
}

bool isIdentifier(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isLowerHex(text[i])) return false;
    }
    return true;
}

bool isExtensionList(std::string_view text) {
    std::size_t i = 0;
    for (;;) {
        if (i == text.size() || text[i] != '.') return false;
        const std::size_t first = ++i;
        while (i < text.size() && isLowerAlnum(text[i])) ++i;
        if (i == first) return false;
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
}

}  // namespace envio
