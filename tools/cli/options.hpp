// The console tools' command lines: options that each take one value, operands, "--help" on
// standard output, and every mistake as one line on standard error with exit status 2.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

namespace envio::cli {

struct Tool {
    const char* name;
    const char* synopsis;  // what follows the name on the usage line
    const char* help;      // the lines after it that --help prints
};

[[noreturn]] inline void fail(const Tool& tool, const std::string& why) {
    std::fprintf(stderr, "%s: %s (usage: %s %s)\n", tool.name, why.c_str(), tool.name,
                 tool.synopsis);
    std::exit(2);
}

using OnOption = std::function<void(std::string_view option, std::string_view value)>;
using OnOperand = std::function<void(std::string_view operand)>;

// Walks the arguments in order. "--help" prints the usage and ends the process with status 0;
// an option listed in `options` takes the next argument as its value; any other argument that
// begins with "--" is an unknown option; the rest are operands, refused without `onOperand`.
inline void parse(const Tool& tool, int argc, char** argv,
                  std::initializer_list<std::string_view> options, const OnOption& onOption,
                  const OnOperand& onOperand = {}) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::printf("usage: %s %s\n%s", tool.name, tool.synopsis, tool.help);
            std::exit(0);
        }
        if (arg.substr(0, 2) != "--") {
            if (!onOperand) fail(tool, "unexpected argument " + std::string(arg));
            onOperand(arg);
            continue;
        }
        if (std::find(options.begin(), options.end(), arg) == options.end())
            fail(tool, "unknown option " + std::string(arg));
        if (++i == argc) fail(tool, std::string(arg) + " needs a value");
        onOption(arg, argv[i]);
    }
}

// The whole value as a decimal number from `low` to `high`.
template <class T>
T number(const Tool& tool, std::string_view option, std::string_view value,
         T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
    T n{};
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end != value.data() + value.size() || n < low || n > high)
        fail(tool, std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not " + std::string(value));
    return n;
}

}  // namespace envio::cli
