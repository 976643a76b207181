// Feeds arbitrary bytes to the line decoder as one control-channel line, then to valid, and
// compares both answers with a model written apart from them from the record's rules: a plain
// recursive JSON reader that keeps every value whole, and the two patterns checked another way.
// Any disagreement aborts with the line and what differs.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "transfer/control_server.hpp"
#include "transfer/target.hpp"

namespace {

struct Model {
    std::int64_t Version = 0, Port = 0, MaxBytes = 0;
    std::string Type, Device, Name, Extensions, Route, Session;
};

// One JSON value as the model reads it: scalars kept whole, containers only checked.
struct Value {
    enum Kind { null, number, string, other } kind = other;
    std::string text;  // a number's literal, or a string's decoded bytes
};

void appendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    char bytes[4];
    int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    for (int i = n - 1; i > 0; --i, cp >>= 6) bytes[i] = static_cast<char>(0x80 | (cp & 0x3F));
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    bytes[0] = static_cast<char>(kLead[n] | cp);
    out.append(bytes, static_cast<std::size_t>(n));
}

constexpr std::uint32_t kReplacement = 0xFFFD;

class ModelReader {
public:
    explicit ModelReader(std::string_view line) : s_(line) {}

    // The record, or none when the line is refused.
    std::optional<Model> record() {
        Model m;
        space();
        if (at('{')) {
            if (!object(m)) return std::nullopt;
        } else if (s_.substr(i_, 4) == "null") {
            i_ += 4;
        } else {
            return std::nullopt;
        }
        space();
        if (i_ != s_.size()) return std::nullopt;
        return m;
    }

private:
    bool object(Model& m) {
        ++i_;
        space();
        if (at('}')) return ++i_, true;
        for (;;) {
            std::string name;
            Value v;
            if (!at('"') || !string(name)) return false;
            space();
            if (!at(':')) return false;
            ++i_;
            space();
            if (!value(v) || !store(m, name, v)) return false;
            space();
            if (at('}')) return ++i_, true;
            if (!at(',')) return false;
            ++i_;
            space();
        }
    }

    // Exact names first, then names compared under simple case folding.
    static bool store(Model& m, const std::string& name, const Value& v) {
        struct Field {
            const char* name;
            std::int64_t Model::*integer;
            std::string Model::*text;
        };
        static const Field fields[] = {
            {"Version", &Model::Version, nullptr},   {"Port", &Model::Port, nullptr},
            {"Type", nullptr, &Model::Type},         {"Device", nullptr, &Model::Device},
            {"Name", nullptr, &Model::Name},         {"Extensions", nullptr, &Model::Extensions},
            {"Route", nullptr, &Model::Route},       {"Session", nullptr, &Model::Session},
            {"MaxBytes", &Model::MaxBytes, nullptr},
        };
        const Field* field = nullptr;
        for (const Field& f : fields)
            if (name == f.name) field = &f;
        if (!field) {
            const std::u32string folded = fold(name);
            for (const Field& f : fields)
                if (folded == fold(f.name)) field = &f;
        }
        if (!field || v.kind == Value::null) return true;
        if (field->text) {
            if (v.kind != Value::string) return false;
            m.*field->text = v.text;
            return true;
        }
        if (v.kind != Value::number || v.text.find_first_of(".eE") != std::string::npos) return false;
        const char* end = v.text.data() + v.text.size();
        const auto [stop, error] = std::from_chars(v.text.data(), end, m.*field->integer);
        return error == std::errc() && stop == end;
    }

    // Simple case folding, as far as it reaches the field names: the only characters that fold
    // to an ASCII letter are the letters themselves, U+017F (to s) and U+212A (to k).
    static std::u32string fold(std::string_view utf8) {
        std::u32string out;
        for (std::size_t i = 0; i < utf8.size();) {
            std::uint32_t cp = 0;
            const std::size_t n = sequence(utf8, i, cp);
            i += n ? n : 1;
            if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
            if (cp == 0x17F) cp = 's';
            if (cp == 0x212A) cp = 'k';
            out += static_cast<char32_t>(cp);
        }
        return out;
    }

    // The length of the well-formed UTF-8 character at `i`, with its code point, or 0.
    static std::size_t sequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t n = lead < 0x80 ? 1 : lead >= 0xC0 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                                                     : lead >= 0xF0 && lead < 0xF8 ? 4
                                                                                                   : 0;
        if (n == 0 || i + n > s.size()) return 0;
        static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        cp = lead & kLeadBits[n];
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return 0;
            cp = cp << 6 | (b & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return n;
    }

    bool value(Value& v) {
        if (at('"')) {
            v.kind = Value::string;
            return string(v.text);
        }
        if (at('{') || at('[')) {
            v.kind = Value::other;
            return container();
        }
        for (const char* word : {"true", "false", "null"}) {
            if (s_.substr(i_, std::string_view(word).size()) == word) {
                i_ += std::string_view(word).size();
                v.kind = word[0] == 'n' ? Value::null : Value::other;
                return true;
            }
        }
        v.kind = Value::number;
        return number(v.text);
    }

    bool container() {
        const char close = s_[i_] == '{' ? '}' : ']';
        ++i_;
        space();
        if (at(close)) return ++i_, true;
        for (;;) {
            if (close == '}') {
                std::string name;
                if (!at('"') || !string(name)) return false;
                space();
                if (!at(':')) return false;
                ++i_;
                space();
            }
            Value inner;
            if (!value(inner)) return false;
            space();
            if (at(close)) return ++i_, true;
            if (!at(',')) return false;
            ++i_;
            space();
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(std::string& text) {
        const std::size_t begin = i_;
        if (at('-')) ++i_;
        if (at('0')) {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (at('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        text = s_.substr(begin, i_ - begin);
        return true;
    }

    bool digits() {
        const std::size_t begin = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > begin;
    }

    // At the opening quote.
    bool string(std::string& out) {
        ++i_;
        for (;;) {
            if (i_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') return ++i_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            std::uint32_t cp = 0;
            const std::size_t n = sequence(s_, i_, cp);
            if (n == 0) {
                appendCodePoint(out, kReplacement);
                ++i_;
            } else {
                out.append(s_.substr(i_, n));
                i_ += n;
            }
        }
    }

    bool escape(std::string& out) {
        if (i_ + 1 >= s_.size()) return false;
        const char kind = s_[i_ + 1];
        i_ += 2;
        const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
        if (const auto k = simple.find(kind); k != std::string_view::npos) {
            out += meaning[k];
            return true;
        }
        std::uint32_t unit = 0;
        if (kind != 'u' || !hex4(i_, unit)) return false;
        i_ += 4;
        std::uint32_t low = 0;
        if (unit >= 0xD800 && unit < 0xDC00 && s_.substr(i_, 2) == "\\u" && hex4(i_ + 2, low) &&
            low >= 0xDC00 && low < 0xE000) {
            i_ += 6;
            appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            appendCodePoint(out, unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
        }
        return true;
    }

    bool hex4(std::size_t from, std::uint32_t& unit) const {
        if (from + 4 > s_.size()) return false;
        const char* begin = s_.data() + from;
        const auto [stop, error] = std::from_chars(begin, begin + 4, unit, 16);
        return error == std::errc() && stop == begin + 4;
    }

    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void space() {
        while (at(' ') || at('\t') || at('\n') || at('\r')) ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// "^[a-f0-9]{8}(-[a-f0-9]{4}){3}-[a-f0-9]{12}$", as a shape to lay over the text.
bool identifierForm(std::string_view text) {
    constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = shape[i] == '-' ? text[i] == '-'
                                        : std::string_view("0123456789abcdef").find(text[i]) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// "^[.][a-z0-9]+(,[.][a-z0-9]+)*$", as the pieces between commas.
bool extensionListForm(std::string_view text) {
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (piece.size() < 2 || piece[0] != '.' ||
            piece.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 1) != std::string_view::npos)
            return false;
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool modelValid(const Model& m) {
    if (m.Version != 1 || m.Device.empty() || m.Device.size() > 128) return false;
    if (m.Type == "idle") return true;
    return m.Type == "target" && m.Port >= 1 && m.Port <= 65535 && identifierForm(m.Route) &&
           identifierForm(m.Session) && extensionListForm(m.Extensions) && m.MaxBytes > 0;
}

[[noreturn]] void disagree(std::string_view line, const char* what) {
    std::fprintf(stderr, "the decoder and the model disagree on %s for the line:\n%.*s\n", what,
                 static_cast<int>(line.size()), line.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    envio::target t;
    const envio::Verdict decoded = envio::decodeTarget(line, t);
    // A refusal points into the line, or just past its end.
    if (!decoded && (decoded.offset > size || decoded.refusal > envio::Refusal::stringExpected))
        std::abort();
    // The model recurses once per nesting level; the channel delivers no longer line.
    if (size >= envio::kLineBufferSize) return 0;
    const std::optional<Model> m = ModelReader(line).record();
    if (bool(decoded) != m.has_value())
        disagree(line, decoded ? "acceptance (decoder accepts)" : "acceptance (model accepts)");
    if (!decoded) return 0;
    if (t.Version != m->Version) disagree(line, "Version");
    if (t.Port != m->Port) disagree(line, "Port");
    if (t.MaxBytes != m->MaxBytes) disagree(line, "MaxBytes");
    if (t.Type != m->Type) disagree(line, "Type");
    if (t.Device != m->Device) disagree(line, "Device");
    if (t.Name != m->Name) disagree(line, "Name");
    if (t.Extensions != m->Extensions) disagree(line, "Extensions");
    if (t.Route != m->Route) disagree(line, "Route");
    if (t.Session != m->Session) disagree(line, "Session");
    const envio::Verdict valid = t.valid();
    // A rule broken has no place in the line.
    if (!valid && valid.offset != envio::Verdict::kNoOffset) std::abort();
    if (bool(valid) != modelValid(*m)) disagree(line, "valid");
    return 0;
}
