/*
 * Feeds a table of command lines to parseArguments and checks what comes back for each one. The
 * action is compared for every row. What follows depends on it: a refused line is checked through
 * problemText against its full Portuguese sentence, and a line to run is checked for its name,
 * wait and files. Rows for help and version end with the action.
 */
#include "main_linux/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envio::console {
namespace {

using cli::Action;

// The fields are filled by position, so their order matters to every row below. The defaults from
// the third field on let help and version rows stop after the action and bad rows stop after the
// sentence.
struct Case {
    std::vector<std::string> args;  // after the program's name
    Action action;
    // An empty string in a run row expects an empty name, as when no --name was given.
    std::string said = {};  // for bad: the whole line; for run: the name taken
    // Zero is free to stand for "none" because the parser refuses it as a value: the "--wait", "0"
    // row expects bad.
    long long wait = 0;     // 0: none
    // In the order given on the command line, with the options between them left out.
    std::vector<std::string> files = {};
};

TEST(Arguments, ReadAndWordedInTheProgramsLanguage) {
    const std::string sixtyThree(63, 'x');
    // A literal such as "\x9b" "2J" is split on purpose: a hex escape takes in every hex digit
    // that follows, so unsplit it would swallow the 2. "\x1b[2J" needs no split, since "[" ends
    // the escape.
    const std::vector<Case> cases = {
        {{"a.pdf"}, Action::run, "", 0, {"a.pdf"}},
        {{"--name", "Meu PC", "--wait", "2", "a.pdf", "b c.txt"},
         Action::run, "Meu PC", 2, {"a.pdf", "b c.txt"}},
        {{"--name=Meu PC", "--wait=2", "a.pdf"}, Action::run, "Meu PC", 2, {"a.pdf"}},
        {{"a.pdf", "--wait", "1000000000", "b.pdf"}, Action::run, "", 1000000000, {"a.pdf", "b.pdf"}},
        // The limit is in bytes of UTF-8: 21 three-byte characters fill it.
        {{"--name", sixtyThree, "a.pdf"}, Action::run, sixtyThree, 0, {"a.pdf"}},
        {{"--name", "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac"
                    "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", "a.pdf"},
         Action::run, "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac"
                      "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", 0, {"a.pdf"}},
        {{"--name", "Sala de estar \u00e9 \u6771\u4eac", "a.pdf"}, Action::run,
         "Sala de estar \u00e9 \u6771\u4eac", 0, {"a.pdf"}},
        // The last of a repeated option counts.
        {{"--wait", "5", "--wait=7", "a.pdf"}, Action::run, "", 7, {"a.pdf"}},
        // After "--" everything is a file, and a lone "-" is one too.
        {{"--", "--name", "-h"}, Action::run, "", 0, {"--name", "-h"}},
        {{"-"}, Action::run, "", 0, {"-"}},

        {{"--help"}, Action::help},
        {{"a.pdf", "-h"}, Action::help},
        {{"--port", "80", "--help"}, Action::help},  // the help even after a mistake
        {{"--version"}, Action::version},
        {{"--version", "--help"}, Action::help},

        {{}, Action::bad, "nenhum arquivo indicado"},
        {{"--name", "x"}, Action::bad, "nenhum arquivo indicado"},
        {{"--", "--help"}, Action::run, "", 0, {"--help"}},
        {{"--name"}, Action::bad, "--name precisa de um valor"},
        {{"--wait"}, Action::bad, "--wait precisa de um valor"},
        // An option is not taken for a value.
        {{"--wait", "--name", "x", "a.pdf"}, Action::bad, "--wait precisa de um valor"},
        {{"--help=yes"}, Action::bad, "--help n\u00e3o aceita valor"},
        {{"--port", "80", "a.pdf"}, Action::bad, "op\u00e7\u00e3o desconhecida: --port"},
        {{"--port=80", "a.pdf"}, Action::bad, "op\u00e7\u00e3o desconhecida: --port"},
        {{"-n", "a.pdf"}, Action::bad, "op\u00e7\u00e3o desconhecida: -n"},
        {{"--\x1b[2J", "a.pdf"}, Action::bad, "op\u00e7\u00e3o desconhecida: --\\x1b[2J"},
        {{"--wait", "0", "a.pdf"}, Action::bad,
         "--wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o 0"},
        {{"--wait", "-1", "a.pdf"}, Action::bad,
         "--wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o -1"},
        {{"--wait=2s", "a.pdf"}, Action::bad,
         "--wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o 2s"},
        {{"--wait", " 2", "a.pdf"}, Action::bad,
         "--wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o  2"},
        {{"--wait", "1000000001", "a.pdf"}, Action::bad,
         "--wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o 1000000001"},
        {{"--wait", "99999999999999999999", "a.pdf"}, Action::bad,
         "--wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o 99999999999999999999"},
        {{"--wait=\x9b" "2J", "a.pdf"}, Action::bad,
         "--wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o \\x9b2J"},
        {{"--name", "", "a.pdf"}, Action::bad, "--name n\u00e3o pode ser vazio"},
        {{"--name=", "a.pdf"}, Action::bad, "--name n\u00e3o pode ser vazio"},
        {{"--name", sixtyThree + "x", "a.pdf"}, Action::bad,
         "--name aceita at\u00e9 63 bytes em UTF-8, e este tem 64"},
        {{"--name", "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac"
                    "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u00e9", "a.pdf"},
         Action::bad, "--name aceita at\u00e9 63 bytes em UTF-8, e este tem 65"},
        // Control characters are refused and never echoed: C0, DEL, C1 such as the 8-bit CSI.
        {{"--name", "PC\x1b]0;x\x07", "a.pdf"}, Action::bad,
         "--name n\u00e3o pode ter caracteres de controle"},
        {{"--name", "PC\nfalso", "a.pdf"}, Action::bad,
         "--name n\u00e3o pode ter caracteres de controle"},
        {{"--name", "PC\x7f", "a.pdf"}, Action::bad,
         "--name n\u00e3o pode ter caracteres de controle"},
        {{"--name", "PC\u009b2J", "a.pdf"}, Action::bad,
         "--name n\u00e3o pode ter caracteres de controle"},
        {{"--name", "PC\xff", "a.pdf"}, Action::bad, "--name precisa ser texto em UTF-8"},
        {{"--name", "PC\xc3", "a.pdf"}, Action::bad, "--name precisa ser texto em UTF-8"},
        // A stray C1 byte is not UTF-8 at all.
        {{"--name", "PC\x9b", "a.pdf"}, Action::bad, "--name precisa ser texto em UTF-8"},
    };
    for (const Case& c : cases) {
        // The rows leave out the program's name, so it is put first here. The views borrow from
        // c.args, which outlives the call because the table lasts for the whole test.
        std::vector<std::string_view> argv = {"kelvaro-envio"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Added to each check, since one loop serves every row and a failure would otherwise not
        // tell which one it was.
        const std::string shown = ::testing::PrintToString(c.args);

        const Parsed p = parseArguments(argv);
        EXPECT_EQ(p.action, c.action) << shown;
        if (c.action == Action::bad) {
            EXPECT_EQ(problemText(p.problem), c.said) << shown;
        }
        // Both sides must be run: in a bad row `said` holds a sentence, not a name, and if the
        // parser gave another action the check above has already failed.
        if (c.action != Action::run || p.action != Action::run) continue;
        EXPECT_EQ(p.arguments.name, c.said) << shown;
        // Presence is compared first, and the count is read only when there is one, so a missing
        // wait is reported as a failure without reading an empty optional.
        EXPECT_EQ(p.arguments.wait.has_value(), c.wait != 0) << shown;
        if (p.arguments.wait) {
            EXPECT_EQ(p.arguments.wait->count(), c.wait) << shown;
        }
        EXPECT_EQ(p.arguments.files, c.files) << shown;
    }
}

}  // namespace
}  // namespace envio::console
