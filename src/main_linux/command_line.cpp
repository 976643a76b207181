#include "main_linux/command_line.hpp"

#include <algorithm>
#include <cstdio>

#include "base/utf8.hpp"
#include "main_linux/build_info.hpp"

namespace envio::cli {

Parsed parse(const std::vector<std::string_view>& argv,
             const std::vector<std::string_view>& valued, bool takesOperands) {
    using Kind = Problem::Kind;
    Parsed p;
    bool help = false, version = false, bad = false;
    const auto fail = [&](Kind kind, std::string_view option, std::string_view value = {}) {
        if (bad) return;
        bad = true;
        p.problem.kind = kind;
        p.problem.option = option;
        p.problem.value = value;
    };
    bool options = true;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            if (takesOperands) p.operands.emplace_back(arg);
            else fail(Kind::operandNotTaken, {}, arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        const bool inlined = equals != std::string_view::npos;
        const std::string_view value = inlined ? arg.substr(equals + 1) : std::string_view();
        if (name == "-h" || name == "--help" || name == "--version") {
            if (inlined) fail(Kind::valueNotTaken, name, value);
            else (name == "--version" ? version : help) = true;
        } else if (std::find(valued.begin(), valued.end(), name) == valued.end()) {
            fail(Kind::unknownOption, name);
        } else if (inlined) {
            p.options.emplace_back(name, value);
        } else if (i + 1 == argv.size() || argv[i + 1].starts_with("--")) {
            // An option is never taken for a value: "--name=--x" says that one is meant.
            fail(Kind::missingValue, name);
        } else {
            p.options.emplace_back(name, argv[++i]);
        }
    }
    p.action = help ? Action::help : version ? Action::version : bad ? Action::bad : Action::run;
    return p;
}

Result<void, Problem> label(std::string_view option, std::string_view value) {
    const dnssd::LabelFault fault = dnssd::labelFault(value);
    if (fault == dnssd::LabelFault::none) return {};
    Problem p{Problem::Kind::badLabel, std::string(option), std::string(value)};
    p.label = fault;
    return p;
}

std::string visible(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t length = utf8Sequence(text, i, cp);
        char escape[8];
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            ++i;
            continue;
        }
        if (controlCharacter(cp)) {
            std::snprintf(escape, sizeof escape, cp < 0x80 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(cp));
            out += escape;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string englishText(const Problem& p, std::string_view together) {
    using Kind = Problem::Kind;
    const std::string option = visible(p.option), value = visible(p.value);
    switch (p.kind) {
    case Kind::unknownOption: return "unknown option " + option;
    case Kind::missingValue: return option + " needs a value";
    case Kind::valueNotTaken: return option + " takes no value";
    case Kind::operandNotTaken: return "unexpected argument " + value;
    case Kind::badNumber:
        return option + " takes a number from " + std::to_string(p.low) + " to " +
               std::to_string(p.high) + ", not " + value;
    case Kind::missingOption: return option + " is missing";
    case Kind::noOperand: return "no file given";
    case Kind::badTogether: return std::string(together);
    case Kind::badLabel: break;
    }
    switch (p.label) {
    case dnssd::LabelFault::empty: return option + " must not be empty";
    case dnssd::LabelFault::tooLong:
        return option + " takes at most " + std::to_string(dnssd::kMaxLabelBytes) +
               " bytes in UTF-8, not " + std::to_string(p.value.size());
    case dnssd::LabelFault::notUtf8: return option + " must be UTF-8 text";
    case dnssd::LabelFault::control:
    case dnssd::LabelFault::none: break;
    }
    return option + " must not hold control characters";
}

std::string englishVersion(std::string_view program) {
    std::string line = std::string(program) + " " + std::string(build::kVersion) + " (commit " +
                       std::string(build::kCommit);
    if (build::kModified) line += ", with local changes";
    return line + ")";
}

}  // namespace envio::cli
