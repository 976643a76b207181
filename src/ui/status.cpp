#include "ui/status.hpp"

namespace envio::ui {

std::string extensionText(std::string_view extensions) {
    std::string out;
    for (char c : extensions) {
        if (c == '.') continue;
        if (c == ',') {
            out += kDot;
        } else {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return out;
}

std::string sizeText(std::int64_t maxBytes) {
    if (maxBytes >= (std::int64_t{1} << 31)) return "2 GB";
    return std::to_string(maxBytes >> 20) + " MB";
}

StatusView statusFor(const target* current, bool cancelSet, std::string_view instanceName) {
    StatusView v;
    v.send = current && current->Type == "target" && !cancelSet;
    v.disconnect = current != nullptr;
    v.cancel = cancelSet;
    if (!current) {
        v.status.append(kNoPhone).append(instanceName).append(".");
        v.hint = kSameNetwork;
    } else if (current->Type == "idle") {
        v.status.append(kConnectedTo).append(current->Device);
        v.hint = kOpenLibrary;
    } else {
        v.status.append(current->Device).append(kArrow).append(current->Name);
        v.hint = extensionText(current->Extensions);
        v.hint.append(kUpTo).append(sizeText(current->MaxBytes)).append(kPerFile);
    }
    return v;
}

}  // namespace envio::ui
