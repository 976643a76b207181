// kelvaro-envio's command line: kelvaro-envio [--name LABEL] [--wait SECONDS] FILE...
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace envio::console {

inline constexpr std::string_view kUsageLine =
    "usage: kelvaro-envio [--name LABEL] [--wait SECONDS] FILE...\n";
// What --help adds to the usage line.
inline constexpr std::string_view kUsageDetails =
    "Announces this computer to the phone app and sends FILE... as one batch to the first\n"
    "destination the phone offers.\n"
    "  --name LABEL      the name the phone lists (default: Linux and four random digits)\n"
    "  --wait SECONDS    give up with status 3 when no destination came by then\n"
    "                    (default: wait until stopped)\n"
    "Exit status: 0 every file sent, 1 a file refused or failed or a start-up failure,\n"
    "2 bad arguments, 3 no destination within --wait.\n";

struct Arguments {
    std::string name;  // empty: drawn
    std::optional<std::chrono::seconds> wait;
    std::vector<std::string> files;
};

struct Parsed {
    enum class Action { run, help, bad } action = Action::bad;
    Arguments arguments;  // for run
    std::string problem;  // for bad: what is wrong, in one line
};

// argv[0] is the program's name. "--" ends the options.
Parsed parseArguments(const std::vector<std::string_view>& argv);

}  // namespace envio::console
