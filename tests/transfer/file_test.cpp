#include "transfer/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace envio {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

fs::path fromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("envio-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(std::string_view name, const std::string& content) {
        const fs::path p = dir / fromUtf8(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path dir;
};

std::string readAll(File& f, std::size_t piece) {
    std::string all;
    std::string buffer(piece, '\0');
    for (;;) {
        ReadOutcome r = f.read(buffer);
        EXPECT_FALSE(r.error) << r.error->text;
        all.append(buffer, 0, r.n);
        if (r.end || r.error) return all;
    }
}

TEST_F(FileTest, ReadsWholeFileByNonAsciiPath) {
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    const fs::path p = write("Minha música ü 日本.bin", content);
    auto f = File::open(utf8(p));
    ASSERT_TRUE(f) << f.error().text;
    auto st = (*f)->status();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_TRUE(st->regular);
    EXPECT_EQ(st->size, 100000);
    EXPECT_EQ(readAll(**f, 4096), content);
    // At the end, every further read says so again.
    char b[4];
    EXPECT_TRUE((*f)->read(b).end);
}

TEST_F(FileTest, FolderIsNotRegular) {
    fs::create_directory(dir / "pasta.mp3");
    auto f = File::open(utf8(dir / "pasta.mp3"));
    ASSERT_TRUE(f) << f.error().text;
    auto st = (*f)->status();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_FALSE(st->regular);
}

TEST_F(FileTest, OpenErrorNamesOperationAndPath) {
    const std::string missing = utf8(dir / "não existe.pdf");
    auto f = File::open(missing);
    ASSERT_FALSE(f);
    const std::string prefix = "open " + missing + ": ";
    EXPECT_EQ(f.error().text.substr(0, prefix.size()), prefix) << f.error().text;
    EXPECT_GT(f.error().text.size(), prefix.size()) << "the system's reason follows";
    EXPECT_NE(f.error().text.back(), '\n');
}

}  // namespace
}  // namespace envio
