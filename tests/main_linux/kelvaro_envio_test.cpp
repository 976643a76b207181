// kelvaro-envio as a user runs it: in one network namespace, with the phone simulator in another
// that finds it by DNS-SD, connects and offers what each case needs. Root only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dnssd/netns.hpp"
#include "tools/process.hpp"

namespace envio {
namespace {

using namespace std::chrono_literals;
using testing::Process;

// The computer's and the phone's namespaces, a folder for samples and what the phone receives,
// and the simulator, steered through its commands file.
struct Road {
    testing::Link link;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("envio-road-" + std::to_string(getpid()));
    std::unique_ptr<Process> phone;
    std::string phoneLog;

    Road() { std::filesystem::create_directories(dir / "samples"); }
    ~Road() { std::filesystem::remove_all(dir); }

    // Contents differ byte by byte, so that a reordered or truncated body shows.
    std::string sample(const std::string& name, std::size_t size) {
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 + i / 4093);
        std::ofstream(dir / "samples" / name, std::ios::binary) << body;
        return body;
    }
    std::string path(const std::string& name) const { return (dir / "samples" / name).string(); }
    std::string received(const std::string& name) const {
        std::ifstream in(dir / "received" / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void startPhone() {
        std::ofstream(dir / "commands", std::ios::app);
        phone = std::make_unique<Process>(std::vector<std::string>{
            "ip", "netns", "exec", link.peer, "/usr/bin/python3", ENVIO_PHONE_SCRIPT, "--no-offer",
            "--wait", "30", "--out", (dir / "received").string(), "--commands",
            (dir / "commands").string()});
    }
    void tell(const std::string& command) {
        std::ofstream(dir / "commands", std::ios::app) << command << "\n";
    }
    // Whether the simulator prints a line holding `text` within `limit`.
    bool phoneSays(const std::string& text, std::chrono::milliseconds limit = 15s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        if (phoneLog.find(text) != std::string::npos) return true;
        while (std::chrono::steady_clock::now() < until) {
            const auto line = phone->line(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            if (!line) return false;
            phoneLog += *line + "\n";
            if (line->find(text) != std::string::npos) return true;
        }
        return false;
    }

    Process program(std::vector<std::string> args, const std::string& ns = {}) const {
        args.insert(args.begin(), {"ip", "netns", "exec", ns.empty() ? link.responder : ns,
                                   KELVARO_ENVIO});
        return Process(std::move(args));
    }
};

// The first line: the label the phone lists, drawn as "Linux" and four digits.
std::string announcedLabel(Process& program) {
    const std::string line = program.line(10s).value_or("<none>");
    const std::string start = "announcing \"Linux ";
    const std::string end = "; choose it on the phone";
    const std::size_t port = line.find("\" on port ");
    const bool ok = line.rfind(start, 0) == 0 && port == start.size() + 4 &&
                    line.find_first_not_of("0123456789", start.size()) == port &&
                    line.size() > port + 10 + end.size() &&
                    line.compare(line.size() - end.size(), end.size(), end) == 0;
    if (!ok) {
        ADD_FAILURE() << "first line: " << line;
        return {};
    }
    return line.substr(start.size() - 6, 10);
}

// What the program prints of the simulator's records, as the window's status lines read them.
const std::string kConnected = "connected to Telefone de teste; open a library on the phone";
const std::string kDestination = "Telefone de teste   \u2192   Livros";
const std::string kBooks = "PDF \u00b7 EPUB \u00b7 TXT    |    At\u00e9 100 MB por arquivo";
const std::string kAccented = "Relat\u00f3rio 1+1 & 50%.txt";

#define SKIP_WITHOUT_NAMESPACES()                                             \
    if (auto why = testing::whyNoNamespaces(); !why.empty()) GTEST_SKIP() << why

TEST(KelvaroEnvio, SendsTwoFilesByteForByteRefusesTheThirdAndSaysGoodbye) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    const std::string book = road.sample("livro.pdf", 3'000'000);
    const std::string notes = road.sample(kAccented, 1000);
    road.sample("foto.png", 100);

    road.startPhone();
    Process program = road.program({road.path("livro.pdf"), road.path(kAccented), road.path("foto.png")});
    const std::string label = announcedLabel(program);
    ASSERT_TRUE(road.phoneSays("found " + label, 20s)) << road.phoneLog;
    ASSERT_TRUE(road.phoneSays("greeting OK")) << road.phoneLog;

    road.tell("idle");
    EXPECT_EQ(program.line(), kConnected);
    road.tell("target");
    for (const std::string& expected :
         {kDestination, kBooks, std::string("livro.pdf    Recebido: livro.pdf"),
          kAccented + "    Recebido: " + kAccented,
          std::string("foto.png    Formato incompat\u00edvel com o destino.")})
        EXPECT_EQ(program.line(30s), expected);
    EXPECT_EQ(program.line(), std::nullopt);
    EXPECT_EQ(program.wait(), 1);

    EXPECT_TRUE(road.phoneSays("gone " + label)) << road.phoneLog;
    EXPECT_TRUE(road.received("livro.pdf") == book);
    EXPECT_TRUE(road.received(kAccented) == notes);
    // Refused by the program itself: the phone never hears of it.
    EXPECT_EQ(road.phoneLog.find("foto.png"), std::string::npos) << road.phoneLog;
}

TEST(KelvaroEnvio, AnIdleLineDuringTheFirstFileStopsTheBatch) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    road.sample("lento.pdf", 2'000'000);  // about 10 s at 200 kB/s
    road.sample("depois.pdf", 1000);

    road.tell("slow 200");
    road.startPhone();
    Process program = road.program({road.path("lento.pdf"), road.path("depois.pdf")});
    const std::string label = announcedLabel(program);
    ASSERT_TRUE(road.phoneSays("greeting OK", 20s)) << road.phoneLog;
    road.tell("target");
    EXPECT_EQ(program.line(), kDestination);
    EXPECT_EQ(program.line(), kBooks);
    ASSERT_TRUE(road.phoneSays("receiving lento.pdf")) << road.phoneLog;

    // Standard error is no terminal here: plain lines, with the file's own size.
    const auto progress = program.errorLine();
    ASSERT_TRUE(progress);
    EXPECT_NE(progress->find("1 de 2    lento.pdf    "), std::string::npos) << *progress;
    EXPECT_NE(progress->find(" of 2.0 MB    "), std::string::npos) << *progress;

    road.tell("idle");
    EXPECT_EQ(program.line(), kConnected);
    EXPECT_EQ(program.line(), "lento.pdf    Envio interrompido.");
    EXPECT_EQ(program.line(), std::nullopt);
    EXPECT_EQ(program.wait(), 1);
    EXPECT_TRUE(road.phoneSays("aborted lento.pdf")) << road.phoneLog;
    EXPECT_TRUE(road.phoneSays("gone " + label)) << road.phoneLog;
    EXPECT_EQ(road.phoneLog.find("depois.pdf"), std::string::npos) << road.phoneLog;
}

// Ctrl-C and SIGTERM during an upload: the batch is cancelled, the goodbye goes out and the
// program ends at once.
TEST(KelvaroEnvio, ASignalCancelsTheBatchAndSaysGoodbye) {
    SKIP_WITHOUT_NAMESPACES();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Road road;
        ASSERT_TRUE(road.link.ready);
        road.sample("lento.pdf", 2'000'000);
        road.tell("slow 200");
        road.startPhone();
        Process program = road.program({"--name", "Meu PC", road.path("lento.pdf")});
        const auto first = program.line(10s);
        ASSERT_TRUE(first && first->rfind("announcing \"Meu PC\" on port ", 0) == 0)
            << first.value_or("<none>");
        ASSERT_TRUE(road.phoneSays("found Meu PC", 20s)) << road.phoneLog;
        ASSERT_TRUE(road.phoneSays("greeting OK")) << road.phoneLog;
        road.tell("target");
        ASSERT_TRUE(road.phoneSays("receiving lento.pdf")) << road.phoneLog;

        const auto signalled = std::chrono::steady_clock::now();
        program.signal(signal);
        EXPECT_EQ(program.wait(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
        EXPECT_TRUE(road.phoneSays("gone Meu PC")) << road.phoneLog;
        EXPECT_TRUE(road.phoneSays("aborted lento.pdf")) << road.phoneLog;
    }
}

TEST(KelvaroEnvio, WithoutAPhoneItGivesUpAfterTheWait) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    road.sample("livro.pdf", 1000);
    const auto start = std::chrono::steady_clock::now();
    Process program = road.program({"--wait", "2", road.path("livro.pdf")});
    EXPECT_FALSE(announcedLabel(program).empty());
    EXPECT_EQ(program.line(10s), std::nullopt);
    EXPECT_EQ(program.wait(), 3);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 6s);
}

// With only loopback there is nothing to announce on: the error box's text, and status 1.
TEST(KelvaroEnvio, AStartUpFailureGivesTheErrorBoxText) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    Process program = road.program({road.path("livro.pdf")}, road.link.lonely);
    EXPECT_EQ(program.errorLine(),
              "kelvaro-envio: N\u00e3o foi poss\u00edvel anunciar o computador na rede local. "
              "Could not determine host IP addresses");
    EXPECT_EQ(program.line(), std::nullopt);
    EXPECT_EQ(program.wait(), 1);
}

// None of these announces anything: each ends before the responder starts.
TEST(KelvaroEnvio, HelpVersionAndBadArguments) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string firstLine;  // on standard output for 0, else on standard error
    };
    const std::string usage = "uso: kelvaro-envio [--name NOME] [--wait SEGUNDOS] ARQUIVO...";
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage},
        {{"a.pdf", "-h"}, 0, usage},
        {{"--version"}, 0, "kelvaro-envio 1.0, commit "},
        {{}, 2, "kelvaro-envio: nenhum arquivo indicado"},
        {{"--wait=0", "a.pdf"}, 2,
         "kelvaro-envio: --wait aceita segundos inteiros de 1 a 1000000000, n\u00e3o 0"},
        {{"--port", "80", "a.pdf"}, 2, "kelvaro-envio: op\u00e7\u00e3o desconhecida: --port"},
        {{"--name", std::string(64, 'x'), "a.pdf"}, 2,
         "kelvaro-envio: --name aceita at\u00e9 63 bytes em UTF-8, e este tem 64"},
        {{"--name", "PC\x1b]0;x\x07", "a.pdf"}, 2,
         "kelvaro-envio: --name n\u00e3o pode ter caracteres de controle"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {KELVARO_ENVIO};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process program(argv);
        const std::string why = ::testing::PrintToString(c.args);
        if (c.status == 0) {
            EXPECT_EQ(program.line().value_or("<none>").rfind(c.firstLine, 0), 0u) << why;
            EXPECT_EQ(program.errorLine(200ms), std::nullopt) << why;
        } else {
            EXPECT_EQ(program.errorLine(), c.firstLine) << why;
            EXPECT_EQ(program.errorLine(), usage) << why;
            EXPECT_EQ(program.errorLine(200ms), std::nullopt) << why;
            EXPECT_EQ(program.line(200ms), std::nullopt) << why;
        }
        EXPECT_EQ(program.wait(), c.status) << why;
    }
}

}  // namespace
}  // namespace envio
