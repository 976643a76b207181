// The upload's rules that need no phone: file names, extensions and their escaping, and the
// progress that a body reports as it is read.
#include "transfer/upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "net/pair.hpp"

namespace envio {
namespace {

// ---- names, extensions, escaping -------------------------------------------------------------

TEST(UploadNames, BaseName) {
    // The name starts after the last slash, backslash or drive colon, and trailing separators are
    // dropped first, so a folder path ending in backslashes still gives `pasta`. A bare drive or a
    // server and share with nothing after them has no file name and must give an empty one.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"C:\\Users\\ana\\song.mp3", "song.mp3"},
        {"C:/Users/ana/song.mp3", "song.mp3"},
        {"/home/ana/song.mp3", "song.mp3"},
        {"C:\\Users\\ana\\pasta\\\\", "pasta"},
        {"C:song.mp3", "song.mp3"},
        {"C:", ""},
        {"\\\\servidor\\partilha", ""},
        {"\\\\servidor\\partilha\\a.pdf", "a.pdf"},
        {"//servidor/partilha/b.pdf", "b.pdf"},
        {"mixed\\dir/x.zip", "x.zip"},
        {"plain.txt", "plain.txt"},
    };
    for (auto [path, base] : cases) EXPECT_EQ(baseName(path), base) << path;
}

TEST(UploadNames, ExtensionAndAcceptance) {
    // `extensions` is the comma-separated list to test against; `extension` is what the base name
    // alone must yield, in lower case and with its dot.
    struct Case {
        std::string_view base, extensions, extension;
        bool accepted;
    };
    // Only the text from the last dot counts: `archive.tar.gz` yields `.gz`, so a list holding
    // just `.tar` refuses it. No dot yields an empty extension, while a final dot yields `.`;
    // neither is accepted here.
    const std::vector<Case> cases = {
        {"song.MP3", ".mp3", ".mp3", true},
        {"archive.tar.gz", ".gz", ".gz", true},
        {"archive.tar.gz", ".tar", ".gz", false},
        {"semponto", ".mp3", "", false},
        {"termina.", ".mp3", ".", false},
        {".zip", ".zip", ".zip", true},
        {"x.mp", ".mp3,.wav", ".mp", false},
        {"x.mp3x", ".mp3,.wav", ".mp3x", false},
        {"x.wav", ".mp3,.wav", ".wav", true},
        {"x.mp3", ".mp3,.wav", ".mp3", true},
        {"x.p3", ".mp3", ".p3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extensionOf(c.base), c.extension) << c.base;
        EXPECT_EQ(accepted(c.base, c.extensions), c.accepted) << c.base << " in " << c.extensions;
    }
    // Whole entries only, first, middle and last alike.
    for (std::string_view list : {".pdf,.epub,.mobi", ".epub,.pdf", ".mobi,.epub,.pdf,.zip"})
        EXPECT_TRUE(listed(".pdf", list)) << list;
    // A plain substring search would wrongly find `.pdf` in `.pdfx` and in `.epub,.pdf.zip`. An
    // empty list accepts nothing.
    for (std::string_view list : {"", ".pdfx", ".pd,.df", "pdf", ".epub,.pdf.zip"})
        EXPECT_FALSE(listed(".pdf", list)) << list;
}

TEST(UploadNames, Escaping) {
    // Escaping works on bytes, not characters: `ú` is two bytes in UTF-8 and becomes `%C3%BA`. A
    // space becomes `%20` and a plus `%2B`, so the two stay distinct. Even a byte that is not
    // valid UTF-8, such as FF, is escaped on its own.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"Minha música 1+1.mp3", "Minha%20m%C3%BAsica%201%2B1.mp3"},
        {"a_b-c~d.zip", "a_b-c~d.zip"},
        {"50% (1).wav", "50%25%20%281%29.wav"},
        {"\x01\x7f\xff/\\:", "%01%7F%FF%2F%5C%3A"},
    };
    for (auto [base, escaped] : cases) EXPECT_EQ(escapeName(base), escaped) << base;
}

TEST(UploadNames, HostOfRemoteEnd) {
    testing::Pair p;
    target t;
    t.peer = p.server;
    auto host = hostOf(t);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->text(), "127.0.0.1");
    // Without a peer there is no address to give, so the result must be empty.
    t.peer = nullptr;
    EXPECT_FALSE(hostOf(t));
}

// ---- progress ----------------------------------------------------------------------------------

// Hands out `size` bytes in pieces of at most `piece`.
class PieceReader : public Reader {
public:
    PieceReader(std::size_t size, std::size_t piece) : left_(size), piece_(piece) {}
    ReadOutcome read(std::span<char> buffer) override {
        // `piece_` must be above zero: with a zero piece and bytes left, each read would return
        // nothing without reaching the end, and a loop that waits for `end` would not stop.
        const std::size_t n = std::min({buffer.size(), piece_, left_});
        left_ -= n;
        // The end comes together with the last bytes, not in a further empty read. A reader of
        // size 0 reports it on its first read.
        return {n, left_ == 0, std::nullopt};
    }

private:
    std::size_t left_, piece_;
};

TEST(ProgressReader, ReportsEachNewWholePercentOnly) {
    struct Case {
        const char* why;
        std::size_t size, piece;
        std::int64_t total;  // the size the status query gave
        // Empty stands for the full run from 1 to 100, checked separately below.
        std::vector<int> reports;
    };
    // With 1500 bytes against a total of 1000, the reads reach 300, 600, 900, 1200 and 1500. The
    // last two both cap at 100, which is reported once. With 3-byte pieces a read adds 0.3
    // percent, so no whole percentage is skipped and most reads report nothing.
    const std::vector<Case> cases = {
        {"1000 bytes in 300-byte pieces", 1000, 300, 1000, {30, 60, 90, 100}},
        {"small file at once", 50, 4096, 50, {100}},
        {"below one percent per read", 1000, 3, 1000, {}},
        // The file grew after its size was taken: the read past the end stays at 100.
        {"1-byte file that grew, byte by byte", 3, 1, 1, {100}},
        {"1000-byte file that grew by half", 1500, 300, 1000, {30, 60, 90, 100}},
    };
    for (const auto& c : cases) {
        std::vector<int> got;
        PieceReader inner(c.size, c.piece);
        // The comparison with `r.sent` requires the count to be raised before the callback runs.
        progressReader r(inner, c.total, [&](const Progress& p) {
            EXPECT_EQ(p.taken, r.sent) << c.why;
            EXPECT_EQ(p.total, c.total) << c.why;
            got.push_back(p.percent());
        });
        char buffer[4096];
        std::size_t n = 0;
        for (;;) {
            ReadOutcome o = r.read(buffer);
            // Added before `end` is tested, because the final read can carry bytes.
            n += o.n;
            if (o.end) break;
        }
        EXPECT_EQ(n, c.size) << c.why;
        // The count follows the bytes really read, so it may pass `total`; only the percentage is
        // capped.
        EXPECT_EQ(r.sent, static_cast<std::int64_t>(c.size)) << c.why;
        if (c.reports.empty()) {
            // 1, 2, ... 100, each once.
            ASSERT_EQ(got.size(), 100u) << c.why;
            // The assertion above leaves the test on a wrong count, which keeps `got[i]` in range.
            for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i + 1) << c.why;
        } else {
            EXPECT_EQ(got, c.reports) << c.why;
        }
    }
}

TEST(ProgressReader, EmptyReadNeverReports) {
    int calls = 0;
    // The source is empty although the total says 10, so the percentage stays at 0 and there is no
    // new one to report.
    PieceReader inner(0, 10);
    progressReader r(inner, 10, [&](const Progress&) { ++calls; });
    char buffer[8];
    EXPECT_TRUE(r.read(buffer).end);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.last, 0);
}

// The size comes first, with nothing taken, so that the figures can show it before any byte.
TEST(ProgressReader, StartReportsTheSizeAlone) {
    std::vector<Progress> got;
    PieceReader inner(50, 4096);
    progressReader r(inner, 50, [&](const Progress& p) { got.push_back(p); });
    // Called before the first read, this reports `{0, 50}` even though 0 percent is not an
    // advance. The single 50-byte read then adds `{50, 50}`.
    r.start();
    char buffer[64];
    EXPECT_TRUE(r.read(buffer).end);
    EXPECT_EQ(got, (std::vector<Progress>{{0, 50}, {50, 50}}));
}

// What the window shows of a report: whole percentages, truncated, never above 100.
TEST(Progress, Percent) {
    // 2^31 does not fit a signed 32-bit integer, so the shift starts from a 64-bit one. One byte
    // less than this must still show 99, which rounding would turn into 100.
    const std::int64_t ceiling = std::int64_t{1} << 31;
    // A total of 0 must give 0 rather than divide by zero. 9 of 1000 is 0.9 percent and shows as
    // 0.
    const std::vector<std::pair<Progress, int>> cases = {
        {{0, 0}, 0},         {{0, 1000}, 0},          {{9, 1000}, 0},
        {{10, 1000}, 1},     {{999, 1000}, 99},       {{1000, 1000}, 100},
        {{1001, 1000}, 100}, {{ceiling - 1, ceiling}, 99}, {{ceiling, ceiling}, 100},
    };
    for (const auto& [progress, percent] : cases)
        EXPECT_EQ(progress.percent(), percent) << progress.taken << " of " << progress.total;
}

}  // namespace
}  // namespace envio
