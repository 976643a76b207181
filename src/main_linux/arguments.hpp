// kelvaro-envio's command line: kelvaro-envio [--name NOME] [--wait SEGUNDOS] ARQUIVO..., read
// into values and its mistakes worded in the program's language (src/ui/texts.hpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main_linux/command_line.hpp"

namespace envio::console {

struct Arguments {
    std::string name;  // empty: drawn
    std::optional<std::chrono::seconds> wait;
    std::vector<std::string> files;
};

struct Parsed {
    cli::Action action = cli::Action::bad;
    Arguments arguments;  // for run
    cli::Problem problem;  // for bad
};

// argv[0] is the program's name.
Parsed parseArguments(const std::vector<std::string_view>& argv);

// What is wrong, in one line, without the program's name.
std::string problemText(const cli::Problem& problem);

// The --version line, without its line end.
std::string versionText();

}  // namespace envio::console
