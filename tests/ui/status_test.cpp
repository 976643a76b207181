#include "ui/status.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace envio::ui {
namespace {

const std::string kName = "Windows 0042";

target record(std::string type, std::string device, std::string name = "",
              std::string extensions = "", std::int64_t maxBytes = 0) {
    target t;
    t.Version = 1;
    t.Type = std::move(type);
    t.Device = std::move(device);
    t.Name = std::move(name);
    t.Extensions = std::move(extensions);
    t.MaxBytes = maxBytes;
    return t;
}

TEST(RefreshStatus, EveryRowOfTheStateTable) {
    const target idle = record("idle", "Meu celular");
    const target dest = record("target", "Meu celular", "Livros", ".pdf,.epub", 100 << 20);
    const std::string noPhone =
        "No Android, toque em Importar pelo aplicativo e escolha Windows 0042.";
    const std::string same = "Use a mesma rede Wi-Fi nos dois aparelhos.";
    const std::string connected = "Conectado a Meu celular";
    const std::string open = "Abra uma biblioteca no Android para escolher o destino.";
    const std::string route = "Meu celular   \u2192   Livros";
    const std::string limits = "PDF \u00b7 EPUB    |    At\u00e9 100 MB por arquivo";

    struct Row {
        const char* why;
        const target* current;
        bool cancel;
        StatusView want;
    };
    const std::vector<Row> rows = {
        {"no phone", nullptr, false, {noPhone, same, false, false, false}},
        {"no phone, batch stopping", nullptr, true, {noPhone, same, false, true, false}},
        {"idle", &idle, false, {connected, open, false, false, true}},
        {"idle, batch stopping", &idle, true, {connected, open, false, true, true}},
        {"destination", &dest, false, {route, limits, true, false, true}},
        {"destination, batch running", &dest, true, {route, limits, false, true, true}},
    };
    for (const Row& r : rows) EXPECT_EQ(statusFor(r.current, r.cancel, kName), r.want) << r.why;
}

TEST(RefreshStatus, TextsAreByteExact) {
    // The lengths the phone's users see, as fixed texts.
    EXPECT_EQ(kNoPhone.size(), 56u);
    EXPECT_EQ(kSameNetwork.size(), 42u);
    EXPECT_EQ(kConnectedTo.size(), 12u);
    EXPECT_EQ(kOpenLibrary.size(), 55u);
    EXPECT_EQ(kArrow, "   \xE2\x86\x92   ");
    EXPECT_EQ(kDot, " \xC2\xB7 ");
    EXPECT_EQ(kUpTo, "    |    At\xC3\xA9 ");
    EXPECT_EQ(kPerFile.size(), 12u);
}

TEST(RefreshStatus, OnlyTypeTargetIsADestination) {
    // A type other than the two known ones never reaches here (valid() refuses it), but the
    // send button must stay off for anything that is not exactly "target".
    const target odd = record("Target", "X", "Y", ".zip", 1);
    EXPECT_FALSE(statusFor(&odd, false, kName).send);
}

TEST(RefreshStatus, SizeText) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {1, "0 MB"},
        {500000, "0 MB"},
        {1048576, "1 MB"},
        {104857600, "100 MB"},
        {2147483647, "2047 MB"},
        {2147483648, "2 GB"},
        {9223372036854775807, "2 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(sizeText(bytes), text) << bytes;
}

TEST(RefreshStatus, ExtensionText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".pdf,.epub", "PDF \u00b7 EPUB"},
        {".zip", "ZIP"},
        {".mp3,.m4a,.flac", "MP3 \u00b7 M4A \u00b7 FLAC"},
        {".7z", "7Z"},
    };
    for (const auto& [list, text] : cases) EXPECT_EQ(extensionText(list), text) << list;
}

}  // namespace
}  // namespace envio::ui
