// kelvaro-envio as a user runs it: in one network namespace, with the phone simulator in another
// that finds it by DNS-SD, connects and offers what each case needs. Root only.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dnssd/netns.hpp"
#include "tools/process.hpp"
#include "ui/texts.hpp"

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

    // The program in the computer's namespace, as `user` when one is given.
    std::vector<std::string> command(std::vector<std::string> args, const std::string& user = {},
                                     const std::string& ns = {}) const {
        std::vector<std::string> front = {"ip", "netns", "exec", ns.empty() ? link.responder : ns};
        if (!user.empty())
            front.insert(front.end(), {"setpriv", "--reuid=" + user, "--regid=" + user,
                                       "--clear-groups"});
        front.push_back(KELVARO_ENVIO);
        args.insert(args.begin(), front.begin(), front.end());
        return args;
    }
    Process program(std::vector<std::string> args, const std::string& ns = {}) const {
        return Process(command(std::move(args), {}, ns));
    }
};

// The first line: "Anunciando "Linux 1234" na porta 43219; escolha-o no Android.", with the
// label drawn as "Linux" and four digits unless one was given. Gives the label.
std::string announcedLabel(Process& program, const std::string& given = {}) {
    const std::string line = program.errorLine(10s).value_or("<none>");
    const std::regex announced(std::string(ui::kAnnouncing) +
                               (given.empty() ? "(Linux [0-9]{4})" : "(" + given + ")") +
                               std::string(ui::kAnnouncingOnPort) + "[0-9]+" +
                               std::string(ui::kAnnouncingChooseIt));
    std::smatch m;
    if (!std::regex_match(line, m, announced)) {
        ADD_FAILURE() << "first line: " << line;
        return {};
    }
    return m[1];
}

// What is left of a stream, each line with its line feed.
std::string rest(Process& program, bool errors) {
    std::string text;
    while (auto line = errors ? program.errorLine(30s) : program.line(30s)) text += *line + "\n";
    return text;
}

// Standard error without the progress lines, whose figures follow the clock; how many there were.
std::string withoutProgress(const std::string& text, int& lines) {
    static const std::regex progress("[0-9]+%    .*faltam .*");
    std::string kept;
    std::istringstream in(text);
    lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, progress)) ++lines;
        else kept += line + "\n";
    }
    return kept;
}

// What the program prints of the simulator's records, as the window's status lines read them.
const std::string kConnected = "Conectado a Telefone de teste; abra uma biblioteca no Android.";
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
    EXPECT_EQ(program.errorLine(), kConnected);
    road.tell("target");
    // Standard output has the results alone, so that it can be kept as a record.
    EXPECT_EQ(rest(program, false), "livro.pdf    Recebido: livro.pdf\n" + kAccented +
                                        "    Recebido: " + kAccented +
                                        "\nfoto.png    Formato incompat\u00edvel com o destino.\n");
    int progress = 0;
    EXPECT_EQ(withoutProgress(rest(program, true), progress),
              kDestination + "\n" + kBooks + "\n2 de 3 arquivos enviados.\n");
    EXPECT_GE(progress, 2);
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
    EXPECT_EQ(program.errorLine(), kDestination);
    EXPECT_EQ(program.errorLine(), kBooks);
    ASSERT_TRUE(road.phoneSays("receiving lento.pdf")) << road.phoneLog;

    // Standard error is no terminal here: plain lines, with the file's own size in the limit
    // line's unit.
    const auto progress = program.errorLine();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->rfind("0%    1 de 2    lento.pdf    ", 0), 0u) << *progress;
    EXPECT_NE(progress->find(" de 1,9 MB    faltam "), std::string::npos) << *progress;

    road.tell("idle");
    EXPECT_EQ(rest(program, false), "lento.pdf    Envio interrompido.\n");
    int lines = 0;
    EXPECT_EQ(withoutProgress(rest(program, true), lines),
              kConnected + "\n0 de 2 arquivos enviados.\n");
    EXPECT_EQ(program.wait(), 1);
    EXPECT_TRUE(road.phoneSays("aborted lento.pdf")) << road.phoneLog;
    EXPECT_TRUE(road.phoneSays("gone " + label)) << road.phoneLog;
    EXPECT_EQ(road.phoneLog.find("depois.pdf"), std::string::npos) << road.phoneLog;
}

// Each stop signal, while the program waits for a phone and during an upload: the goodbye goes
// out, the file in flight gets the window's line for it, standard error says how many files
// were not sent, and the status is 128 and the signal's number, as shells report it.
TEST(KelvaroEnvio, EachSignalSaysGoodbyeAndWhatWasNotSent) {
    SKIP_WITHOUT_NAMESPACES();
    const std::string announced =
        "Anunciando \"Meu PC\" na porta PORT; escolha-o no Android.\n";
    struct Case {
        int signal;
        bool uploading;
        std::string out, err;
    };
    const std::string interrupted = "lento.pdf    Envio interrompido.\n";
    const std::string offered = kDestination + "\n" + kBooks + "\n";
    const std::string notSent = "Interrompido: 2 de 2 arquivos n\u00e3o enviados.\n";
    const std::vector<Case> cases = {
        {SIGINT, false, "", announced + notSent},
        {SIGQUIT, false, "", announced + notSent},
        {SIGINT, true, interrupted, announced + offered + notSent},
        {SIGTERM, true, interrupted, announced + offered + notSent},
        {SIGHUP, true, interrupted, announced + offered + notSent},
        {SIGQUIT, true, interrupted, announced + offered + notSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.uploading ? ", uploading" : ""));
        Road road;
        ASSERT_TRUE(road.link.ready);
        road.sample("lento.pdf", 2'000'000);
        road.sample("depois.pdf", 1000);
        road.tell("slow 200");
        road.startPhone();
        Process program =
            road.program({"--name", "Meu PC", road.path("lento.pdf"), road.path("depois.pdf")});
        const auto first = program.errorLine(10s).value_or("<none>");
        ASSERT_TRUE(road.phoneSays("found Meu PC", 20s)) << road.phoneLog;
        ASSERT_TRUE(road.phoneSays("greeting OK")) << road.phoneLog;
        if (c.uploading) {
            road.tell("target");
            ASSERT_TRUE(road.phoneSays("receiving lento.pdf")) << road.phoneLog;
        }

        program.signal(c.signal);
        EXPECT_EQ(rest(program, false), c.out);
        int progress = 0;
        const std::string err = std::regex_replace(first, std::regex("porta [0-9]+"),
                                                   "porta PORT") + "\n" + rest(program, true);
        EXPECT_EQ(withoutProgress(err, progress), c.err);
        EXPECT_EQ(program.wait(), 128 + c.signal);
        EXPECT_TRUE(road.phoneSays("gone Meu PC")) << road.phoneLog;
        if (c.uploading) {
            EXPECT_TRUE(road.phoneSays("aborted lento.pdf")) << road.phoneLog;
        }
        EXPECT_EQ(road.phoneLog.find("depois.pdf"), std::string::npos) << road.phoneLog;
    }
}

// A second signal ends the program at once, whatever the first is still waiting for: here a
// reader of standard error that has stopped reading, after the goodbye has gone out.
TEST(KelvaroEnvio, ASecondSignalEndsItAtOnce) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    road.sample("livro.pdf", 1000);
    road.startPhone();
    Process program = road.program({"--name", "Meu PC", road.path("livro.pdf")});
    announcedLabel(program, "Meu PC");
    ASSERT_TRUE(road.phoneSays("found Meu PC", 20s)) << road.phoneLog;

    // The pipe filled through a description of its own, so that the program's stays blocking.
    const std::string pipe = "/proc/" + std::to_string(program.pid()) + "/fd/2";
    const int filler = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, '.');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);

    program.signal(SIGTERM);
    EXPECT_TRUE(road.phoneSays("gone Meu PC")) << road.phoneLog;
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(10s), 128 + SIGINT);
}

// The end of the wait, and whether a phone came at all.
TEST(KelvaroEnvio, WithoutADestinationItGivesUpAfterTheWait) {
    SKIP_WITHOUT_NAMESPACES();
    struct Case {
        bool phone;
        std::string wait;
        std::string err;
    };
    const std::vector<Case> cases = {
        {false, "2", "Nenhum destino em 2 s; nenhum celular se conectou.\n"},
        {true, "12",
         kConnected +
             "\nNenhum destino em 12 s; o celular se conectou, mas nenhuma biblioteca foi "
             "aberta.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Road road;
        ASSERT_TRUE(road.link.ready);
        road.sample("livro.pdf", 1000);
        if (c.phone) road.startPhone();
        Process program = road.program({"--wait", c.wait, road.path("livro.pdf")});
        const std::string label = announcedLabel(program);
        if (c.phone) {
            ASSERT_TRUE(road.phoneSays("greeting OK", 20s)) << road.phoneLog;
            road.tell("idle");
        }
        EXPECT_EQ(rest(program, true), c.err);
        EXPECT_EQ(rest(program, false), "");
        EXPECT_EQ(program.wait(), 3);
        if (c.phone) {
            EXPECT_TRUE(road.phoneSays("gone " + label)) << road.phoneLog;
        }
    }
}

// Every path is looked at before anything is announced: each bad one gets its line, and the
// program ends with status 2 at once, with no phone around to wait for.
TEST(KelvaroEnvio, BadPathsAreRefusedBeforeAnythingIsAnnounced) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    road.sample("livro.pdf", 1000);
    road.sample("segredo.pdf", 1000);
    std::filesystem::permissions(road.path("segredo.pdf"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
    std::filesystem::create_directory(road.path("pasta"));
    const std::string p = road.path("");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string user;  // who runs it; root reads any file
    };
    const std::vector<Case> cases = {
        {{p + "nada.pdf"}, "kelvaro-envio: " + p + "nada.pdf: arquivo n\u00e3o encontrado.\n", ""},
        {{p + "livro.pdf", p + "*.xyz", p + "pasta"},
         "kelvaro-envio: " + p + "*.xyz: nenhum arquivo corresponde a este padr\u00e3o.\n"
         "kelvaro-envio: " + p + "pasta: \u00e9 uma pasta, n\u00e3o um arquivo.\n", ""},
        {{"--wait", "5", p + "segredo.pdf", p + "livro.pdf"},
         "kelvaro-envio: " + p + "segredo.pdf: n\u00e3o pode ser lido.\n", "65534"},
        // A name is printed as every other: without its control bytes.
        {{p + "a\x1b[2J\xc2\x9b" "b.pdf"},
         "kelvaro-envio: " + p + "a [2J b.pdf: arquivo n\u00e3o encontrado.\n", ""},
    };
    for (const Case& c : cases) {
        Process program(road.command(c.args, c.user));
        EXPECT_EQ(rest(program, true), c.err);
        EXPECT_EQ(rest(program, false), "");
        EXPECT_EQ(program.wait(10s), 2) << c.err;
    }
}

// With only loopback there is nothing to announce on: the error box's text, and status 1.
TEST(KelvaroEnvio, AStartUpFailureGivesTheErrorBoxText) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    road.sample("livro.pdf", 1000);
    Process program = road.program({road.path("livro.pdf")}, road.link.lonely);
    EXPECT_EQ(program.errorLine(),
              "kelvaro-envio: N\u00e3o foi poss\u00edvel anunciar o computador na rede local. "
              "Could not determine host IP addresses");
    EXPECT_EQ(program.line(), std::nullopt);
    EXPECT_EQ(program.wait(), 1);
}

// A terminal, as a user's: the program as its session's leader, so that a typed Ctrl-C is a
// SIGINT to it; both streams on one screen of the given width.
class Terminal {
public:
    Terminal(const std::vector<std::string>& args, unsigned short columns) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const winsize size{24, columns, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
        const std::string slave = ptsname(master_);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(126);
            for (int i = 0; i < 3; ++i) dup2(fd, i);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // What the screen got until it holds `text`, or until `limit`.
    std::string until(const std::string& text, std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{master_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            screen_.append(chunk, static_cast<std::size_t>(n));
        }
        return screen_;
    }
    void type(std::string_view keys) { (void)!write(master_, keys.data(), keys.size()); }
    int wait() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

// Ctrl-C while it waits for a phone: the terminal's echo of it is cleared, so that the last
// line and the prompt that follows start afresh.
TEST(KelvaroEnvio, CtrlCOnATerminalLeavesAFreshLine) {
    SKIP_WITHOUT_NAMESPACES();
    Road road;
    ASSERT_TRUE(road.link.ready);
    road.sample("livro.pdf", 1000);
    road.startPhone();
    Terminal terminal(road.command({"--name", "Meu PC", road.path("livro.pdf")}), 60);
    terminal.until("Android.\r\n");
    ASSERT_TRUE(road.phoneSays("greeting OK", 20s)) << road.phoneLog;
    terminal.type("\x03");
    const std::string end = "Interrompido: 1 de 1 arquivo n\u00e3o enviado.\r\n";
    const std::string screen =
        std::regex_replace(terminal.until(end), std::regex("porta [0-9]+"), "porta PORT");
    EXPECT_EQ(screen,
              "Anunciando \"Meu PC\" na porta PORT; escolha-o no Android.\r\n^C\r\x1b[K" + end);
    EXPECT_EQ(terminal.wait(), 128 + SIGINT);
    EXPECT_TRUE(road.phoneSays("gone Meu PC")) << road.phoneLog;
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
