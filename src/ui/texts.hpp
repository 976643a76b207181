// Every text a user reads, in one place, byte for byte: the window, its log and the console
// companion speak from here, and the tests compare against these constants.
#pragma once

#include <string_view>

namespace envio::ui {

// ---- The window, its status lines and its log --------------------------------------------------



// ---- The console companion's own lines (kelvaro-envio) ----------------------------------------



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
    "falha ao iniciar; 2 argumentos inválidos; 3 nenhum destino dentro de --wait.\n";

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
