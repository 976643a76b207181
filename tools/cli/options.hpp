// The developer tools' command lines, read by the program's own parser (command_line.hpp) and
// answered in English: --help and --version on standard output, every mistake as one line on
// standard error with exit status 2.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main_linux/command_line.hpp"

namespace envio::cli {

struct Tool {
    const char* name;
    const char* synopsis;  // what follows the name on the usage line
    const char* help;      // the lines after it that --help prints
    const char* together = "";  // what a badTogether problem says
};

// A tool's values read from its command line, or why they were not.
template <class T>
struct Read {
    Action action = Action::run;
    T values{};
    Problem problem;

    // Takes the parser's verdict; whether the values are still to be read.
    bool from(const Parsed& parsed) {
        action = parsed.action;
        problem = parsed.problem;
        return action == Action::run;
    }
    // Records the problem, if any; whether there was none.
    bool check(const Result<void, Problem>& checked) {
        if (checked) return true;
        action = Action::bad;
        problem = checked.error();
        return false;
    }
};

inline std::vector<std::string_view> arguments(int argc, char** argv) {
    return std::vector<std::string_view>(argv, argv + argc);
}

// Prints what the command line asked for instead of a run and gives the exit status; none for
// a run.
inline std::optional<int> answer(const Tool& tool, Action action, const Problem& problem) {
    switch (action) {
    case Action::run: return std::nullopt;
    case Action::help:
        std::printf("usage: %s %s\n       %s --help | --version\n%s"
                    "  -h, --help  print this help\n"
                    "  --version   print the version and the commit it was built from\n"
                    "Options take their value after a blank or an \"=\"; \"--\" ends them.\n",
                    tool.name, tool.synopsis, tool.name, tool.help);
        return 0;
    case Action::version: std::printf("%s\n", englishVersion(tool.name).c_str()); return 0;
    case Action::bad: break;
    }
    std::fprintf(stderr, "%s: %s (usage: %s %s)\n", tool.name,
                 englishText(problem, tool.together).c_str(), tool.name, tool.synopsis);
    return 2;
}

inline Problem missing(std::string_view option) {
    return Problem{Problem::Kind::missingOption, std::string(option)};
}

}  // namespace envio::cli
