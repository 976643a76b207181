// Every text a user reads, in one place, byte for byte: the window, its log and the console
// companion speak from here, and the tests compare against these constants.
#pragma once

#include <string_view>

namespace envio::ui {

// ---- The window, its status lines and its log --------------------------------------------------



// ---- The console companion's own lines (kelvaro-envio) ----------------------------------------

// What kelvaro-envio says for a person, on standard error; each file's result line on standard
// output is the window's log line.

// Before anything is announced: "kelvaro-envio: notas.txt: arquivo não encontrado."
inline constexpr std::string_view kConsolePrefix = "kelvaro-envio: ";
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

// The progress line's figures: "4,2 de 10,0 MB", "faltam 0:02", "faltam --:--".
inline constexpr std::string_view kAmountOf = " de ";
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



}  // namespace envio::ui
