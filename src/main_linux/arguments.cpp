#include "main_linux/arguments.hpp"

#include <charconv>

namespace envio::console {

namespace {

Parsed bad(std::string problem) {
    Parsed p;
    p.problem = std::move(problem);
    return p;
}

}  // namespace

Parsed parseArguments(const std::vector<std::string_view>& argv) {
    Parsed p;
    p.action = Parsed::Action::run;
    Arguments& a = p.arguments;
    bool options = true;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        if (!options || arg.substr(0, 1) != "-" || arg == "-") {
            a.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
        } else if (arg == "--help" || arg == "-h") {
            p.action = Parsed::Action::help;
            return p;
        } else if (arg == "--name" || arg == "--wait") {
            if (i + 1 == argv.size()) return bad(std::string(arg) + " needs a value");
            const std::string_view value = argv[++i];
            if (arg == "--name") {
                if (value.empty()) return bad("--name needs a label that is not empty");
                a.name = value;
                continue;
            }
            long long seconds = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The bound keeps the deadline within the clock's range.
            if (error != std::errc() || end != value.data() + value.size() || seconds < 1 ||
                seconds > 1'000'000'000)
                return bad("--wait needs whole seconds from 1 to 1000000000, not " +
                           std::string(value));
            a.wait = std::chrono::seconds(seconds);
        } else {
            return bad("unknown option " + std::string(arg));
        }
    }
    if (a.files.empty()) return bad("no file given");
    return p;
}

}  // namespace envio::console
