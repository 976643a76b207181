// What the window shows for the session state: the two status lines and which action buttons
// may be used. Decided here without any window; refreshStatus applies it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/target.hpp"
#include "ui/texts.hpp"

namespace envio::ui {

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
// Whole mebibytes below 2 GiB, the ceiling's text from there on: the upload never takes more.
std::string sizeText(std::int64_t maxBytes);

}  // namespace envio::ui
