#include "main_linux/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <string>
#include <vector>

#include "transfer/destination.hpp"

namespace envio::console {
namespace {

TEST(Console, ProgressLine) {
    const std::string label = "45%    2 de 3    livro.pdf";
    struct Case {
        Figures figures;
        bool bar;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{{4'500'000, 10'000'000}, 1.5}, false,
         label + "    3.0 MB/s    4.5 of 10.0 MB    0:02 left"},
        {{{4'500'000, 10'000'000}, 1.5}, true,
         "[#########           ] " + label + "    3.0 MB/s    4.5 of 10.0 MB    0:02 left"},
        // Nothing sent yet: no rate, so no time left either.
        {{{0, 10'000'000}, 0}, true,
         "[                    ] " + label + "    0.0 MB/s    0.0 of 10.0 MB    --:-- left"},
        {{{10'000'000, 10'000'000}, 2}, true,
         "[####################] " + label + "    5.0 MB/s    10.0 of 10.0 MB    0:00 left"},
        // A file that grew while it was sent: the line shows no more than its size.
        {{{14'000'000, 10'000'000}, 2}, true,
         "[####################] " + label + "    5.0 MB/s    10.0 of 10.0 MB    0:00 left"},
        // 2 GiB: 1 % in one second leaves 99 seconds; at a slow pace, hours.
        {{{(std::int64_t{1} << 31) / 100, std::int64_t{1} << 31}, 1}, false,
         label + "    21.5 MB/s    21.5 of 2147.5 MB    1:39 left"},
        {{{20'000'000, 2'000'000'000}, 60}, false,
         label + "    0.3 MB/s    20.0 of 2000.0 MB    1:39:00 left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressLine(label, c.figures, c.bar), c.line) << c.line;
}

// Redrawn in place, a line that wraps would leave a copy of itself on each row it spilled into.
TEST(Console, ProgressLineKeepsWithinTheTerminal) {
    const std::string label = "45%    2 de 3    relat\u00f3rio anual.pdf";  // 36 columns, 37 bytes
    const Figures figures{{4'500'000, 10'000'000}, 1.5};
    const std::string front = "[#########           ] ";                    // 23 columns
    const std::string back = "    3.0 MB/s    4.5 of 10.0 MB    0:02 left";  // 43 columns
    struct Case {
        std::size_t columns;
        std::string line;
    };
    const std::vector<Case> cases = {
        {0, front + label + back},
        {103, front + label + back},  // 102 columns and the last one free
        // The bar goes first: the label has the percentage.
        {102, label + back},
        {80, label + back},
        // Then the name gives way, at a whole character; what went is marked.
        {79, "45%    2 de 3    relat\u00f3rio anual.p\u2026" + back},
        {68, "45%    2 de 3    relat\u00f3\u2026" + back},
        {46, "4\u2026" + back},
        // No room for a letter of the label: the line itself is cut.
        {45, label + "    3.0 "},
        {10, "45%    2 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressLine(label, figures, true, c.columns), c.line) << c.columns;
}

// Rates depend on the clock; the rest of a line does not.
std::string withoutRates(std::string text) {
    for (auto at = text.find(" MB/s"); at != std::string::npos; at = text.find(" MB/s", at)) {
        std::size_t from = at;
        while (from > 0 && (std::isdigit(static_cast<unsigned char>(text[from - 1])) ||
                            text[from - 1] == '.'))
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
};

std::shared_ptr<const target> destination(std::string device, std::string extensions) {
    return std::make_shared<target>(
        testing::destination({.device = std::move(device), .extensions = std::move(extensions)}));
}

// The window's batch, run through the console one posted step at a time: the task runs at
// once on this thread, then every step is drained on its own and followed by show(). The
// console catches up once while a file goes, after its size came, as it does while the body is
// on its way.
struct Batch {
    ui::Session session;
    std::shared_ptr<ui::PostQueue> queue = std::make_shared<ui::PostQueue>(nullptr);
    Console console;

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
            report({0, size});
            catchUp();
            report({size / 2, size});
            report({size, size});
            return "Recebido: " + base + "\x1b[2J";
        };
        ui::BatchContext context{
            session, console, [this](ui::Step step) { queue->post(std::move(step)); },
            console.sender(queue, send),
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

TEST(Console, ABatchGivesTheLogLinesOnStdoutAndOneProgressLinePerFile) {
    Files files;
    const std::vector<std::string> paths = {files.make("livro.pdf", 3'000'000),
                                            files.make("notas.txt", 1000),
                                            files.make("foto.png", 10)};
    Streams s;
    Batch b(s.out, s.err, false);
    b.run(destination("Meu\x1b]0;x\acelular", ".pdf,.txt"), paths);

    // Names and answers from the phone reach the terminal without their control bytes.
    EXPECT_EQ(s.stdoutText(),
              "Meu ]0;x celular   \u2192   Livros\n"
              "PDF \u00b7 TXT    |    At\u00e9 100 MB por arquivo\n"
              "livro.pdf    Recebido: livro.pdf [2J\n"
              "notas.txt    Recebido: notas.txt [2J\n"
              "foto.png    Formato incompat\u00edvel.\n");
    // Each file's lines have its own size, never the previous file's; the file refused before
    // its size came has none.
    EXPECT_EQ(withoutRates(s.stderrText()),
              "1 de 3    livro.pdf    R MB/s    0.0 of 3.0 MB    --:-- left\n"
              "100%    1 de 3    livro.pdf    R MB/s    3.0 of 3.0 MB    0:00 left\n"
              "2 de 3    notas.txt    R MB/s    0.0 of 0.0 MB    --:-- left\n"
              "100%    2 de 3    notas.txt    R MB/s    0.0 of 0.0 MB    0:00 left\n");
    EXPECT_EQ(b.console.sent(), 2u);
    EXPECT_FALSE(b.session.cancel);
}

// On a terminal both streams show on one screen: the bar is erased before every line of
// output and none is left standing when the batch has ended.
TEST(Console, OnATerminalTheBarMakesWayForEachLine) {
    Files files;
    const std::vector<std::string> paths = {files.make("livro.pdf", 3'000'000),
                                            files.make("foto.png", 10)};
    Streams s;
    Batch b(s.out, s.out, true);
    b.run(destination("Meu celular", ".pdf"), paths);
    const std::string erase = "\r\x1b[K";
    EXPECT_EQ(withoutRates(s.stdoutText()),
              "Meu celular   \u2192   Livros\n"
              "PDF    |    At\u00e9 100 MB por arquivo\n"
              "\r[                    ] 1 de 2    livro.pdf    R MB/s    0.0 of 3.0 MB    --:-- left\x1b[K"
              "\r[####################] 100%    1 de 2    livro.pdf    R MB/s    3.0 of 3.0 MB    0:00 left\x1b[K" +
                  erase + "livro.pdf    Recebido: livro.pdf [2J\n" +
                  "foto.png    Formato incompat\u00edvel.\n");
    EXPECT_EQ(b.console.sent(), 1u);
}

TEST(Console, SeveralFilesForAZipDestinationGetTheWindowsText) {
    Files files;
    Streams s;
    Batch b(s.out, s.err, false);
    b.run(destination("Meu celular", ".zip"), {files.make("a.zip", 10), files.make("b.zip", 10)});
    EXPECT_EQ(s.stdoutText(),
              "Meu celular   \u2192   Livros\n"
              "ZIP    |    At\u00e9 100 MB por arquivo\n"
              "Envie um ZIP de VeduzIriru por vez.\n");
    EXPECT_EQ(s.stderrText(), "");
    EXPECT_FALSE(b.session.cancel);
    EXPECT_EQ(b.console.sent(), 0u);
}

}  // namespace
}  // namespace envio::console
