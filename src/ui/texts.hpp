// Every text a user reads, in one place, byte for byte: the window, its log and the console
// companion speak from here, and the tests compare against these constants.
#pragma once

#include <string_view>

namespace envio::ui {

// ---- The window, its status lines and its log --------------------------------------------------

// The status line and the hint line.
inline constexpr std::string_view kNoPhone =
    "No Android, toque em Importar pelo aplicativo e escolha ";
inline constexpr std::string_view kFullStop = ".";  // after the instance name
inline constexpr std::string_view kSameNetwork = "Use a mesma rede Wi-Fi nos dois aparelhos.";
inline constexpr std::string_view kConnectedTo = "Conectado a ";
inline constexpr std::string_view kOpenLibrary =
    "Abra uma biblioteca no Android para escolher o destino.";
inline constexpr std::string_view kArrow = "   \u2192   ";
inline constexpr std::string_view kDot = " \u00b7 ";
inline constexpr std::string_view kUpTo = "    |    At\u00e9 ";
inline constexpr std::string_view kMegabytes = " MB";  // after the whole mebibytes
inline constexpr std::string_view kCeilingText = "2 GB";  // the size ceiling, 2 GiB
inline constexpr std::string_view kPerFile = " por arquivo";

// The transfer label and the log, while a batch runs and after.
inline constexpr std::string_view kOneZip = "Envie um ZIP de VeduzIriru por vez.";
inline constexpr std::string_view kOf = " de ";     // "%d de %d", position and count
inline constexpr std::string_view kPercent = "%";   // after the whole percentage
inline constexpr std::string_view kGap = "    ";    // between the parts of a line
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kStopped = "Envio interrompido.";
inline constexpr std::string_view kTransferResting =
    "Arraste arquivos para esta janela ou use o bot\u00e3o abaixo.";

// An upload's failure, in the log after the file's name.
inline constexpr std::string_view kFormatRefused = "Formato incompat\u00edvel com o destino.";
inline constexpr std::string_view kSizeRefused =
    "Arquivo vazio ou acima do limite de transfer\u00eancia.";
inline constexpr std::string_view kInterrupted =
    "Transfer\u00eancia interrompida. Confira a conex\u00e3o.";
inline constexpr std::string_view kRefusedPrefix = "Envio recusado (";  // the status code follows
inline constexpr std::string_view kRefusedAfterCode = "). ";  // the phone's answer follows
// For a record without its control connection, or one whose far end the system cannot tell.
inline constexpr std::string_view kNoRemoteEnd = "address : missing port in address";

// The Open dialog: its title, its one filter entry and the log's text when it fails.
inline constexpr std::string_view kDialogTitle = "Selecionar e enviar arquivos";
inline constexpr std::string_view kFilterPrefix = "Arquivos aceitos (";
inline constexpr std::string_view kFilterSuffix = ")|";  // the bar ends the entry's display text
inline constexpr std::string_view kPatternStart = "*";
inline constexpr std::string_view kPatternJoin = ";*";   // stands for each comma
inline constexpr std::string_view kDialogError = "Error ";  // the extended error code follows
inline constexpr std::string_view kNamesDoNotFit =
    "Os nomes escolhidos n\u00e3o cabem no di\u00e1logo; escolha menos arquivos.";

// The window's title bar and heading, and its buttons.
inline constexpr std::string_view kWindowTitle = "Kelvaro Envio";  // also the error box's caption
inline constexpr std::string_view kTitlePrefix = "Kelvaro    /    ";  // the instance name follows
inline constexpr std::string_view kSendText = "Selecionar e enviar arquivos";
inline constexpr std::string_view kCancelText = "Cancelar";
inline constexpr std::string_view kDisconnectText = "Desconectar";
inline constexpr std::string_view kNoticesText = "Licen\u00e7as";

// Start-up's failure, in the error box; the cause's own text follows.
inline constexpr std::string_view kAnnounceFailed =
    "N\u00e3o foi poss\u00edvel anunciar o computador na rede local. ";
// The responder's causes, after kAnnounceFailed.
inline constexpr std::string_view kNoHost = "Could not determine host";
inline constexpr std::string_view kNoHostAddresses = "Could not determine host IP addresses";
inline constexpr std::string_view kNoInterface = "No supported interface";
inline constexpr std::string_view kInvalidName = "Invalid service name";


// ---- The console companion's own lines (kelvaro-envio) ----------------------------------------

// What kelvaro-envio says for a person, on standard error; each file's result line on standard
// output is the window's log line.

// Before anything is announced, after kCommandPrefix: "kelvaro-envio: notas.txt: arquivo não
// encontrado."
inline constexpr std::string_view kPathMissing = "arquivo n\u00e3o encontrado.";
inline constexpr std::string_view kPathNoMatch = "nenhum arquivo corresponde a este padr\u00e3o.";
inline constexpr std::string_view kPathFolder = "\u00e9 uma pasta, n\u00e3o um arquivo.";
inline constexpr std::string_view kPathNotAFile = "n\u00e3o \u00e9 um arquivo comum.";
inline constexpr std::string_view kPathUnreadable = "n\u00e3o pode ser lido.";

// "Anunciando "Linux 1343" na porta 43219; escolha-o no Android."
inline constexpr std::string_view kAnnouncing = "Anunciando \"";
inline constexpr std::string_view kAnnouncingOnPort = "\" na porta ";
inline constexpr std::string_view kAnnouncingChooseIt = "; escolha-o no Android.";
// After the window's "Conectado a " and the phone's name.
inline constexpr std::string_view kConnectedOpenLibrary = "; abra uma biblioteca no Android.";

// The progress line's figures, with the window's kOf and kMegabytes: "3,0 MB/s", "4,2 de 10,0
// MB", "faltam 0:02", "faltam --:--".
inline constexpr std::string_view kPerSecond = "/s";
inline constexpr std::string_view kTimeLeft = "faltam ";
inline constexpr std::string_view kTimeUnknown = "--:--";

// The end of a batch: "2 de 5 arquivos enviados.", and for a batch of one "1 de 1 arquivo
// enviado."
inline constexpr std::string_view kFilesSent = " arquivos enviados.";
inline constexpr std::string_view kFileSent = " arquivo enviado.";
// Stopped by a signal: "Interrompido: 3 de 5 arquivos não enviados."
inline constexpr std::string_view kStoppedEarly = "Interrompido: ";
inline constexpr std::string_view kFilesNotSent = " arquivos n\u00e3o enviados.";
inline constexpr std::string_view kFileNotSent = " arquivo n\u00e3o enviado.";
// --wait ran out: "Nenhum destino em 30 s; nenhum celular se conectou."
inline constexpr std::string_view kNoDestinationIn = "Nenhum destino em ";
inline constexpr std::string_view kNoPhoneCame = " s; nenhum celular se conectou.";
inline constexpr std::string_view kNoLibraryOpened =
    " s; o celular se conectou, mas nenhuma biblioteca foi aberta.";



// ---- The console companion's command line (kelvaro-envio --help and its mistakes) -------------

// Every line the program writes for itself on standard error begins with its name.
inline constexpr std::string_view kCommandPrefix = "kelvaro-envio: ";

inline constexpr std::string_view kUsageLine =
    "uso: kelvaro-envio [--name NOME] [--wait SEGUNDOS] ARQUIVO...\n";
// What --help prints after the usage line.
inline constexpr std::string_view kUsageDetails =
    "     kelvaro-envio --help | --version\n"
    "Anuncia este computador ao aplicativo do celular e envia ARQUIVO... num só lote ao\n"
    "primeiro destino que o celular oferecer.\n"
    "  --name NOME        o nome que o celular mostra, até 63 bytes, sem caracteres de\n"
    "                     controle (padrão: Linux e quatro algarismos sorteados)\n"
    "  --wait SEGUNDOS    desiste com status 3 se nenhum destino vier nesse prazo\n"
    "                     (padrão: espera até ser interrompido)\n"
    "  -h, --help         mostra esta ajuda\n"
    "  --version          mostra a versão e o commit de que o programa foi compilado\n"
    "Cada opção aceita o valor a seguir ou depois de \"=\" (--wait=30); depois de \"--\" todo\n"
    "argumento é um arquivo.\n"
    "Status de saída: 0 todos os arquivos enviados; 1 um arquivo recusado ou com falha, ou\n"
    "falha ao iniciar; 2 argumentos inválidos ou um arquivo que não pode ser enviado;\n"
    "3 nenhum destino dentro de --wait; 128 mais o número do sinal quando interrompido\n"
    "(130 para Ctrl-C).\n";

// The mistakes, each completed with the option or value it names.
inline constexpr std::string_view kArgUnknownOption = "opção desconhecida: ";
inline constexpr std::string_view kArgNeedsValue = " precisa de um valor";
inline constexpr std::string_view kArgTakesNoValue = " não aceita valor";
inline constexpr std::string_view kArgNoFile = "nenhum arquivo indicado";
// "--wait aceita segundos inteiros de 1 a 1000000000, não 0"
inline constexpr std::string_view kArgWaitFrom = " aceita segundos inteiros de ";
inline constexpr std::string_view kArgWaitTo = " a ";
inline constexpr std::string_view kArgWaitNot = ", não ";
inline constexpr std::string_view kArgNameEmpty = " não pode ser vazio";
// "--name aceita até 63 bytes em UTF-8, e este tem 70"
inline constexpr std::string_view kArgNameLongFrom = " aceita até ";
inline constexpr std::string_view kArgNameLongHas = " bytes em UTF-8, e este tem ";
inline constexpr std::string_view kArgNameNotUtf8 = " precisa ser texto em UTF-8";
inline constexpr std::string_view kArgNameControl = " não pode ter caracteres de controle";

// "kelvaro-envio 1.0, commit 0123…" and, when the build had changes of its own, the last part.
inline constexpr std::string_view kVersionCommit = ", commit ";
inline constexpr std::string_view kVersionUnknownCommit = "desconhecido";
inline constexpr std::string_view kVersionModified = ", com alterações locais";


}  // namespace envio::ui
