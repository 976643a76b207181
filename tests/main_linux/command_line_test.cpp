/*
 * Checks the command-line reader that turns arguments into options, operands or a problem, along
 * with the helpers that validate values and word the problems. One table goes through parse with
 * two known options, --host and --port. The later tests take number and label on their own, then
 * pass problems, built by hand or returned by label, to englishText. The last one covers visible,
 * which escapes text before it is shown.
 */
#include "main_linux/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envio::cli {
namespace {

using Kind = Problem::Kind;
using Options = std::vector<std::pair<std::string, std::string>>;

struct Case {
    std::vector<std::string_view> args;  // after the program's name
    // Passed to parse. When false, a plain argument is refused as operandNotTaken, even after
    // "--".
    bool operands;                       // whether the program takes any
    Action action;
    // Every occurrence in the order given, repeats included: the row with --host and --port twice
    // expects four pairs, so choosing between repeats is left to the caller.
    Options options = {};
    std::vector<std::string> operands_ = {};
    // The default equals a real kind, so it means nothing in rows that aren't bad, where it isn't
    // compared.
    Kind kind = Kind::unknownOption;  // for bad
    // A refused operand is expected in `value` with `option` empty. "--help=1" is split into both,
    // while the unknown "--colour=red" reports just the option and "-h=1" is reported whole.
    std::string option = {}, value = {};
};

TEST(CommandLine, ReadIntoValues) {
    // A single dash can begin a value but a double dash cannot: "--host", "-h" runs with the value
    // "-h", whereas "--host", "--port" lacks a value. That is why "-h" gives help in one row and
    // is plain data in another.
    const std::vector<Case> cases = {
        {{"--host", "h", "--port=80", "a", "b"}, true, Action::run,
         {{"--host", "h"}, {"--port", "80"}}, {"a", "b"}},
        // Only the first "=" splits; the value may be empty or hold blanks and dashes.
        {{"--host=a=b", "--port=", "--host", "-1", "--port", "x y"}, false, Action::run,
         {{"--host", "a=b"}, {"--port", ""}, {"--host", "-1"}, {"--port", "x y"}}},
        {{"-", "--", "--host", "-h", "--version"}, true, Action::run, {},
         {"-", "--host", "-h", "--version"}},
        {{}, false, Action::run},
        {{"-h"}, false, Action::help},
        {{"--help"}, true, Action::help},
        {{"--version"}, false, Action::version},
        {{"--version", "-h"}, false, Action::help},
        // Asked for after a mistake, the help and the version still come.
        {{"--colour", "--version"}, false, Action::version},
        {{"stray", "-h"}, false, Action::help},
        {{"--host", "-h"}, false, Action::run, {{"--host", "-h"}}},
        {{"--colour"}, true, Action::bad, {}, {}, Kind::unknownOption, "--colour"},
        {{"--colour=red"}, true, Action::bad, {}, {}, Kind::unknownOption, "--colour"},
        {{"-x"}, true, Action::bad, {}, {}, Kind::unknownOption, "-x"},
        {{"-h=1"}, true, Action::bad, {}, {}, Kind::unknownOption, "-h=1"},
        {{"--Host", "h"}, true, Action::bad, {}, {}, Kind::unknownOption, "--Host"},
        {{"--host"}, true, Action::bad, {}, {}, Kind::missingValue, "--host"},
        {{"--host", "--port", "1"}, true, Action::bad, {}, {}, Kind::missingValue, "--host"},
        {{"--host", "--"}, true, Action::bad, {}, {}, Kind::missingValue, "--host"},
        {{"--help=1"}, true, Action::bad, {}, {}, Kind::valueNotTaken, "--help", "1"},
        {{"--version="}, true, Action::bad, {}, {}, Kind::valueNotTaken, "--version", ""},
        {{"a"}, false, Action::bad, {}, {}, Kind::operandNotTaken, "", "a"},
        {{"--", "a"}, false, Action::bad, {}, {}, Kind::operandNotTaken, "", "a"},
        // The first mistake is the one reported.
        {{"--port", "--colour"}, true, Action::bad, {}, {}, Kind::missingValue, "--port"},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> argv = {"tool"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string shown = ::testing::PrintToString(c.args);

        // Only the options that take a value are listed; the help and version rows show that parse
        // knows those by itself.
        const Parsed p = parse(argv, {"--host", "--port"}, c.operands);
        EXPECT_EQ(p.action, c.action) << shown;
        // A run row also proves absence: with its defaults left in place, it expects no options
        // and no operands.
        if (c.action == Action::run) {
            EXPECT_EQ(p.options, c.options) << shown;
            EXPECT_EQ(p.operands, c.operands_) << shown;
        }
        if (c.action != Action::bad) continue;
        EXPECT_EQ(p.problem.kind, c.kind) << shown;
        EXPECT_EQ(p.problem.option, c.option) << shown;
        EXPECT_EQ(p.problem.value, c.value) << shown;
    }
}

TEST(CommandLine, NumbersAndLabels) {
    // A marker that differs from the 65535 parsed next, so the check after it proves that the
    // output was written.
    std::uint16_t port = 7;
    EXPECT_TRUE(number<std::uint16_t>("--port", "65535", 1, 65535, port));
    EXPECT_EQ(port, 65535);
    // Zero and 65536 lie one step outside the range, and 65536 would wrap to 0 in 16 bits. "1 ",
    // "0x10" and "1e3" begin with digits, so they pass unless the whole text has to be a number.
    for (const std::string_view bad : {"0", "65536", "", "+1", "1 ", "0x10", "-0", "1e3"}) {
        // Reset for each text, so that the last check of the loop speaks for this call alone.
        port = 7;
        const auto wrong = number<std::uint16_t>("--port", bad, 1, 65535, port);
        // ASSERT rather than EXPECT, because error() is read next and has a meaning only after a
        // failure.
        ASSERT_FALSE(wrong) << bad;
        EXPECT_EQ(englishText(wrong.error()), "--port takes a number from 1 to 65535, not " +
                                           std::string(bad));
        EXPECT_EQ(port, 7) << "left as it was";
    }
    EXPECT_TRUE(label("--name", "Windows 0042"));
    const auto wrong = label("--name", "Windows\t0042");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Kind::badLabel);
    // The kind says just that the label was refused; this second field tells which rule it broke,
    // here the tab.
    EXPECT_EQ(wrong.error().label, dnssd::LabelFault::control);
}

TEST(CommandLine, EnglishTexts) {
    // Fields left out of a problem stay at their defaults. The escape and carriage return rows
    // show that echoed text is escaped inside the sentence too.
    const std::vector<std::pair<Problem, std::string>> cases = {
        {{Kind::unknownOption, "--colour"}, "unknown option --colour"},
        {{Kind::unknownOption, "--\x1b[31m"}, "unknown option --\\x1b[31m"},
        {{Kind::missingValue, "--port"}, "--port needs a value"},
        {{Kind::valueNotTaken, "--help", "x"}, "--help takes no value"},
        {{Kind::operandNotTaken, "", "a\rb"}, "unexpected argument a\\x0db"},
        {{Kind::missingOption, "--host"}, "--host is missing"},
        {{Kind::noOperand}, "no file given"},
        {{Kind::badTogether}, "the rule"},
    };
    // "the rule" is handed over for every row but appears only in the badTogether text, whose
    // wording comes from the caller.
    for (const auto& [problem, text] : cases) EXPECT_EQ(englishText(problem, "the rule"), text);

    const std::vector<std::pair<std::string, std::string>> labels = {
        {"", "--name must not be empty"},
        {std::string(64, 'a'), "--name takes at most 63 bytes in UTF-8, not 64"},
        {"a\xe2\x82", "--name must be UTF-8 text"},
        {"a\u0085b", "--name must not hold control characters"},
    };
    for (const auto& [value, text] : labels) {
        const auto wrong = label("--name", value);
        ASSERT_FALSE(wrong) << value;
        EXPECT_EQ(englishText(wrong.error()), text);
    }
}

// Whatever is echoed from a command line shows as text and cannot act on the terminal.
TEST(CommandLine, VisibleEscapesControlsAndStrayBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain é 東京 \U0001F600", "plain é 東京 \U0001F600"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"\r\n\t\x7f", "\\x0d\\x0a\\x09\\x7f"},
        {"\u009b2J\u0085", "\\u009b2J\\u0085"},
        {"\x9b" "2J", "\\x9b2J"},                      // a stray C1 byte
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"end\xe2\x82", "end\\xe2\\x82"},              // cut short
        {"\u00a0", "\u00a0"},                          // the first code point past C1
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(visible(text), shown);
}

}  // namespace
}  // namespace envio::cli
