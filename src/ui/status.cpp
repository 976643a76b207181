/*
 * Turns the phone's current target, the batch state and the instance name into the window's two
 * lines and button flags. statusFor takes one of three paths, and only the one with a destination
 * builds its hint through extensionText and sizeText.
 */
#include "ui/status.hpp"

#include "transfer/upload.hpp"
#include "ui/figures.hpp"

namespace envio::ui {

std::string extensionText(std::string_view extensions) {
    std::string out;
    for (char c : extensions) {
        if (c == '.') continue;
        if (c == ',') {
            out += kDot;
        } else {
            // Only a to z change, so digits and other bytes pass through: ".mp3" gives "MP3".
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return out;
}

std::string sizeText(std::int64_t maxBytes) {
    // Whatever the phone allows, no file above the ceiling is sent.
    static_assert(kSizeCeiling == std::int64_t{2} << 30, "the ceiling's text");
    if (maxBytes >= kSizeCeiling) return std::string(kCeilingText);
    return megabytesText(maxBytes);
}

StatusView statusFor(const target* current, bool cancelSet, std::string_view instanceName) {
    StatusView v;
    // The null test comes first because the rest reads through `current`; a batch in progress
    // blocks sending but not disconnecting.
    v.send = current && current->Type == "target" && !cancelSet;
    v.disconnect = current != nullptr;
    v.cancel = cancelSet;
    if (!current) {
        v.status.append(kNoPhone).append(instanceName).append(kFullStop);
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
