// The command lines of kelvaro-envio and the developer tools, read into values: options that take
// one value ("--opt value" or "--opt=value"), -h and --help, --version, and operands, with "--"
// ending the options. Nothing here prints or exits: what is wrong comes back as a Problem, which
// each program words in its own language.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "dnssd/instance_label.hpp"

namespace envio::cli {

struct Problem {
    enum class Kind {
        unknownOption,    // option
        missingValue,     // option, given last or followed by another option
        valueNotTaken,    // option, value: "--help=x"
        operandNotTaken,  // value: the program takes no operands
        badNumber,        // option, value: not a whole number from low to high
        badLabel,         // option, value, label: an instance label the responder would refuse
        missingOption,    // option: a required option not given
        noOperand,        // no FILE
        badTogether,      // the values together break the program's own rule
    };
    Kind kind = Kind::unknownOption;
    std::string option = {};
    std::string value = {};
    std::int64_t low = 0, high = 0;
    dnssd::LabelFault label = dnssd::LabelFault::none;
};

enum class Action { run, help, version, bad };

struct Parsed {
    Action action = Action::run;
    std::vector<std::pair<std::string, std::string>> options;  // as given, in order
    std::vector<std::string> operands;
    Problem problem;  // for bad: the first one, left to right
};

// argv[0] is the program's name. `valued` lists the options that take a value; every other
// argument that begins with "-", except "-" itself, is an unknown option. -h or --help anywhere
// before "--" asks for the help even after a mistake, and --version for the version.
Parsed parse(const std::vector<std::string_view>& argv,
             const std::vector<std::string_view>& valued, bool takesOperands);

// Reads the whole value into `out` as a decimal number from `low` to `high`, else a badNumber
// problem with `out` left as it was.
template <class T>
Result<void, Problem> number(std::string_view option, std::string_view value, T low, T high,
                             T& out) {
    T n{};
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error == std::errc() && end == value.data() + value.size() && n >= low && n <= high) {
        out = n;
        return {};
    }
    return Problem{Problem::Kind::badNumber, std::string(option), std::string(value),
                   static_cast<std::int64_t>(low), static_cast<std::int64_t>(high)};
}

// Whether the value is an instance label by the responder's own rule, else a badLabel problem.
Result<void, Problem> label(std::string_view option, std::string_view value);

// Text from the command line as it may be shown on a terminal: control characters, C1 ones and
// bytes that are not UTF-8 as escapes (\x1b, \u009b, \xff), so that echoing cannot act on it.
std::string visible(std::string_view text);

// The developer tools' wording of a problem, in English; `together` for badTogether.
std::string englishText(const Problem& problem, std::string_view together = {});

// "NAME VERSION (commit C)" for the developer tools.
std::string englishVersion(std::string_view program);

}  // namespace envio::cli
