#include "main_linux/console.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transfer/destination.hpp"
#include "ui/texts.hpp"

namespace envio::console {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

Figures figures(std::int64_t taken, std::int64_t total, double seconds,
                std::string name = "livro.pdf") {
    return {{taken, total}, seconds, 2, 3, std::move(name)};
}

TEST(Console, ProgressLine) {
    struct Case {
        Figures figures;
        bool bar;
        std::string line;
    };
    const std::vector<Case> cases = {
        {figures(9 * kMiB / 2, 10 * kMiB, 1.5), false,
         "45%    2 de 3    livro.pdf    3,0 MB/s    4,5 de 10,0 MB    faltam 0:02"},
        {figures(9 * kMiB / 2, 10 * kMiB, 1.5), true,
         "[#########           ] 45%    2 de 3    livro.pdf    3,0 MB/s    4,5 de 10,0 MB    "
         "faltam 0:02"},
        // Nothing sent yet: no rate, so no time left either.
        {figures(0, 10 * kMiB, 0), true,
         "[                    ] 0%    2 de 3    livro.pdf    0,0 MB/s    0,0 de 10,0 MB    "
         "faltam --:--"},
        {figures(10 * kMiB, 10 * kMiB, 2), true,
         "[####################] 100%    2 de 3    livro.pdf    5,0 MB/s    10,0 de 10,0 MB    "
         "faltam 0:00"},
        // A file that grew while it was sent: the line shows no more than its size.
        {figures(14 * kMiB, 10 * kMiB, 2), false,
         "100%    2 de 3    livro.pdf    5,0 MB/s    10,0 de 10,0 MB    faltam 0:00"},
        // In the limit line's unit: a 110 MiB file is 110 MB, as against "Até 100 MB"; figures
        // are rounded down, so a file never shows whole before it is.
        {figures(2 * kMiB, 110 * kMiB, 1), false,
         "1%    2 de 3    livro.pdf    2,0 MB/s    2,0 de 110,0 MB    faltam 0:54"},
        {figures(110 * kMiB - 1, 110 * kMiB, 10), false,
         "99%    2 de 3    livro.pdf    10,9 MB/s    109,9 de 110,0 MB    faltam 0:00"},
        // At a slow pace, hours.
        {figures(20 * kMiB, 2000 * kMiB, 60), false,
         "1%    2 de 3    livro.pdf    0,3 MB/s    20,0 de 2000,0 MB    faltam 1:39:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(progressLine(c.figures, c.bar), c.line) << c.line;
}

// Redrawn in place, a line that wraps would leave a copy of itself on each row it spilled into;
// a figure cut in the middle would read as another figure.
TEST(Console, ProgressLineKeepsWithinTheTerminal) {
    const std::string bar = "[#########           ] ";  // 23 columns
    const std::string name = "relat\u00f3rio anual.pdf";  // 19 columns, 20 bytes
    const std::string figuresText = "3,0 MB/s    4,5 de 10,0 MB    faltam 0:02";  // 41 columns
    const std::string all = "45%    2 de 3    " + name + "    " + figuresText;  // 81 columns
    const std::string cjk = "\u65e5\u672c\u8a9e\u306e\u5831\u544a\u66f8.pdf";  // 18 columns
    const std::string combining = "relato\u0301rio.pdf";  // 13 columns, one mark
    struct Case {
        std::string name;
        std::size_t columns;
        std::string line;
    };
    const std::vector<Case> cases = {
        {name, 0, bar + all},
        {name, 105, bar + all},  // 104 columns and the last one free
        // The bar goes first: the percentage stays.
        {name, 104, all},
        {name, 82, all},
        // Then the position.
        {name, 81, "45%    " + name + "    " + figuresText},
        {name, 72, "45%    " + name + "    " + figuresText},
        // Then the name gives way, at a whole character; what went is marked.
        {name, 71, "45%    relat\u00f3rio anual.p\u2026    " + figuresText},
        {name, 55, "45%    r\u2026    " + figuresText},
        // Then it goes, and the figures go whole, the time left last.
        {name, 54, "45%    " + figuresText},
        {name, 49, "45%    " + figuresText},
        {name, 48, "45%    4,5 de 10,0 MB    faltam 0:02"},
        {name, 40, "45%    4,5 de 10,0 MB    faltam 0:02"},
        {name, 36, "45%    faltam 0:02"},
        {name, 19, "45%    faltam 0:02"},
        {name, 18, "45%"},
        {name, 3, ""},
        // Wide characters take two columns and are never split; a mark stays with its letter.
        {cjk, 71, "45%    " + cjk + "    " + figuresText},
        {cjk, 70, "45%    \u65e5\u672c\u8a9e\u306e\u5831\u544a\u66f8.p\u2026    " + figuresText},
        {cjk, 60, "45%    \u65e5\u672c\u8a9e\u2026    " + figuresText},
        {cjk, 59, "45%    \u65e5\u672c\u2026    " + figuresText},
        {combining, 60, "45%    relato\u0301\u2026    " + figuresText},
    };
    for (const Case& c : cases) {
        Figures f = figures(9 * kMiB / 2, 10 * kMiB, 1.5, c.name);
        EXPECT_EQ(progressLine(f, true, c.columns), c.line) << c.name << " in " << c.columns;
    }
}

struct Files {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("envio-console-" + std::to_string(getpid()));
    Files() { std::filesystem::create_directories(dir); }
    ~Files() { std::filesystem::remove_all(dir); }
    std::string make(const std::string& name, std::size_t size) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path.string();
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// What the upload would refuse for the file itself, said before anything is announced.
TEST(Console, PathProblems) {
    Files files;
    const std::string book = files.make("livro.pdf", 10);
    std::filesystem::create_directory(files.path("pasta"));
    ASSERT_EQ(mkfifo(files.path("fila").c_str(), 0600), 0);
    std::filesystem::create_symlink("laco", files.path("laco"));
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {book, ""},
        {files.make("vazio.pdf", 0), ""},  // the destination's limit is the upload's to judge
        {files.path("nada.pdf"), ui::kPathMissing},
        {book + "/x.pdf", ui::kPathMissing},
        {files.path("*.xyz"), ui::kPathNoMatch},
        {files.path("livro[12].pdf"), ui::kPathNoMatch},
        {files.path("livro[12.pdf"), ui::kPathMissing},  // no pattern without its bracket's end
        {files.path("pasta"), ui::kPathFolder},
        {files.path("fila"), ui::kPathNotAFile},
        {"/dev/null", ui::kPathNotAFile},
        {files.path("laco"), ui::kPathUnreadable},
    };
    for (const auto& [path, problem] : cases) EXPECT_EQ(pathProblem(path), problem) << path;
}

TEST(Console, EndLines) {
    EXPECT_EQ(sentLine(2, 5), "2 de 5 arquivos enviados.");
    EXPECT_EQ(sentLine(1, 1), "1 de 1 arquivo enviado.");
    EXPECT_EQ(notSentLine(3, 5), "Interrompido: 3 de 5 arquivos n\u00e3o enviados.");
    EXPECT_EQ(notSentLine(1, 1), "Interrompido: 1 de 1 arquivo n\u00e3o enviado.");
    EXPECT_EQ(noDestinationLine(30, false), "Nenhum destino em 30 s; nenhum celular se conectou.");
    EXPECT_EQ(noDestinationLine(2, true),
              "Nenhum destino em 2 s; o celular se conectou, mas nenhuma biblioteca foi aberta.");
}

// Rates depend on the clock; the rest of a line does not.
std::string withoutRates(std::string text) {
    for (auto at = text.find(" MB/s"); at != std::string::npos; at = text.find(" MB/s", at)) {
        std::size_t from = at;
        while (from > 0 && (std::isdigit(static_cast<unsigned char>(text[from - 1])) ||
                            text[from - 1] == ','))
            --from;
        text.replace(from, at - from, "R");
        at = from + 1 + std::string(" MB/s").size();
    }
    return text;
}

// What the console writes to its two streams, read back as text.
struct Streams {
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    ~Streams() {
        std::fclose(out);
        std::fclose(err);
        std::free(outText);
        std::free(errText);
    }
    std::string stdoutText() { return std::fflush(out), std::string(outText, outSize); }
    std::string stderrText() { return std::fflush(err), std::string(errText, errSize); }
};

std::shared_ptr<const target> destination(std::string device, std::string extensions) {
    return std::make_shared<target>(
        testing::destination({.device = std::move(device), .extensions = std::move(extensions)}));
}

// The window's batch, run through the console one posted step at a time: the task runs at
// once on this thread, then every step is drained on its own and followed by show(). Each file
// reports the percentages in `steps`, and the console catches up after each, as it does while
// the body is on its way.
struct Batch {
    ui::Session session;
    std::shared_ptr<ui::PostQueue> queue = std::make_shared<ui::PostQueue>(nullptr);
    Console console;
    std::vector<int> steps = {0, 50, 100};

    Batch(std::FILE* out, std::FILE* err, bool terminal) : console(session, out, err, terminal) {}

    void run(std::shared_ptr<const target> to, std::vector<std::string> paths) {
        session.current = std::move(to);
        ui::refreshStatus(console, session);
        console.show();
        const ui::Sender send = [this](const target&, const CancelToken&, std::string_view path,
                                       const Report& report) -> Result<std::string> {
            const std::string base(baseName(path));
            if (base == "foto.png") return Error{ErrorKind::local, "Formato incompat\u00edvel."};
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
            for (const int percent : steps) {
                report({size * percent / 100, size});
                catchUp();
            }
            return "Recebido: " + base + "\x1b[2J\xc2\x9b";
        };
        const std::size_t count = paths.size();
        ui::BatchContext context{
            session, console, [this](ui::Step step) { queue->post(std::move(step)); },
            console.sender(queue, send, count),
            [](std::function<void()> task) -> Result<> { return task(), Result<>(); },
            [this](const void* kind, const std::function<void()>& fold,
                   const std::function<ui::Step()>& make) { queue->postOrFold(kind, fold, make); }};
        ui::sendFiles(context, std::move(paths));
        catchUp();
    }

    void catchUp() {
        while (queue->size() > 0) {
            queue->drain(std::chrono::milliseconds(0));
            console.show();
        }
    }
};

TEST(Console, ResultLinesAloneOnStdoutAndTheRestOnStderr) {
    Files files;
    const std::vector<std::string> paths = {files.make("livro.pdf", 3 * kMiB),
                                            files.make("not\x9b" "as.txt", 1000),
                                            files.make("foto.png", 10)};
    Streams s;
    Batch b(s.out, s.err, false);
    b.run(destination("Meu\x1b]0;x\acelular\xc2\x9b" "2J", ".pdf,.txt"), paths);

    // Names and answers from the phone and file names reach the terminal without their control
    // bytes, C0 and C1.
    EXPECT_EQ(s.stdoutText(),
              "livro.pdf    Recebido: livro.pdf [2J \n"
              "not as.txt    Recebido: not as.txt [2J \n"
              "foto.png    Formato incompat\u00edvel.\n");
    // Each file's lines have its own size, never the previous file's; the file refused before
    // its size came has none.
    EXPECT_EQ(withoutRates(s.stderrText()),
              "Meu ]0;x celular 2J   \u2192   Livros\n"
              "PDF \u00b7 TXT    |    At\u00e9 100 MB por arquivo\n"
              "0%    1 de 3    livro.pdf    R MB/s    0,0 de 3,0 MB    faltam --:--\n"
              "50%    1 de 3    livro.pdf    R MB/s    1,5 de 3,0 MB    faltam 0:00\n"
              "100%    1 de 3    livro.pdf    R MB/s    3,0 de 3,0 MB    faltam 0:00\n"
              "0%    2 de 3    not as.txt    R MB/s    0,0 de 0,0 MB    faltam --:--\n"
              "50%    2 de 3    not as.txt    R MB/s    0,0 de 0,0 MB    faltam 0:00\n"
              "100%    2 de 3    not as.txt    R MB/s    0,0 de 0,0 MB    faltam 0:00\n");
    EXPECT_EQ(b.console.sent(), 2u);
    EXPECT_FALSE(b.session.cancel);
}

// Where nobody sees a line redrawn, each line stays: one per tenth of the way at most.
TEST(Console, WithoutATerminalOneLinePerTenth) {
    Files files;
    Streams s;
    Batch b(s.out, s.err, false);
    b.steps = {0, 1, 5, 9, 10, 11, 19, 20, 55, 99, 100};
    b.run(destination("Meu celular", ".pdf"), {files.make("livro.pdf", 1000)});
    std::string percentages;
    std::istringstream lines(s.stderrText());
    for (std::string line; std::getline(lines, line);)
        if (const auto end = line.find("%    "); end != std::string::npos)
            percentages += line.substr(0, end) + " ";
    EXPECT_EQ(percentages, "0 10 20 55 99 100 ");
}

// On a terminal both streams show on one screen: the bar is erased before every line of
// output and none is left standing when the batch has ended.
TEST(Console, OnATerminalTheBarMakesWayForEachLine) {
    Files files;
    const std::vector<std::string> paths = {files.make("livro.pdf", 3 * kMiB),
                                            files.make("foto.png", 10)};
    Streams s;
    Batch b(s.out, s.out, true);
    b.steps = {0, 100};
    b.run(destination("Meu celular", ".pdf"), paths);
    const std::string erase = "\r\x1b[K";
    EXPECT_EQ(withoutRates(s.stdoutText()),
              "Meu celular   \u2192   Livros\n"
              "PDF    |    At\u00e9 100 MB por arquivo\n"
              "\r[                    ] 0%    1 de 2    livro.pdf    R MB/s    0,0 de 3,0 MB    "
              "faltam --:--\x1b[K"
              "\r[####################] 100%    1 de 2    livro.pdf    R MB/s    3,0 de 3,0 MB    "
              "faltam 0:00\x1b[K" +
                  erase + "livro.pdf    Recebido: livro.pdf [2J \n" +
                  "foto.png    Formato incompat\u00edvel.\n");
    EXPECT_EQ(b.console.sent(), 1u);
}

TEST(Console, SeveralFilesForAZipDestinationGetTheWindowsText) {
    Files files;
    Streams s;
    Batch b(s.out, s.err, false);
    b.run(destination("Meu celular", ".zip"), {files.make("a.zip", 10), files.make("b.zip", 10)});
    EXPECT_EQ(s.stdoutText(), "");
    EXPECT_EQ(s.stderrText(),
              "Meu celular   \u2192   Livros\n"
              "ZIP    |    At\u00e9 100 MB por arquivo\n"
              "Envie um ZIP de VeduzIriru por vez.\n");
    EXPECT_FALSE(b.session.cancel);
    EXPECT_EQ(b.console.sent(), 0u);
}

}  // namespace
}  // namespace envio::console
