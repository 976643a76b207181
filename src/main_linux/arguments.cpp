#include "main_linux/arguments.hpp"

#include "main_linux/build_info.hpp"
#include "ui/texts.hpp"

namespace envio::console {

namespace {

// The bound keeps the deadline within the clock's range.
constexpr long long kMaxWait = 1'000'000'000;

}  // namespace

Parsed parseArguments(const std::vector<std::string_view>& argv) {
    const cli::Parsed read = cli::parse(argv, {"--name", "--wait"}, true);
    Parsed p;
    p.action = read.action;
    p.problem = read.problem;
    if (read.action != cli::Action::run) return p;
    const auto bad = [&p](cli::Problem problem) {
        p.action = cli::Action::bad;
        p.problem = std::move(problem);
        return p;
    };
    Arguments& a = p.arguments;
    for (const auto& [option, value] : read.options) {
        if (option == "--name") {
            if (auto named = cli::label(option, value); !named) return bad(named.error());
            a.name = value;
        } else {
            long long seconds = 0;
            if (auto read = cli::number(option, value, 1LL, kMaxWait, seconds); !read)
                return bad(read.error());
            a.wait = std::chrono::seconds(seconds);
        }
    }
    a.files = read.operands;
    if (a.files.empty()) return bad({cli::Problem::Kind::noOperand});
    return p;
}

std::string problemText(const cli::Problem& p) {
    using Kind = cli::Problem::Kind;
    using namespace ui;
    const std::string option = cli::visible(p.option), value = cli::visible(p.value);
    switch (p.kind) {
    case Kind::unknownOption: return std::string(kArgUnknownOption) + option;
    case Kind::missingValue: return option + std::string(kArgNeedsValue);
    case Kind::valueNotTaken: return option + std::string(kArgTakesNoValue);
    case Kind::noOperand: return std::string(kArgNoFile);
    case Kind::badNumber:
        return option + std::string(kArgWaitFrom) + std::to_string(p.low) +
               std::string(kArgWaitTo) + std::to_string(p.high) + std::string(kArgWaitNot) + value;
    case Kind::badLabel:
        switch (p.label) {
        case dnssd::LabelFault::empty: return option + std::string(kArgNameEmpty);
        case dnssd::LabelFault::tooLong:
            return option + std::string(kArgNameLongFrom) +
                   std::to_string(dnssd::kMaxLabelBytes) + std::string(kArgNameLongHas) +
                   std::to_string(p.value.size());
        case dnssd::LabelFault::notUtf8: return option + std::string(kArgNameNotUtf8);
        case dnssd::LabelFault::control:
        case dnssd::LabelFault::none: return option + std::string(kArgNameControl);
        }
        break;
    // kelvaro-envio takes operands and asks for no option, and has no rule across values.
    case Kind::operandNotTaken:
    case Kind::missingOption:
    case Kind::badTogether: break;
    }
    return std::string(kArgUnknownOption) + option + value;
}

std::string versionText() {
    std::string line = "kelvaro-envio " + std::string(build::kVersion) +
                       std::string(ui::kVersionCommit);
    line += build::kCommit == build::kUnknownCommit ? std::string(ui::kVersionUnknownCommit)
                                                    : std::string(build::kCommit);
    if (build::kModified) line += ui::kVersionModified;
    return line;
}

}  // namespace envio::console
