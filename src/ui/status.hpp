// What the window shows for the session state: the two status lines and which action buttons
// may be used. Decided here without any window; refreshStatus applies it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/target.hpp"

namespace envio::ui {

inline constexpr std::string_view kNoPhone =
    "No Android, toque em Importar pelo aplicativo e escolha ";
inline constexpr std::string_view kSameNetwork = "Use a mesma rede Wi-Fi nos dois aparelhos.";
inline constexpr std::string_view kConnectedTo = "Conectado a ";
inline constexpr std::string_view kOpenLibrary =
    "Abra uma biblioteca no Android para escolher o destino.";
inline constexpr std::string_view kArrow = "   \u2192   ";
inline constexpr std::string_view kDot = " \u00b7 ";
inline constexpr std::string_view kUpTo = "    |    At\u00e9 ";
inline constexpr std::string_view kPerFile = " por arquivo";

struct StatusView {
    std::string status;
    std::string hint;
    bool send = false;
    bool cancel = false;
    bool disconnect = false;
    bool operator==(const StatusView&) const = default;
};

// `current` may be null (no phone); `cancelSet` is whether a batch holds a cancel function.
StatusView statusFor(const target* current, bool cancelSet, std::string_view instanceName);

// ".pdf,.epub" gives "PDF · EPUB".
std::string extensionText(std::string_view extensions);
// Whole mebibytes below 2 GiB, "2 GB" from there on: the upload never takes more.
std::string sizeText(std::int64_t maxBytes);

}  // namespace envio::ui
