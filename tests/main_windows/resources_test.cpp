// Reads the program file as the shell and the loader do: its resource tree and its imports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A PE32+ file; every read is bounded, and a malformed file fails the test rather than crashing.
class Pe {
public:
    explicit Pe(Bytes bytes) : b_(std::move(bytes)) {
        const std::uint32_t pe = u32(0x3C);
        ok_ = u32(pe) == 0x4550;  // "PE\0\0"
        const std::uint16_t sections = u16(pe + 6), optionalSize = u16(pe + 20);
        const std::size_t optional = pe + 24;
        ok_ = ok_ && u16(optional) == 0x20B;
        for (int i = 0; i < 16 && ok_; ++i)
            dirs_.push_back({u32(optional + 112 + 8 * i), u32(optional + 116 + 8 * i)});
        for (std::size_t s = optional + optionalSize, i = 0; i < sections; ++i, s += 40)
            sections_.push_back({u32(s + 12), std::max(u32(s + 8), u32(s + 16)), u32(s + 20)});
    }
    bool ok() const { return ok_; }

    std::uint16_t u16(std::size_t at) {
        if (at + 2 > b_.size()) return ok_ = false, 0;
        return static_cast<std::uint16_t>(b_[at] | b_[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) {
        if (at + 4 > b_.size()) return ok_ = false, 0;
        return static_cast<std::uint32_t>(b_[at] | b_[at + 1] << 8 | b_[at + 2] << 16) |
               static_cast<std::uint32_t>(b_[at + 3]) << 24;
    }
    std::size_t offset(std::uint32_t rva) {
        for (const Section& s : sections_)
            if (rva >= s.rva && rva < s.rva + s.size) return rva - s.rva + s.raw;
        ok_ = false;
        return 0;
    }
    Bytes slice(std::size_t at, std::size_t n) {
        if (at + n > b_.size()) return ok_ = false, Bytes{};
        return Bytes(b_.begin() + static_cast<std::ptrdiff_t>(at),
                     b_.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    std::string cstr(std::size_t at) {
        std::string s;
        while (at < b_.size() && b_[at]) s += static_cast<char>(b_[at++]);
        return s;
    }

    // (type, id, language) -> data, for numbered entries; a named one is recorded as id -1.
    std::map<std::tuple<int, int, int>, Bytes> resources() {
        std::map<std::tuple<int, int, int>, Bytes> out;
        if (dirs_.size() < 3 || !dirs_[2].rva) return out;
        const std::size_t base = offset(dirs_[2].rva);
        auto entries = [&](std::size_t dir) {
            std::vector<std::pair<int, std::uint32_t>> list;
            const int n = u16(dir + 12) + u16(dir + 14);
            for (int i = 0; i < n && ok_; ++i) {
                const std::uint32_t name = u32(dir + 16 + 8 * i);
                list.push_back({name & 0x80000000u ? -1 : static_cast<int>(name),
                                u32(dir + 20 + 8 * i)});
            }
            return list;
        };
        for (auto [type, types] : entries(base))
            for (auto [id, ids] : entries(base + (types & 0x7FFFFFFF)))
                for (auto [lang, data] : entries(base + (ids & 0x7FFFFFFF))) {
                    const std::size_t entry = base + data;
                    out[{type, id, lang}] = slice(offset(u32(entry)), u32(entry + 4));
                }
        return out;
    }

    std::set<std::string> imports() {
        std::set<std::string> out;
        if (dirs_.size() < 2 || !dirs_[1].rva) return out;
        for (std::size_t d = offset(dirs_[1].rva); ok_ && u32(d + 12); d += 20) {
            std::string name = cstr(offset(u32(d + 12)));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.insert(name);
        }
        return out;
    }

private:
    struct Dir {
        std::uint32_t rva, size;
    };
    struct Section {
        std::uint32_t rva, size, raw;
    };
    Bytes b_;
    bool ok_ = true;
    std::vector<Dir> dirs_;
    std::vector<Section> sections_;
};

constexpr int kIcon = 3, kGroupIcon = 14, kManifest = 24, kEnglishUs = 1033;

TEST(ProgramResources, AreExactlyTheManifestAndTheIcon) {
    const Bytes file = readFile(ENVIO_CHECKED_FILE);
    ASSERT_FALSE(file.empty()) << ENVIO_CHECKED_FILE;
    std::printf("%s: %zu bytes (%.2f MiB)\n", ENVIO_CHECKED_FILE, file.size(),
                static_cast<double>(file.size()) / (1 << 20));
    Pe pe(file);
    ASSERT_TRUE(pe.ok());
    const auto res = pe.resources();
    ASSERT_TRUE(pe.ok());

    std::vector<std::tuple<int, int, int>> keys;
    for (const auto& [key, data] : res) keys.push_back(key);
    std::vector<std::tuple<int, int, int>> want = {{kIcon, 3, kEnglishUs}};
    for (int id = 4; id <= 9; ++id) want.push_back({kIcon, id, kEnglishUs});
    want.push_back({kGroupIcon, 2, kEnglishUs});
    want.push_back({kManifest, 1, kEnglishUs});
    EXPECT_EQ(keys, want);  // and so no version information (type 16) nor anything else

    const Bytes manifest = res.count({kManifest, 1, kEnglishUs})
                               ? res.at({kManifest, 1, kEnglishUs}) : Bytes{};
    EXPECT_EQ(manifest, readFile(ENVIO_MANIFEST_FILE));
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
    const std::vector<std::string> inOrder = {
        R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">)",
        R"(<assemblyIdentity version="1.0.0.0" processorArchitecture="*" name="Kelvaro.Envio" type="win32"/>)",
        "<dependency>", "<dependentAssembly>",
        R"(<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>)",
        R"(<application xmlns="urn:schemas-microsoft-com:asm.v3">)", "<windowsSettings>",
        R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
        R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">True</dpiAware>)",
        "</assembly>"};
    std::size_t at = 0;
    for (const std::string& part : inOrder) {
        const std::size_t found = text.find(part, at);
        EXPECT_NE(found, std::string::npos) << part;
        if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
    EXPECT_EQ(text.find("supportedOS"), std::string::npos);

    // The group: 7 entries, in size order, each pointing at the PNG image of its size.
    const Bytes group = res.count({kGroupIcon, 2, kEnglishUs}) ? res.at({kGroupIcon, 2, kEnglishUs})
                                                               : Bytes{};
    ASSERT_EQ(group.size(), 6u + 7 * 14);
    auto g16 = [&](std::size_t i) { return group[i] | group[i + 1] << 8; };
    EXPECT_EQ(g16(0), 0);
    EXPECT_EQ(g16(2), 1);
    EXPECT_EQ(g16(4), 7);
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::size_t e = 6 + 14 * static_cast<std::size_t>(i);
        EXPECT_EQ(group[e], sizes[i] % 256);
        EXPECT_EQ(group[e + 1], sizes[i] % 256);
        EXPECT_EQ(group[e + 2], 0);  // colours
        EXPECT_EQ(g16(e + 4), 1);    // planes
        EXPECT_EQ(g16(e + 6), 32);   // bits per pixel
        const int id = g16(e + 12);
        EXPECT_EQ(id, 3 + i);
        const Bytes& png = res.count({kIcon, id, kEnglishUs}) ? res.at({kIcon, id, kEnglishUs})
                                                              : group;
        const std::uint32_t bytes = static_cast<std::uint32_t>(g16(e + 8) | g16(e + 10) << 16);
        EXPECT_EQ(bytes, png.size());
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
        auto be32 = [&](std::size_t k) {
            return static_cast<int>(png[k] << 24 | png[k + 1] << 16 | png[k + 2] << 8 | png[k + 3]);
        };
        EXPECT_EQ(be32(16), sizes[i]);
        EXPECT_EQ(be32(20), sizes[i]);
    }
}

TEST(ProgramResources, ImportsOnlySystemLibraries) {
    Pe pe(readFile(ENVIO_CHECKED_FILE));
    const std::set<std::string> imports = pe.imports();
    ASSERT_TRUE(pe.ok());
    const std::set<std::string> system = {
        "kernel32.dll", "user32.dll",  "gdi32.dll",    "comctl32.dll", "comdlg32.dll",
        "shell32.dll",  "ws2_32.dll",  "iphlpapi.dll", "bcrypt.dll",   "msvcrt.dll",
        "advapi32.dll", "ole32.dll"};
    EXPECT_FALSE(imports.empty());
    for (const std::string& dll : imports) EXPECT_TRUE(system.count(dll)) << dll;
}

}  // namespace
