#include "main_linux/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envio::console {
namespace {

using Action = Parsed::Action;

struct Case {
    std::vector<std::string_view> args;  // after the program's name
    Action action;
    std::string name = {};
    long long wait = 0;  // 0: none
    std::vector<std::string> files = {};
};

TEST(Arguments, Table) {
    const std::vector<Case> cases = {
        {{"a.pdf"}, Action::run, "", 0, {"a.pdf"}},
        {{"--name", "Meu PC", "--wait", "2", "a.pdf", "b c.txt"},
         Action::run, "Meu PC", 2, {"a.pdf", "b c.txt"}},
        {{"a.pdf", "--wait", "1000000000", "b.pdf"}, Action::run, "", 1000000000, {"a.pdf", "b.pdf"}},
        // After "--" everything is a file, and a lone "-" is one too.
        {{"--", "--name", "-h"}, Action::run, "", 0, {"--name", "-h"}},
        {{"-"}, Action::run, "", 0, {"-"}},
        {{"--help"}, Action::help},
        {{"a.pdf", "-h"}, Action::help},
        {{}, Action::bad},
        {{"--name", "x"}, Action::bad},
        {{"--name"}, Action::bad},
        {{"--name", "", "a.pdf"}, Action::bad},
        {{"--wait"}, Action::bad},
        {{"--wait", "0", "a.pdf"}, Action::bad},
        {{"--wait", "-1", "a.pdf"}, Action::bad},
        {{"--wait", "2s", "a.pdf"}, Action::bad},
        {{"--wait", " 2", "a.pdf"}, Action::bad},
        {{"--wait", "1000000001", "a.pdf"}, Action::bad},
        {{"--wait", "99999999999999999999", "a.pdf"}, Action::bad},
        {{"--port", "80", "a.pdf"}, Action::bad},
        {{"--name=x", "a.pdf"}, Action::bad},
        // An option is not taken for a value.
        {{"--wait", "--name", "x", "a.pdf"}, Action::bad},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> argv = {"kelvaro-envio"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (auto a : c.args) shown.append("[").append(a).append("]");

        const Parsed p = parseArguments(argv);
        EXPECT_EQ(p.action, c.action) << shown;
        if (c.action == Action::bad) {
            EXPECT_FALSE(p.problem.empty()) << shown;
            EXPECT_EQ(p.problem.find('\n'), std::string::npos) << shown;
        }
        if (c.action != Action::run || p.action != Action::run) continue;
        EXPECT_EQ(p.arguments.name, c.name) << shown;
        EXPECT_EQ(p.arguments.wait.has_value(), c.wait != 0) << shown;
        if (p.arguments.wait) {
            EXPECT_EQ(p.arguments.wait->count(), c.wait) << shown;
        }
        EXPECT_EQ(p.arguments.files, c.files) << shown;
    }
}

}  // namespace
}  // namespace envio::console
