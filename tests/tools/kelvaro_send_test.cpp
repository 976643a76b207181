/*
 * Runs the sending tool against a FakePhone inside the test program and compares three things: the
 * result lines on standard output, the progress on standard error, and the requests the phone
 * received. The phone's handler reads a request, then writes an answer chosen by the test, which
 * the tool must show beside the file's name. Files come from a temporary Folder that is removed
 * with its test. The last test covers the command line and needs no phone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tools/process.hpp"
#include "transfer/destination.hpp"
#include "transfer/fake_phone.hpp"

namespace envio {
namespace {

using namespace std::chrono_literals;
using testing::kRoute;
using testing::kSession;
using testing::Process;

// Owns a directory named after the process id, so test programs running at the same time do not
// share one. The destructor deletes it with its contents, so it must outlive the tool that reads
// from it.
struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kelvaro-send-test-" + std::to_string(getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name, std::size_t size) {
        // The content is the name's first letter repeated, so a body tells which file it came
        // from: "a.pdf" with size 1000 holds 1000 times 'a'. The name must not be empty.
        std::ofstream(path / name, std::ios::binary) << std::string(size, name[0]);
        return (path / name).string();
    }
};

TEST(KelvaroSend, UploadsEachFileAndReportsEachResult) {
    // Both are declared before the phone and so outlive it, as its handler uses them by reference.
    // The mutex is needed because the handler does not run on the test's thread.
    std::mutex mutex;
    std::vector<testing::Captured> received;
    testing::FakePhone phone([&](net::Conn& conn) {
        testing::Captured c = testing::readRequest(conn);
        const auto at = c.head.find("X-File-Name: ");
        // "X-File-Name: " is 13 characters long, so the name starts at at + 13 and runs to the end
        // of that header line. Its length is the position of the CR less that start.
        const std::string name = c.head.substr(at + 13, c.head.find("\r\n", at) - at - 13);
        const std::string answer = "Recebido: " + name;
        // Kept before the answer goes: once the tool has it, the test may look.
        {
            std::lock_guard lock(mutex);
            received.push_back(std::move(c));
        }
        (void)conn.writeAll("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                      "\r\n\r\n" + answer);
    });
    Folder folder;
    // The sizes differ on purpose for the checks below, and .exe is absent from the --extensions
    // list given to the tool, so c.exe must be refused by the tool itself.
    const std::string a = folder.file("a.pdf", 1000), b = folder.file("b.pdf", 300000),
                      c = folder.file("c.exe", 10);

    Process tool({KELVARO_SEND, "--host", "127.0.0.1", "--port", std::to_string(phone.port()),
                  "--route", kRoute, "--session", kSession, "--extensions", ".pdf,.epub", a, b,
                  c});
    EXPECT_EQ(tool.line(), "a.pdf    Recebido: a.pdf");
    EXPECT_EQ(tool.line(), "b.pdf    Recebido: b.pdf");
    EXPECT_EQ(tool.line(), "c.exe    Formato incompatível com o destino.");
    EXPECT_EQ(tool.wait(), 1);  // not every file was sent

    // Standard error is no terminal here: plain progress lines, ending at 100 for each file.
    std::vector<std::string> progress;
    while (auto line = tool.errorLine(100ms)) progress.push_back(*line);
    ASSERT_FALSE(progress.empty());
    // The 1000 bytes of a.pdf are reported by a single line, so the very first one already stands
    // at 100.
    EXPECT_EQ(progress.front().rfind("100% a.pdf ", 0), 0u) << progress.front();
    EXPECT_EQ(progress.back().rfind("100% b.pdf ", 0), 0u) << progress.back();

    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 2u);  // the refused file opened no connection
    // Requests are kept in the order they came, which is the order of the files on the command
    // line: a.pdf is at 0 and b.pdf at 1.
    EXPECT_EQ(received[0].head.rfind("POST /" + kRoute + "/upload HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(received[0].head.find("X-Upload-Session: " + kSession + "\r\n"), std::string::npos);
    EXPECT_EQ(received[0].body, std::string(1000, 'a'));
    EXPECT_EQ(received[1].body, std::string(300000, 'b'));
}

// Names and answers are shown as the window's log shows them: a CR, a LF or an escape sequence
// in either can neither rewrite the terminal nor invent a result line.
TEST(KelvaroSend, EachFileOnOneLineWhateverThePhoneAnswers) {
    struct Case {
        std::string name, status, answer, line;
    };
    // Each control character becomes one space and the printable rest of an escape sequence stays.
    // So "ok\r\nb.pdf" is shown as "ok", two spaces, "b.pdf", and ESC "[2K" as a space and "[2K".
    // The third case has a line feed in the file's own name and a status other than 200, which
    // puts the code before the answer.
    const std::vector<Case> cases = {
        {"a.pdf", "200 OK", "ok\r\nb.pdf    Recebido: b.pdf",
         "a.pdf    ok  b.pdf    Recebido: b.pdf"},
        {"b.pdf", "200 OK", "\x1b[2K\x1b[1A\rc.pdf    Recebido",
         "b.pdf     [2K [1A c.pdf    Recebido"},
        {"c\nd.pdf", "500 Internal Server Error", "erro\n\x1b]0;x\x07\x7f",
         "c d.pdf    Envio recusado (500). erro  ]0;x  "},
    };
    std::atomic<std::size_t> next{0};
    testing::FakePhone phone([&](net::Conn& conn) {
        (void)testing::readRequest(conn);
        // Requests are matched to cases by arrival alone, which works because the files are passed
        // in the order of cases. The remainder keeps the index in range should a further request
        // come.
        const Case& c = cases[next++ % cases.size()];
        (void)conn.writeAll("HTTP/1.1 " + c.status + "\r\nContent-Length: " +
                            std::to_string(c.answer.size()) + "\r\n\r\n" + c.answer);
    });
    Folder folder;
    std::vector<std::string> args = {KELVARO_SEND, "--host", "127.0.0.1", "--port",
                                     std::to_string(phone.port()), "--route", kRoute,
                                     "--session", kSession};
    for (const Case& c : cases) args.push_back(folder.file(c.name, 10));

    Process tool(args);
    for (const Case& c : cases) EXPECT_EQ(tool.line(), c.line);
    // An answer that had managed to break its line would leave a fourth one to read here.
    EXPECT_FALSE(tool.line(200ms));
    // The file answered with 500 counts as not sent, so the whole run ends with 1.
    EXPECT_EQ(tool.wait(), 1);
}

TEST(KelvaroSend, HelpOnStandardOutputMistakesInOneLine) {
    const std::string usage = "usage: kelvaro-send --host H --port P --route R --session S "
                              "[--extensions LIST] [--max-bytes N] FILE...";
    const std::string invalid = "kelvaro-send: these values are not a valid destination";
    const std::vector<std::string> to = {"--host", "127.0.0.1", "--port", "80", "--route",
                                         kRoute, "--session", kSession};
    // Puts a complete, valid destination before the given arguments. An option repeated in them
    // comes later and is the one that counts: with({"--port=0", "x.pdf"}) holds both port 80 and
    // port 0, and the complaint is about 0.
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), to.begin(), to.end());
        return more;
    };
    // Status 2 stands for a mistake in the command line, reported on standard error, while 1 means
    // a file was not sent, reported as a result line on standard output. That is why "--v.pdf"
    // after "--" ends with 1. The upper limit of --max-bytes is the largest signed 64-bit number,
    // and an extension without its leading dot makes the destination invalid.
    testing::expectEndings(
        KELVARO_SEND,
        {
            {{"--help"}, 0, usage, ""},
            // Today's -h is the help, not a file.
            {with({"-h"}), 0, usage, ""},
            {{"--host", "127.0.0.1", "--help", "x.pdf"}, 0, usage, ""},
            {{"--version"}, 0, "kelvaro-send 1.0 (commit ", ""},
            {with({"--colour", "red", "x.pdf"}), 2, "", "kelvaro-send: unknown option --colour ("},
            {with({"x.pdf", "--verbose"}), 2, "", "kelvaro-send: unknown option --verbose ("},
            {with({"--", "--v.pdf"}), 1, "--v.pdf    ", ""},  // a file, which is missing
            {{"--host"}, 2, "", "kelvaro-send: --host needs a value ("},
            {{"--port", "80", "--route", kRoute, "--session", kSession, "x.pdf"}, 2, "",
             "kelvaro-send: --host is missing ("},
            {{"--host=127.0.0.1", "--route", kRoute, "--session", kSession, "x.pdf"}, 2, "",
             "kelvaro-send: --port is missing ("},
            {{"--host=127.0.0.1", "--port=80", "--session", kSession, "x.pdf"}, 2, "",
             "kelvaro-send: --route is missing ("},
            {{"--host=127.0.0.1", "--port=80", "--route", kRoute, "x.pdf"}, 2, "",
             "kelvaro-send: --session is missing ("},
            {with({}), 2, "", "kelvaro-send: no file given ("},
            {with({"--port", "eighty", "x.pdf"}), 2, "",
             "kelvaro-send: --port takes a number from 1 to 65535, not eighty ("},
            {with({"--port=0", "x.pdf"}), 2, "",
             "kelvaro-send: --port takes a number from 1 to 65535, not 0 ("},
            {with({"--route", "ABC", "x.pdf"}), 2, "", invalid},
            {with({"--max-bytes", "0", "x.pdf"}), 2, "",
             "kelvaro-send: --max-bytes takes a number from 1 to 9223372036854775807, not 0 ("},
            {with({"--extensions=pdf", "x.pdf"}), 2, "", invalid},
        });
}

}  // namespace
}  // namespace envio
