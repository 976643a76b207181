// The catalogue's bytes, each against the text as the user must read it. The other tests compare
// against the catalogue; this one alone says what it holds, so a slip in it fails here.
#include "ui/texts.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace envio::ui {
namespace {

// Compares complete views, length included, so a lost leading or trailing space fails too. Those
// spaces matter because callers join the texts without adding any: \"Conectado a \" is followed
// directly by the device name.
TEST(Texts, TheWindowsTextsByteForByte) {
    struct Row {
        // Printed when a row fails, since the compared expression reads r.text for every row and
        // would not tell which constant is wrong.
        const char* name;
        std::string_view text;
        // As UTF-8 bytes, whatever the compiler's execution character set.
        std::string_view bytes;
    };
    // Characters outside ASCII are written as hex escapes: kArrow is three spaces, the three bytes
    // E2 86 92 and three more spaces, nine bytes in all. An escape takes in every hex digit that
    // follows it, so the literal in kNoticesText is split before \"as\"; otherwise the a would
    // join A7. Keep such a split wherever a letter from a to f or a digit comes next. A text added
    // to the catalogue is checked only once it has a row here.
    const std::vector<Row> rows = {
        {"kNoPhone", kNoPhone, "No Android, toque em Importar pelo aplicativo e escolha "},
        {"kFullStop", kFullStop, "."},
        {"kSameNetwork", kSameNetwork, "Use a mesma rede Wi-Fi nos dois aparelhos."},
        {"kConnectedTo", kConnectedTo, "Conectado a "},
        {"kOpenLibrary", kOpenLibrary, "Abra uma biblioteca no Android para escolher o destino."},
        {"kArrow", kArrow, "   \xE2\x86\x92   "},
        {"kDot", kDot, " \xC2\xB7 "},
        {"kUpTo", kUpTo, "    |    At\xC3\xA9 "},
        {"kMegabytes", kMegabytes, " MB"},
        {"kCeilingText", kCeilingText, "2 GB"},
        {"kPerFile", kPerFile, " por arquivo"},
        {"kOneZip", kOneZip, "Envie um ZIP de VeduzIriru por vez."},
        {"kOf", kOf, " de "},
        {"kPercent", kPercent, "%"},
        {"kGap", kGap, "    "},
        {"kLineEnd", kLineEnd, "\r\n"},
        {"kStopped", kStopped, "Envio interrompido."},
        {"kTransferResting", kTransferResting,
         "Arraste arquivos para esta janela ou use o bot\xC3\xA3o abaixo."},
        {"kFormatRefused", kFormatRefused, "Formato incompat\xC3\xADvel com o destino."},
        {"kSizeRefused", kSizeRefused,
         "Arquivo vazio ou acima do limite de transfer\xC3\xAAncia."},
        {"kInterrupted", kInterrupted,
         "Transfer\xC3\xAAncia interrompida. Confira a conex\xC3\xA3o."},
        {"kRefusedPrefix", kRefusedPrefix, "Envio recusado ("},
        {"kRefusedAfterCode", kRefusedAfterCode, "). "},
        {"kNoRemoteEnd", kNoRemoteEnd, "address : missing port in address"},
        {"kDialogTitle", kDialogTitle, "Selecionar e enviar arquivos"},
        {"kFilterPrefix", kFilterPrefix, "Arquivos aceitos ("},
        {"kFilterSuffix", kFilterSuffix, ")|"},
        {"kPatternStart", kPatternStart, "*"},
        {"kPatternJoin", kPatternJoin, ";*"},
        {"kDialogError", kDialogError, "Error "},
        {"kNamesDoNotFit", kNamesDoNotFit,
         "Os nomes escolhidos n\xC3\xA3o cabem no di\xC3\xA1logo; escolha menos arquivos."},
        {"kWindowTitle", kWindowTitle, "Kelvaro Envio"},
        {"kTitlePrefix", kTitlePrefix, "Kelvaro    /    "},
        {"kSendText", kSendText, "Selecionar e enviar arquivos"},
        {"kCancelText", kCancelText, "Cancelar"},
        {"kDisconnectText", kDisconnectText, "Desconectar"},
        {"kNoticesText", kNoticesText, "Licen\xC3\xA7" "as"},
        {"kAnnounceFailed", kAnnounceFailed,
         "N\xC3\xA3o foi poss\xC3\xADvel anunciar o computador na rede local. "},
        {"kNoHost", kNoHost, "Could not determine host"},
        {"kNoHostAddresses", kNoHostAddresses, "Could not determine host IP addresses"},
        {"kNoInterface", kNoInterface, "No supported interface"},
        {"kInvalidName", kInvalidName, "Invalid service name"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names every text that differs.
    for (const Row& r : rows) EXPECT_EQ(r.text, r.bytes) << r.name;
}

}  // namespace
}  // namespace envio::ui
