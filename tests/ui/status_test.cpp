#include "ui/status.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transfer/destination.hpp"

namespace envio::ui {
namespace {

const std::string kName = "Windows 0042";

TEST(RefreshStatus, EveryRowOfTheStateTable) {
    const target idle = testing::idle("Meu celular");
    const target dest = testing::destination({.device = "Meu celular"});
    const std::string noPhone =
        "No Android, toque em Importar pelo aplicativo e escolha Windows 0042.";
    const std::string same = "Use a mesma rede Wi-Fi nos dois aparelhos.";
    const std::string connected = "Conectado a Meu celular";
    const std::string open = "Abra uma biblioteca no Android para escolher o destino.";
    // Written as UTF-8 bytes, so that the texts are compared byte for byte whatever the
    // compiler's execution character set.
    const std::string route = "Meu celular   \xE2\x86\x92   Livros";
    const std::string limits = "PDF \xC2\xB7 EPUB    |    At\xC3\xA9 100 MB por arquivo";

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

TEST(RefreshStatus, OnlyTypeTargetIsADestination) {
    // A type other than the two known ones never reaches here (valid() refuses it), but the
    // send button must stay off for anything that is not exactly "target".
    target odd = testing::destination();
    odd.Type = "Target";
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
        {".pdf,.epub", "PDF \xC2\xB7 EPUB"},
        {".zip", "ZIP"},
        {".mp3,.m4a,.flac", "MP3 \xC2\xB7 M4A \xC2\xB7 FLAC"},
        {".7z", "7Z"},
    };
    for (const auto& [list, text] : cases) EXPECT_EQ(extensionText(list), text) << list;
}

}  // namespace
}  // namespace envio::ui
