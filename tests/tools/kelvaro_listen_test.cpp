/*
 * Plays the phone against the listening tool over real loopback connections and compares the JSON
 * lines the tool prints. Each connection test starts the tool without a port, learns the port from
 * its first output line, then dials it and sends lines of its own. Output is read strictly in
 * order, so a line left unread would shift each later comparison. The last test covers the command
 * line alone.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/socket.hpp"
#include "tools/process.hpp"
#include "transfer/destination.hpp"

namespace envio {
namespace {

using namespace std::chrono_literals;
using testing::Process;

// A failed connection is recorded as a test failure here and comes back as null, so callers check
// the pointer before they use it.
std::shared_ptr<net::Conn> dial(std::uint16_t port) {
    auto c = net::connect4("127.0.0.1", port, net::Clock::now() + 5s);
    EXPECT_TRUE(c) << c.error().text;
    return c ? *c : nullptr;
}

// Everything the tool writes on a connection until it closes it.
std::string untilClosed(net::Conn& conn) {
    // One deadline covers the whole loop, not each read. A failed read ends it just as a close
    // does, with whatever had arrived by then.
    conn.setDeadline(net::Clock::now() + 5s);
    std::string all;
    char buffer[64];
    for (;;) {
        auto got = conn.read(buffer);
        if (!got || *got == 0) return all;
        all.append(buffer, *got);
    }
}

TEST(KelvaroListen, PrintsEachDeliveryAsJson) {
    Process tool({KELVARO_LISTEN});
    ASSERT_TRUE(tool.started());
    const auto first = tool.line();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rfind("listening on 0.0.0.0:", 0), 0u) << *first;
    const auto port = static_cast<std::uint16_t>(std::stoi(first->substr(21)));

    auto phone = dial(port);
    ASSERT_TRUE(phone);
    // The greeting is taken off the stream here, because untilClosed must later find nothing more
    // on this connection.
    char greeting[3];
    ASSERT_TRUE(phone->read(greeting));
    ASSERT_TRUE(phone->writeAll(R"({"Version":1,"Type":"idle","Device":"Tom \"&\" Jerry\u0001"})" "\n"));
    const std::string idle = tool.line().value_or("");
    // The line is checked in two pieces, since the phone's own port, which stands between them,
    // differs from run to run. The escapes in Device are sent as JSON escapes and must be printed
    // as escapes again.
    EXPECT_NE(idle.find(R"("event":"target","peer":"127.0.0.1:)"), std::string::npos) << idle;
    EXPECT_NE(idle.find(R"(,"Version":1,"Port":0,"Type":"idle","Device":"Tom \"&\" Jerry\u0001","Name":"","Extensions":"","Route":"","Session":"","MaxBytes":0})"),
              std::string::npos)
        << idle;

    ASSERT_TRUE(phone->writeAll(
        testing::destinationLine({.device = "Pixel", .extensions = ".pdf", .maxBytes = 100}) +
        "\n"));
    // Port, Name, Route and Session were not set above, so the values expected for them are those
    // destinationLine fills in.
    const auto target = tool.line();
    ASSERT_TRUE(target);
    EXPECT_NE(target->find(R"(,"Version":1,"Port":8080,"Type":"target","Device":"Pixel","Name":"Livros","Extensions":".pdf","Route":"0123abcd-0000-4000-8000-00000000beef","Session":"fedcba98-7654-4321-8000-0123456789ab","MaxBytes":100})"),
              std::string::npos)
        << *target;
    // Only a destination has a send that reaches it.
    EXPECT_EQ(tool.errorLine(), "kelvaro-send --host 127.0.0.1 --port 8080 --route " + testing::kRoute +
                                    " --session " + testing::kSession +
                                    " --extensions .pdf --max-bytes 100");

    // A second phone meanwhile gets nothing and is closed; the first goes on.
    auto second = dial(port);
    ASSERT_TRUE(second);
    EXPECT_EQ(untilClosed(*second), "");

    // A bad line ends the connection; why, and then the end, are printed.
    ASSERT_TRUE(phone->writeAll("{\"Version\":1.0}\n"));
    EXPECT_EQ(untilClosed(*phone), "");
    // The offset counts from zero: in {"Version":1.0} the digit 1 is byte 11 and the point, the
    // first byte refused, is byte 12.
    EXPECT_EQ(tool.line(),
              R"({"event":"refused","reason":"an integer takes no fraction and no exponent",)"
              R"("offset":12})");
    EXPECT_EQ(tool.line(), R"({"event":"none"})");

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 0);
}

// A connection the tool has greeted. One made while the last is still closing is turned away
// without a byte, so it is made again.
std::shared_ptr<net::Conn> greeted(std::uint16_t port) {
    // Up to 100 attempts with 10 ms between them give the tool about a second or more to finish
    // with the connection before. A failed dial is not retried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto conn = dial(port);
        if (!conn) return nullptr;
        conn->setDeadline(net::Clock::now() + 5s);
        std::string got;
        char buffer[3];
        while (got.size() < 3) {
            // A read may return fewer bytes than asked for, so the three are gathered piece by
            // piece. Asking only for what is still lacking keeps the loop from taking anything
            // beyond the greeting.
            auto n = conn->read(std::span(buffer).first(3 - got.size()));
            if (!n || *n == 0) break;
            got.append(buffer, *n);
        }
        if (got == "OK\n") return conn;
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

TEST(KelvaroListen, PrintsWhyALineIsRefused) {
    Process tool({KELVARO_LISTEN});
    ASSERT_TRUE(tool.started());
    const auto first = tool.line();
    ASSERT_TRUE(first);
    const auto port = static_cast<std::uint16_t>(std::stoi(first->substr(21)));

    // The first line is 17 bytes before its line feed, and the open string is reported there, at
    // offset 17. The second is sound JSON with a wrong value, so it has a reason but no offset.
    // The third sends 4096 bytes without a line feed, one more than the 4095 within which it must
    // come.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"Device\":\"Pixel}\n",
         R"({"event":"refused","reason":"the line ends inside a string","offset":17})"},
        {R"({"Version":1,"Type":"Idle","Device":"Pixel"})" "\n",
         R"({"event":"refused","reason":"Type must be \"idle\" or \"target\""})"},
        {std::string(4096, ' '),
         R"({"event":"refused","reason":"no line feed within 4095 bytes","offset":4095})"},
    };
    for (const auto& [sent, printed] : cases) {
        auto phone = greeted(port);
        ASSERT_TRUE(phone);
        ASSERT_TRUE(phone->writeAll(sent));
        EXPECT_EQ(untilClosed(*phone), "");
        EXPECT_EQ(tool.line(), printed);
        // Reading this line too leaves the output empty for the next case, whose first line must
        // be its own refusal.
        EXPECT_EQ(tool.line(), R"({"event":"none"})");
    }
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 0);
}

TEST(KelvaroListen, HelpOnStandardOutputMistakesInOneLine) {
    const std::string usage = "usage: kelvaro-listen [--port N]";
    // Port 0 is accepted here, unlike in the sending tool, and the listening line then tells the
    // real port. After "--" even "--port" counts as a plain argument, and "12x" is refused whole
    // rather than read as 12.
    testing::expectEndings(
        KELVARO_LISTEN,
        {
            {{"--help"}, 0, usage, ""},
            {{"-h"}, 0, usage, ""},
            {{"--port", "0", "--help"}, 0, usage, ""},
            {{"--version"}, 0, "kelvaro-listen 1.0 (commit ", ""},
            {{"--verbose"}, 2, "", "kelvaro-listen: unknown option --verbose ("},
            {{"-v"}, 2, "", "kelvaro-listen: unknown option -v ("},
            {{"4242"}, 2, "", "kelvaro-listen: unexpected argument 4242 ("},
            {{"--", "--port"}, 2, "", "kelvaro-listen: unexpected argument --port ("},
            {{"--port"}, 2, "", "kelvaro-listen: --port needs a value ("},
            {{"--version=2"}, 2, "", "kelvaro-listen: --version takes no value ("},
            {{"--port", "70000"}, 2, "",
             "kelvaro-listen: --port takes a number from 0 to 65535, not 70000 ("},
            {{"--port=12x"}, 2, "",
             "kelvaro-listen: --port takes a number from 0 to 65535, not 12x ("},
        });
}

}  // namespace
}  // namespace envio
